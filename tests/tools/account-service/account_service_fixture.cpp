#include "account_service_fixture.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>

#include <signal.h>
#include <sys/prctl.h>

namespace {

// The function-local static directory is made on the first call and removed at process exit, so
// every fixture built with an empty certDir gets the same path; the "certs" subdirectory is not
// created here.
QString sharedCertDir()
{
    static QTemporaryDir dir;
    return dir.path() + QStringLiteral("/certs");
}

// The port digits follow this prefix on the same line of the service's standard output.
const QByteArray listeningPrefix = "listening on https://127.0.0.1:";

}  // namespace

AccountServiceFixture::AccountServiceFixture(QString certDir)
    : certDir_(certDir.isEmpty() ? sharedCertDir() : std::move(certDir))
{
    // The service must not outlive a test that crashes.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Separate channels keep readLine() in start() on standard output only; standard error is
    // collected by stop().
    process_.setProcessChannelMode(QProcess::SeparateChannels);
}

AccountServiceFixture::~AccountServiceFixture()
{
    stop();
}

QString AccountServiceFixture::caFile() const
{
    return certDir_ + QStringLiteral("/ca.pem");
}

bool AccountServiceFixture::start(const QStringList &arguments)
{
    // Ends any earlier run and clears what it left, so errorString(), standardError() and
    // exitCode() describe this start only.
    stop();
    error_.clear();
    standardError_.clear();
    exitCode_ = -1;
    // Port 0 leaves the choice of a free port to the service, which is why the port has to be read
    // back from its output.
    process_.start(
        QStringLiteral(BF_ACCOUNT_SERVICE_EXECUTABLE),
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert-dir"), certDir_} +
            arguments);
    if (!process_.waitForStarted(10000)) {
        error_ = process_.errorString();
        return false;
    }
    // Set before the wait so that the failure path below can still stop the child.
    started_ = true;
    QByteArray output;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith(listeningPrefix)) {
                bool ok = false;
                port_ = quint16(line.mid(listeningPrefix.size()).toUInt(&ok));
                if (ok && port_ != 0)
                    return true;
            }
            output += line + '\n';
        }
        // A service that exited before announcing its port ends the wait at once instead of
        // running to the 30 s deadline.
        if (process_.state() == QProcess::NotRunning)
            break;
        // Waits at most the remaining time, but at least 1 ms, since a zero or negative wait would
        // not block.
        process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    // Stopping first collects standard error, so the error text holds both the unread standard
    // output and what the service wrote on standard error.
    stop();
    error_ = QStringLiteral("the service did not come up: %1%2")
                 .arg(QString::fromLocal8Bit(output), QString::fromLocal8Bit(standardError_));
    return false;
}

void AccountServiceFixture::stop()
{
    // A second call, or a call before any start, does nothing.
    if (!started_)
        return;
    started_ = false;
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        // Termination gets 5 s before the process is killed.
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // After a kill or a crash exitCode_ stays at -1.
    if (process_.exitStatus() == QProcess::NormalExit)
        exitCode_ = process_.exitCode();
    standardError_ += process_.readAllStandardError();
    port_ = 0;
}

// Every call builds its own network manager and runs a local event loop until the reply finishes
// or 20 s pass. status stays 0 when no HTTP answer came, and only then error is filled; HTTP error
// statuses such as 401 are reported through status alone.
AccountServiceFixture::Reply AccountServiceFixture::send(const QByteArray &method, const QString &path,
                                                         const QByteArray &body,
                                                         const QList<QPair<QByteArray, QByteArray>> &headers,
                                                         const QString &caFile)
{
    Reply result;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // An empty caFile means this fixture's own CA, so a test can pass another CA to check that
    // verification fails.
    tls.setCaCertificates(QSslCertificate::fromPath(caFile.isEmpty() ? this->caFile() : caFile));
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);

    // path is appended as given, query string included.
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)));
    request.setSslConfiguration(tls);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("no answer in time");
    } else {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->rawHeader("Content-Type");
        result.body = reply->readAll();
        if (result.status == 0)
            result.error = reply->errorString();
    }
    // The reply is deleted before its manager goes out of scope.
    delete reply;
    return result;
}

bool AccountServiceFixture::setAnswer(const QString &endpoint, int status, const QByteArray &body,
                                      std::optional<QByteArray> contentType)
{
    // The body travels as base64 so that arbitrary bytes, such as non-UTF-8 ones, survive the JSON
    // command.
    QJsonObject command{{QStringLiteral("endpoint"), endpoint},
                        {QStringLiteral("status"), status},
                        {QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64())}};
    if (contentType)
        command.insert(QStringLiteral("contentType"), QString::fromUtf8(*contentType));
    // True only when the control endpoint accepted the command with 200.
    return send("POST", QStringLiteral("/_control/answer"), QJsonDocument(command).toJson()).status == 200;
}

bool AccountServiceFixture::setStreamedAnswer(const QString &endpoint, int status, std::optional<qint64> size)
{
    QJsonObject command{{QStringLiteral("endpoint"), endpoint}, {QStringLiteral("status"), status}};
    // JSON numbers are doubles, so sizes above 2^53 would not arrive exactly.
    if (size)
        command.insert(QStringLiteral("bodySize"), double(*size));
    else
        command.insert(QStringLiteral("endlessBody"), true);
    return send("POST", QStringLiteral("/_control/answer"), QJsonDocument(command).toJson()).status == 200;
}

bool AccountServiceFixture::reset()
{
    return send("POST", QStringLiteral("/_control/reset")).status == 200;
}

std::optional<AccountServiceFixture::RecordedRequest>
AccountServiceFixture::lastRequest(const QString &endpoint)
{
    // The endpoint is inserted into the query unencoded; any status other than 200 means no
    // recorded request.
    const Reply reply = send("GET", QStringLiteral("/_control/last-request?endpoint=%1").arg(endpoint));
    if (reply.status != 200)
        return std::nullopt;
    // Missing fields come out as empty byte arrays rather than failing.
    const QJsonObject object = QJsonDocument::fromJson(reply.body).object();
    return RecordedRequest{
        object.value(QStringLiteral("method")).toString().toLatin1(),
        object.value(QStringLiteral("contentType")).toString().toUtf8(),
        QByteArray::fromBase64(object.value(QStringLiteral("bodyBase64")).toString().toLatin1())};
}
