#pragma once
// The substitute account service as a child process on a free loopback port,
// for tests: starts it, reads the port it prints, drives its control endpoint.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class AccountServiceFixture {
public:
    struct Reply {
        int status = 0;  // 0: no HTTP answer
        QByteArray contentType;
        QByteArray body;
        QString error;
    };
    struct RecordedRequest {
        QByteArray method;
        QByteArray contentType;
        QByteArray body;
    };

    // certDir empty: one development CA shared by every fixture of the process.
    explicit AccountServiceFixture(QString certDir = {});
    ~AccountServiceFixture();
    AccountServiceFixture(const AccountServiceFixture &) = delete;
    AccountServiceFixture &operator=(const AccountServiceFixture &) = delete;

    // Starts the service with extra arguments (e.g. --data FILE) and waits for
    // its port. False with errorString() when it did not come up.
    bool start(const QStringList &arguments = {});
    void stop();
    QString errorString() const { return error_; }
    // What the service wrote on standard error, once it has ended.
    QByteArray standardError() const { return standardError_; }
    int exitCode() const { return exitCode_; }

    quint16 port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    QString caFile() const;
    QString certDir() const { return certDir_; }

    // Makes the endpoint ("auth" or "list") answer this until reset().
    // contentType absent: the answer has no Content-Type header.
    bool
    setAnswer(const QString &endpoint, int status, const QByteArray &body,
              std::optional<QByteArray> contentType = QByteArrayLiteral("application/json; charset=utf-8"));
    // Makes the endpoint answer a generated server list sent in pieces: exactly
    // `size` bytes, or without a size a chunked one that never ends.
    bool setStreamedAnswer(const QString &endpoint, int status, std::optional<qint64> size);
    bool reset();
    std::optional<RecordedRequest> lastRequest(const QString &endpoint);

    // One request to the service, trusting its CA (or the given one).
    Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {}, const QString &caFile = {});

private:
    QString certDir_;
    QProcess process_;
    bool started_ = false;
    quint16 port_ = 0;
    QString error_;
    QByteArray standardError_;
    int exitCode_ = -1;
};
