/*
 * Moves an unusable store file aside by trying candidate names with a rename that never
 * overwrites, stopping at the first free name or the first other error, then reports the outcome
 * in one line on standard error.
 */
#include "storage/damaged_file.h"

#include "async/print.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>

namespace storage {

namespace {

// Renames without ever replacing `to`. Gives 0 or the errno.
int renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag or the call is unsupported here; any other error, including
    // EEXIST, goes back unchanged.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: check first, which leaves only a narrow race.
    if (QFileInfo::exists(QFile::decodeName(to)) || QFileInfo(QFile::decodeName(to)).isSymLink())
        return EEXIST;
    // Plain rename would replace an existing target, hence the check just above.
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

}  // namespace

std::variant<QString, std::string> setAsideDamagedFile(const QString &path, const std::string &why)
{
    const QString stem = path + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd'T'HHmmss"));
    const QByteArray from = QFile::encodeName(path);
    // Seeding EEXIST enters the loop; only a taken name continues it, so at most 1000 names are
    // tried.
    int error = EEXIST;
    QString target;
    for (int attempt = 1; error == EEXIST && attempt <= 1000; ++attempt) {
        // Attempt 1 uses the bare stem, attempt 2 adds "-2", and so on.
        target = attempt == 1 ? stem : stem + QLatin1Char('-') + QString::number(attempt);
        error = renameNoReplace(from, QFile::encodeName(target));
    }
    // If all 1000 names are taken, error stays EEXIST and its message becomes the reason.
    if (error != 0) {
        const std::string reason = std::generic_category().message(error);
        printToStandardError("Brightfern: " + path.toStdString() + " is damaged (" + why +
                             ") and could not be set aside: " + reason);
        return reason;
    }
    printToStandardError("Brightfern: " + path.toStdString() + " is damaged (" + why + "); set aside as " +
                         target.toStdString() + ", starting empty");
    return target;
}

void reportUnreadableFile(const QString &path, const std::string &why)
{
    printToStandardError("Brightfern: " + path.toStdString() + " cannot be read: " + why);
}

}  // namespace storage
