#pragma once
// The substitute account service: the sign-in and server-list endpoints over
// HTTPS on loopback, answered from a small data file, plus a control endpoint
// with which tests make either endpoint answer anything they need.

#include <QByteArray>
#include <QHttpServer>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class QHttpServerRequest;
class QHttpServerResponse;
struct DevCertificates;

class AccountService : public QObject {
    Q_OBJECT
public:
    enum class Endpoint { auth, list };

    // A fixed answer that replaces an endpoint's own until reset.
    struct Answer {
        int status = 200;
        QByteArray body;
        std::optional<QByteArray> contentType;  // absent: no Content-Type header at all
    };

    // A generated server-list body sent in pieces as the client takes them: a
    // valid list of exactly `size` bytes with its length declared, or, without
    // a size, a chunked list that never ends. For hostile-answer tests.
    struct StreamedAnswer {
        int status = 200;
        std::optional<qint64> size;
    };

    // What the endpoint last received.
    struct RecordedRequest {
        QByteArray method;
        QByteArray contentType;
        QByteArray body;
    };

    explicit AccountService(QObject *parent = nullptr);

    // The data file: {"users": [{"username", "password"}...], "servers": [...]}.
    // Server entries are sent as they are, so a data file can hold broken ones.
    // Gives an empty text on success, else the reason.
    QString loadData(const QByteArray &json);

    QString setUpTls(const DevCertificates &files);

    // Listens on 127.0.0.1; port 0 picks a free one. Gives the port, 0 on failure.
    quint16 listen(quint16 port);

    void setAnswer(Endpoint endpoint, Answer answer);
    void setStreamedAnswer(Endpoint endpoint, StreamedAnswer answer);
    void reset();
    std::optional<RecordedRequest> lastRequest(Endpoint endpoint) const;

    static std::optional<Endpoint> endpointNamed(QStringView name);

private:
    struct User {
        QString username;
        QString password;
    };

    void answer(Endpoint endpoint, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    QHttpServerResponse answerAuth(const QHttpServerRequest &request);
    QHttpServerResponse answerList();
    QHttpServerResponse answerControlSet(const QHttpServerRequest &request);
    QHttpServerResponse answerControlLastRequest(const QHttpServerRequest &request);
    void record(Endpoint endpoint, const QHttpServerRequest &request);

    QHttpServer server_;
    QList<User> users_;
    QJsonArray servers_;
    QByteArray listBody_;  // the answer to a list request, written once per data file
    std::array<std::optional<Answer>, 2> answers_;
    std::array<std::optional<StreamedAnswer>, 2> streamedAnswers_;
    std::array<std::optional<RecordedRequest>, 2> lastRequests_;
};
