#include "dev_certificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// Our own openssl configuration, so the system's openssl.cnf cannot add or
// clash with extensions.
const char opensslConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = Brightfern development
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

// Runs one openssl command with output and errors merged. It allows 10 s to start and 60 s to
// finish, and a hung process is killed and reaped. Gives an empty text on success, else the reason
// with the subcommand and openssl's own output.
QString runOpenssl(const QString &openssl, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openssl, arguments);
    if (!process.waitForStarted(10000))
        return QStringLiteral("cannot start openssl: %1").arg(process.errorString());
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("openssl did not finish");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()).trimmed());
    return {};
}

QString generate(const QString &folder)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return QStringLiteral("openssl not found");

    // Everything is made in a scratch folder and moved into place at the end,
    // so an interrupted run leaves no half set behind.
    QTemporaryDir scratch(folder + QStringLiteral("/.generating-XXXXXX"));
    // The scratch folder sits inside the target folder, so the final renames stay within it. On
    // any early return QTemporaryDir removes it with whatever it holds.
    if (!scratch.isValid())
        return QStringLiteral("cannot make a scratch folder in %1").arg(folder);
    const auto at = [&](const char *name) { return scratch.filePath(QString::fromLatin1(name)); };

    QFile config(at("openssl.cnf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(opensslConfig) < 0)
        return QStringLiteral("cannot write %1").arg(config.fileName());
    config.close();

    // Each run makes a new P-256 EC key written unencrypted, the form setUpTls reads back as a PEM
    // EC key.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QString error = runOpenssl(
        openssl, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                     QStringList{QStringLiteral("-config"), at("openssl.cnf"), QStringLiteral("-extensions"),
                                 QStringLiteral("ca_ext"), QStringLiteral("-subj"),
                                 QStringLiteral("/CN=Brightfern development CA"), QStringLiteral("-days"),
                                 QStringLiteral("3650"), QStringLiteral("-keyout"), at("ca.key"),
                                 QStringLiteral("-out"), at("ca.pem")});
    // Each step runs only if the one before it succeeded.
    if (error.isEmpty())
        error = runOpenssl(openssl, QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ecKey +
                                        QStringList{QStringLiteral("-config"), at("openssl.cnf"),
                                                    QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                                                    QStringLiteral("-keyout"), at("server.key"),
                                                    QStringLiteral("-out"), at("server.csr")});
    if (error.isEmpty()) {
        // Shifting right clears the top bit, so the 64-bit serial stays positive; it is
        // zero-padded to 16 hex digits.
        const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 16,
                                                          16, QLatin1Char('0'));
        error = runOpenssl(
            openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), at("server.csr"),
                      QStringLiteral("-CA"), at("ca.pem"), QStringLiteral("-CAkey"), at("ca.key"),
                      QStringLiteral("-set_serial"), serial, QStringLiteral("-days"), QStringLiteral("825"),
                      QStringLiteral("-extfile"), at("openssl.cnf"), QStringLiteral("-extensions"),
                      QStringLiteral("server_ext"), QStringLiteral("-out"), at("server.pem")});
    }
    if (!error.isEmpty())
        return error;

    // Both private keys are made readable and writable by the owner alone before they leave the
    // scratch folder.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile::setPermissions(at("ca.key"), ownerOnly);
    QFile::setPermissions(at("server.key"), ownerOnly);
    // The CA key goes with the rest, so the folder can sign again later; the
    // CA certificate moves last, as it marks a complete set.
    for (const char *name : {"ca.key", "server.key", "server.pem", "ca.pem"}) {
        const QString target = QDir(folder).filePath(QString::fromLatin1(name));
        if (!QFile::rename(at(name), target))
            return QStringLiteral("cannot move %1 into %2").arg(QString::fromLatin1(name), folder);
    }
    return {};
}

}  // namespace

DevCertificates DevCertificates::inFolder(const QString &folder)
{
    const QDir dir(folder);
    // Paths only; nothing is checked on disk.
    return {dir.filePath(QStringLiteral("ca.pem")), dir.filePath(QStringLiteral("server.pem")),
            dir.filePath(QStringLiteral("server.key"))};
}

QString DevCertificates::ensure(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make the folder %1").arg(folder);
    // The folder is set to owner-only access before anything in it is read or made.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const DevCertificates files = inFolder(folder);
    // ca.key is not counted, so the three listed files alone make the set count as complete.
    const int present = int(QFileInfo::exists(files.caFile)) + int(QFileInfo::exists(files.certFile)) +
                        int(QFileInfo::exists(files.keyFile));
    if (present == 3)
        return {};
    // One or two files present means a partial set, which is refused rather than overwritten.
    if (present != 0)
        return QStringLiteral("%1 holds only some of ca.pem, server.pem and server.key; "
                              "remove them or give another folder")
            .arg(folder);
    return generate(folder);
}
