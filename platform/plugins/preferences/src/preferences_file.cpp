/*
 * Reads and replaces the JSON preferences file. read tells a missing file (an empty object) apart
 * from one that cannot be opened or read (an error, also reported to storage) and from damaged
 * content (too large, not JSON, not an object), which storage::setAsideDamagedFile moves away
 * before the store starts empty. write reads first, inserts one key, checks the size and replaces
 * the file through replaceAtomically, so a failed read leaves the file as it was. Every failure
 * becomes a FileError made of a code, a fixed message, and the path with its reason.
 */
#include "preferences_file.h"

#include "storage/damaged_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace preferences {

namespace {

FileError unreadable(const QString &path, const std::string &why)
{
    return {"PREFERENCES_UNREADABLE", "The preferences file cannot be read", path.toStdString() + ": " + why};
}

FileError unwritable(const QString &path, const std::string &why)
{
    return {"PREFERENCES_UNWRITABLE", "The preferences file cannot be written",
            path.toStdString() + ": " + why};
}

// Used when the path is not a regular file or cannot be opened or read. Damaged content takes the
// set-aside path instead.
FileError unreadableAndReported(const QString &path, const std::string &why)
{
    storage::reportUnreadableFile(path, why);
    return unreadable(path, why);
}

std::string errnoText(int error)
{
    return std::generic_category().message(error);
}

// Writes all of `bytes`, retrying short writes and interruptions.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write resumes after the bytes already written: 300 of 1000 written leaves 700
        // for the next pass.
        data += written;
        left -= written;
    }
    return true;
}

// Temporary file, write, fsync, close, rename, then fsync the folder so the
// rename itself survives a power cut. Gives the reason on failure.
std::optional<std::string> replaceAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return "cannot create the folder " + folder.toStdString();

    // The temporary file sits in the same folder, so the rename stays on one file system. mkostemp
    // replaces the six X characters in place with a unique suffix.
    QByteArray temporary = QFile::encodeName(folder) + "/.preferences.json.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0)
        return "cannot create a temporary file: " + errnoText(errno);

    std::optional<std::string> failure;
    if (!writeAll(fd, bytes))
        failure = "cannot write: " + errnoText(errno);
    else if (::fsync(fd) != 0)
        failure = "cannot flush to disk: " + errnoText(errno);
    // Closed on every path. A close failure is kept only when nothing failed earlier, so the first
    // reason is the one given.
    if (::close(fd) != 0 && !failure)
        failure = "cannot close: " + errnoText(errno);
    if (!failure && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failure = "cannot replace the file: " + errnoText(errno);
    // On any failure the temporary file is removed and the old preferences file stays untouched.
    if (failure) {
        ::unlink(temporary.constData());
        return failure;
    }

    // The folder sync is best effort: the file is already replaced, so a failure here is not
    // reported.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return std::nullopt;
}

}  // namespace

std::variant<QJsonObject, FileError> PreferencesFile::read() const
{
    const QFileInfo info(path_);
    // A dangling symbolic link does not count as nothing saved. exists() follows the link, so the
    // link falls through to the isFile check and is reported.
    if (!info.exists() && !info.isSymLink())
        return QJsonObject();
    if (!info.isFile())
        return unreadableAndReported(path_, "not a regular file");

    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return unreadableAndReported(path_, file.errorString().toStdString());
    // Reads at most one byte past the limit, which is enough to spot a file that is too large
    // without loading all of it: a 2 MiB file yields 1048577 bytes and is set aside.
    const QByteArray bytes = file.read(kMaximumSize + 1);
    if (file.error() != QFileDevice::NoError)
        return unreadableAndReported(path_, file.errorString().toStdString());
    file.close();

    std::string damage;
    if (bytes.size() > kMaximumSize) {
        damage = "larger than " + std::to_string(kMaximumSize) + " bytes";
    } else {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            damage = "not JSON: " + parseError.errorString().toStdString() + " at offset " +
                     std::to_string(parseError.offset);
        else if (!document.isObject())
            damage = "not a JSON object";
        else
            return document.object();
    }

    // Its values are lost to the store either way; moved aside they stay on
    // disk for the user, and the store works again.
    const auto setAside = storage::setAsideDamagedFile(path_, damage);
    // If the damaged file cannot be moved, read gives an error, so a write fails and never
    // overwrites it.
    if (const auto *why = std::get_if<std::string>(&setAside))
        return unreadable(path_, damage + "; it could not be set aside: " + *why);
    return QJsonObject();
}

std::optional<FileError> PreferencesFile::write(const QString &key, const QJsonValue &value) const
{
    auto current = read();
    if (auto *error = std::get_if<FileError>(&current))
        return *error;
    QJsonObject object = std::get<QJsonObject>(std::move(current));
    object.insert(key, value);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    // Checked before anything touches the disk, so no file is written that the next read would set
    // aside as too large.
    if (bytes.size() > kMaximumSize)
        return unwritable(path_, "the values would exceed " + std::to_string(kMaximumSize) + " bytes");
    if (auto failure = replaceAtomically(path_, bytes))
        return unwritable(path_, *failure);
    return std::nullopt;
}

}  // namespace preferences
