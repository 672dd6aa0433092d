// account-service [--port N] [--data FILE] [--cert-dir DIR]
// Prints "listening on https://127.0.0.1:PORT" once it accepts connections.
// Endpoints: POST /api/client/auth, POST /api/client/openvpn/list; for tests,
// POST /_control/answer {"endpoint": "auth"|"list", "status", "body" or
// "bodyBase64", "contentType"} fixes an endpoint's answer ({"endpoint", "status",
// "bodySize": N} a generated list of N bytes, {"endpoint", "status",
// "endlessBody": true} one that never ends), POST /_control/reset
// undoes that, GET /_control/last-request?endpoint=... shows what it received.

#include "account_service.h"
#include "dev_certificates.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

namespace {

int fail(const QString &reason)
{
    std::fprintf(stderr, "account-service: %s\n", qPrintable(reason));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("account-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Substitute account service for development and tests."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Users and servers (JSON); the built-in demo data if absent."),
        QStringLiteral("file"));
    const QCommandLineOption certOption(
        QStringLiteral("cert-dir"),
        QStringLiteral("Folder with ca.pem, server.pem and server.key; made with openssl when empty."),
        QStringLiteral("dir"),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            QStringLiteral("/brightfern/account-service"));
    parser.addOptions({portOption, dataOption, certOption});
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535"));

    const QString dataPath = parser.isSet(dataOption) ? parser.value(dataOption)
                                                      : QStringLiteral(":/account-service/default-data.json");
    QFile dataFile(dataPath);
    if (!dataFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(dataPath, dataFile.errorString()));

    AccountService service;
    if (const QString error = service.loadData(dataFile.readAll()); !error.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(dataPath, error));

    const QString certDir = QDir(parser.value(certOption)).absolutePath();
    if (const QString error = DevCertificates::ensure(certDir); !error.isEmpty())
        return fail(error);
    const DevCertificates files = DevCertificates::inFolder(certDir);
    if (const QString error = service.setUpTls(files); !error.isEmpty())
        return fail(error);

    const quint16 chosen = service.listen(quint16(port));
    if (chosen == 0)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));

    std::printf("ca file: %s\n", qPrintable(files.caFile));
    std::printf("listening on https://127.0.0.1:%u\n", unsigned(chosen));
    std::fflush(stdout);
    return app.exec();
}
