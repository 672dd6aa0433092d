/*
 * Serves the sign-in and server-list endpoints plus two loopback-only control endpoints on one
 * QHttpServer. Each sign-in or list request is recorded for its endpoint first and then answered.
 * The answer is a streamed answer set for that endpoint if there is one, else a fixed answer, else
 * the endpoint's own answer built from the data loadData holds. The control endpoints fill the
 * per-endpoint slots through setAnswer and setStreamedAnswer and read recorded requests back.
 * reset empties those slots but keeps the loaded data and TLS setup.
 */
#include "account_service.h"

#include "dev_certificates.h"

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <vector>

namespace {

using StatusCode = QHttpServerResponse::StatusCode;

// The media type of every JSON answer, including the streamed ones whose header BodyStream writes
// by hand.
const QByteArray jsonUtf8 = QByteArrayLiteral("application/json; charset=utf-8");

// Compact serialisation of the object, with the given code passed through unchanged as the HTTP
// status.
QHttpServerResponse jsonAnswer(const QJsonObject &object, int status)
{
    return QHttpServerResponse(jsonUtf8, QJsonDocument(object).toJson(QJsonDocument::Compact),
                               static_cast<StatusCode>(status));
}

// Every plain answer, success or error, is a one-field object such as {"message":"reset"}, so a
// client always gets JSON.
QHttpServerResponse message(const QString &text, int status)
{
    return jsonAnswer(QJsonObject{{QStringLiteral("message"), text}}, status);
}

QHttpServerResponse fixedAnswer(const AccountService::Answer &answer)
{
    // These answers have no body in HTTP; one would corrupt the exchange.
    const bool bodiless = answer.status == 204 || answer.status == 304;
    // An absent content type is built with an empty one here, then the header is removed outright,
    // so the client sees no Content-Type at all rather than an empty one.
    QHttpServerResponse response(answer.contentType.value_or(QByteArray()),
                                 bodiless ? QByteArray() : answer.body,
                                 static_cast<StatusCode>(answer.status));
    if (!answer.contentType)
        response.clearHeader(QByteArrayLiteral("Content-Type"));
    return response;
}

// Linear, case-insensitive scan of the request headers. The first match wins, and an absent header
// gives an empty array, the same as a header present with an empty value.
QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Turns the method into the text stored in RecordedRequest; any method not listed here reads as
// OTHER.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

// Writes a generated server list to the socket as fast as the client takes
// it, never holding more than a little of it: `{"data":[`, the entry again and
// again, blanks and `]}` to end at exactly the declared size; or, without a
// size, `{"data":[` and entries for ever in chunks. Lives as the socket's
// child, so it ends with the connection.
class BodyStream : public QObject {
public:
    BodyStream(QTcpSocket *socket, int status, std::optional<qint64> size, const QByteArray &entry)
        : QObject(socket)
        , socket_(socket)
        , chunked_(!size)
    {
        // The status line carries the reason phrase Generated whatever the status is, and the
        // header block ends with a blank line before any body byte.
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(status) + " Generated\r\nContent-Type: " + jsonUtf8 + "\r\n";
        // A size declares the length; no size switches every later write to chunk framing.
        head += size ? "Content-Length: " + QByteArray::number(*size) + "\r\n"
                     : QByteArrayLiteral("Transfer-Encoding: chunked\r\n");
        socket_->write(head + "\r\n");

        const QByteArray open = "{\"data\":[";
        const QByteArray close = "]}";
        const QByteArray separated = entry + ',';
        if (!size) {
            // Endless: the opening once, then comma-ended entries with count -1, which pump never
            // decrements, so the list is never closed.
            segments_ = {{open, 1}, {separated, -1}};
        } else if (*size < open.size() + close.size()) {
            // A size too small even for the opening and closing text is filled with blanks alone,
            // so the byte count still equals the declared length.
            segments_ = {{" ", *size}};
        } else {
            // k entries take k * (entry + comma) - 1 bytes.
            const qint64 room = *size - open.size() - close.size();
            // With entry {} (2 bytes, 3 with its comma) and size 20: room is 9, entries is (9 + 1)
            // / 3 = 3, taking 3 * 3 - 1 = 8 bytes, so blanks is 1. Then 9 + 6 + 2 + 1 + 2 = 20.
            const qint64 entries = (room + 1) / separated.size();
            const qint64 blanks = entries > 0 ? room - (entries * separated.size() - 1) : room;
            segments_ = {{open, 1}};
            // All entries but the last carry a comma and the last goes bare. With one entry, the
            // comma segment has count 0 and pump drops it.
            if (entries > 0)
                segments_.push_back({separated, entries - 1});
            if (entries > 0)
                segments_.push_back({entry, 1});
            segments_.push_back({" ", blanks});
            segments_.push_back({close, 1});
        }

        // Over TLS the socket's count of bytes to write does not see what waits
        // for encryption, nor what waits encrypted for the network: the stream
        // counts the first itself and asks for the second, and goes on as
        // either drains.
        connect(socket_, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
            unsent_ = std::max<qint64>(0, unsent_ - written);
            pump();
        });
        if (auto *tls = qobject_cast<QSslSocket *>(socket_))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &BodyStream::pump);
        // The first pump runs at once, since bytesWritten only fires after something has been
        // written.
        pump();
    }

private:
    // A run of identical bytes: unit repeated count times.
    struct Segment {
        QByteArray unit;
        qint64 count;  // negative: for ever
    };

    // Ceiling on each backlog the stream lets build up before it stops writing and waits.
    static constexpr qint64 kQueued = qint64{1024} * 1024;
    // Target size of one write; a unit larger than this still goes one unit at a time.
    static constexpr qint64 kPiece = qint64{64} * 1024;

    // Writes pieces until the socket leaves the connected state or either backlog reaches kQueued,
    // then returns until bytesWritten or encryptedBytesWritten calls it again. Exhausted segments
    // are dropped from the front. When none remain, a chunked stream ends with the zero-length
    // chunk and the stream deletes itself.
    void pump()
    {
        while (socket_->state() == QAbstractSocket::ConnectedState && unsent_ < kQueued &&
               waitingForTheNetwork() < kQueued) {
            while (!segments_.empty() && segments_.front().count == 0)
                segments_.erase(segments_.begin());
            if (segments_.empty()) {
                if (chunked_)
                    socket_->write("0\r\n\r\n");
                deleteLater();
                return;
            }
            Segment &segment = segments_.front();
            // A 3-byte unit gives 65536 / 3 = 21845 units, about 64 KiB; a finite segment gives at
            // most what it has left.
            qint64 units = std::max<qint64>(1, kPiece / segment.unit.size());
            if (segment.count >= 0) {
                units = std::min(units, segment.count);
                segment.count -= units;
            }
            QByteArray bytes = segment.unit.repeated(units);
            if (chunked_)
                bytes = QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
            // Bytes handed to the socket count as unsent until bytesWritten reports them.
            unsent_ += socket_->write(bytes);
        }
    }

    // For TLS, the backlog already encrypted; for plain TCP, the socket's own backlog.
    qint64 waitingForTheNetwork() const
    {
        auto *tls = qobject_cast<QSslSocket *>(socket_);
        return tls ? tls->encryptedBytesToWrite() : socket_->bytesToWrite();
    }

    // The stream's parent, so it never outlives this socket.
    QTcpSocket *socket_;
    bool chunked_;
    std::vector<Segment> segments_;
    qint64 unsent_ = 0;
};

}  // namespace

AccountService::AccountService(QObject *parent)
    : QObject(parent)
{
    // The sign-in and list routes take the responder, so answer() can either send a response
    // through it or stream straight to its socket. The control routes return their responses
    // directly.
    server_.route(QStringLiteral("/api/client/auth"), QHttpServerRequest::Method::Post,
                  [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                      answer(Endpoint::auth, request, std::move(responder));
                  });
    server_.route(QStringLiteral("/api/client/openvpn/list"), QHttpServerRequest::Method::Post,
                  [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                      answer(Endpoint::list, request, std::move(responder));
                  });
    server_.route(QStringLiteral("/_control/answer"), QHttpServerRequest::Method::Post,
                  [this](const QHttpServerRequest &request) { return answerControlSet(request); });
    server_.route(QStringLiteral("/_control/reset"), QHttpServerRequest::Method::Post,
                  [this](const QHttpServerRequest &) {
                      reset();
                      return message(QStringLiteral("reset"), 200);
                  });
    server_.route(QStringLiteral("/_control/last-request"), QHttpServerRequest::Method::Get,
                  [this](const QHttpServerRequest &request) { return answerControlLastRequest(request); });
}

// Everything is validated before any member changes, so a rejected file leaves the earlier users,
// servers and list body in place. A user entry that is not an object reads as an empty object and
// fails the text check.
QString AccountService::loadData(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("the data file is not JSON: %1 at offset %2")
            .arg(parseError.errorString())
            .arg(parseError.offset);
    if (!document.isObject())
        return QStringLiteral("the data file must hold a JSON object");
    const QJsonObject root = document.object();
    if (!root.value(QStringLiteral("users")).isArray() || !root.value(QStringLiteral("servers")).isArray())
        return QStringLiteral("the data file needs the arrays \"users\" and \"servers\"");

    QList<User> users;
    for (const QJsonValue entry : root.value(QStringLiteral("users")).toArray()) {
        const QJsonValue username = entry.toObject().value(QStringLiteral("username"));
        const QJsonValue password = entry.toObject().value(QStringLiteral("password"));
        if (!username.isString() || !password.isString())
            return QStringLiteral("every user needs a text \"username\" and \"password\"");
        users.append({username.toString(), password.toString()});
    }
    users_ = users;
    servers_ = root.value(QStringLiteral("servers")).toArray();
    // Written once: a long list takes the service longer to write than the
    // client to read, and a benchmark of the client must not time the service.
    listBody_ = QJsonDocument(QJsonObject{{QStringLiteral("data"), servers_}}).toJson(QJsonDocument::Compact);
    return {};
}

// Reads both PEM files and accepts only an EC key. Like loadData, it gives an empty text on
// success, else the reason.
QString AccountService::setUpTls(const DevCertificates &files)
{
    QFile certFile(files.certFile);
    QFile keyFile(files.keyFile);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1 or %2").arg(files.certFile, files.keyFile);
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return QStringLiteral("%1 or %2 is not a PEM EC certificate and key")
            .arg(files.certFile, files.keyFile);
    server_.sslSetup(certificate, key);
    return {};
}

quint16 AccountService::listen(quint16 port)
{
    return server_.listen(QHostAddress::LocalHost, port);
}

void AccountService::setAnswer(Endpoint endpoint, Answer answer)
{
    // Setting a fixed answer drops any streamed one for the endpoint, and setStreamedAnswer does
    // the reverse, so each endpoint holds at most one override.
    streamedAnswers_[size_t(endpoint)].reset();
    answers_[size_t(endpoint)] = std::move(answer);
}

void AccountService::setStreamedAnswer(Endpoint endpoint, StreamedAnswer answer)
{
    answers_[size_t(endpoint)].reset();
    streamedAnswers_[size_t(endpoint)] = answer;
}

void AccountService::reset()
{
    // Only overrides and recorded requests are cleared; users, servers, the list body and the TLS
    // setup stay.
    answers_ = {};
    streamedAnswers_ = {};
    lastRequests_ = {};
}

std::optional<AccountService::RecordedRequest> AccountService::lastRequest(Endpoint endpoint) const
{
    // The arrays are indexed by the enum's value, auth 0 and list 1, which matches their size of
    // 2.
    return lastRequests_[size_t(endpoint)];
}

std::optional<AccountService::Endpoint> AccountService::endpointNamed(QStringView name)
{
    // Exact, case-sensitive match. Any other name, empty included, gives nullopt, which the
    // control endpoints turn into a 400.
    if (name == u"auth")
        return Endpoint::auth;
    if (name == u"list")
        return Endpoint::list;
    return std::nullopt;
}

void AccountService::record(Endpoint endpoint, const QHttpServerRequest &request)
{
    // Only the latest request per endpoint is kept, and a missing Content-Type is stored as empty.
    lastRequests_[size_t(endpoint)] =
        RecordedRequest{methodName(request.method()), headerValue(request, "Content-Type"), request.body()};
}

void AccountService::answer(Endpoint endpoint, const QHttpServerRequest &request,
                            QHttpServerResponder &&responder)
{
    // Recording comes first, so tests see every request whether it gets a streamed, fixed or
    // default answer.
    record(endpoint, request);
    if (const auto &streamed = streamedAnswers_[size_t(endpoint)]) {
        // The streamed list repeats the first server entry, or {} when the data file has no
        // servers.
        const QByteArray entry =
            servers_.isEmpty() ? QByteArrayLiteral("{}")
                               : QJsonDocument(servers_.first().toObject()).toJson(QJsonDocument::Compact);
        // The stream writes its own status line and headers to the connection's socket and is
        // owned by that socket, so nothing goes through the responder.
        new BodyStream(responder.socket(), streamed->status, streamed->size, entry);
        return;
    }
    (endpoint == Endpoint::auth ? answerAuth(request) : answerList()).write(std::move(responder));
}

QHttpServerResponse AccountService::answerAuth(const QHttpServerRequest &request)
{
    // A fixed answer for auth wins over checking credentials.
    if (const auto &answer = answers_[size_t(Endpoint::auth)])
        return fixedAnswer(*answer);

    // A body that is not a JSON object parses to an empty object, whose missing fields are not
    // strings, so it gets 401. Names and passwords must match exactly, case included.
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QJsonValue username = body.value(QStringLiteral("username"));
    const QJsonValue password = body.value(QStringLiteral("password"));
    for (const User &user : std::as_const(users_)) {
        if (username.isString() && password.isString() && user.username == username.toString() &&
            user.password == password.toString())
            return message(QStringLiteral("Signed in"), 200);
    }
    return message(QStringLiteral("Invalid username or password"), 401);
}

QHttpServerResponse AccountService::answerList()
{
    if (const auto &answer = answers_[size_t(Endpoint::list)])
        return fixedAnswer(*answer);
    // Before any loadData the prebuilt body is empty, so the answer is 200 with no bytes.
    return QHttpServerResponse(jsonUtf8, listBody_, StatusCode::Ok);
}

// {"endpoint": "auth"|"list", "status": 200..599, "body": text sent as UTF-8
//  or "bodyBase64": raw bytes, "contentType": text, or absent for no header}
// or, for a generated list sent in pieces, {"endpoint", "status",
//  "bodySize": bytes} or {"endpoint", "status", "endlessBody": true}.
QHttpServerResponse AccountService::answerControlSet(const QHttpServerRequest &request)
{
    if (!request.remoteAddress().isLoopback())
        return message(QStringLiteral("loopback only"), 403);
    const QJsonObject command = QJsonDocument::fromJson(request.body()).object();
    const auto endpoint = endpointNamed(command.value(QStringLiteral("endpoint")).toString());
    // A missing or non-integer status reads as -1 and is refused along with anything outside 200
    // to 599.
    const int status = command.value(QStringLiteral("status")).toInt(-1);
    if (!endpoint || status < 200 || status > 599)
        return message(QStringLiteral("needs \"endpoint\" (auth or list) and \"status\" (200 to 599)"), 400);

    // Fields are tried in this order: endlessBody, bodySize, bodyBase64, body. The first one
    // present decides and the rest are ignored.
    if (command.value(QStringLiteral("endlessBody")).toBool()) {
        setStreamedAnswer(*endpoint, StreamedAnswer{status, std::nullopt});
        return message(QStringLiteral("set"), 200);
    }
    if (command.contains(QStringLiteral("bodySize"))) {
        // JSON numbers are doubles. A missing or non-number bodySize reads as -1, 10.5 fails the
        // whole-number test, and values above 1e12 are refused, so qint64(size) is exact.
        const double size = command.value(QStringLiteral("bodySize")).toDouble(-1);
        if (size < 0 || size > 1e12 || size != double(qint64(size)))
            return message(QStringLiteral("\"bodySize\" needs a whole number of bytes"), 400);
        setStreamedAnswer(*endpoint, StreamedAnswer{status, qint64(size)});
        return message(QStringLiteral("set"), 200);
    }

    Answer answer;
    answer.status = status;
    if (command.contains(QStringLiteral("bodyBase64"))) {
        // Latin-1 keeps the base64 text byte for byte, and any invalid character makes the
        // decoding fail rather than being skipped.
        auto decoded =
            QByteArray::fromBase64Encoding(command.value(QStringLiteral("bodyBase64")).toString().toLatin1(),
                                           QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return message(QStringLiteral("\"bodyBase64\" is not base64"), 400);
        answer.body = *decoded;
    } else {
        // No body field at all gives an empty body.
        answer.body = command.value(QStringLiteral("body")).toString().toUtf8();
    }
    // A contentType that is absent or not text leaves the answer with no Content-Type header.
    if (command.value(QStringLiteral("contentType")).isString())
        answer.contentType = command.value(QStringLiteral("contentType")).toString().toUtf8();
    setAnswer(*endpoint, answer);
    return message(QStringLiteral("set"), 200);
}

// ?endpoint=auth|list: {"method", "contentType", "bodyBase64"}, or 404 when
// nothing has arrived there since the last reset.
QHttpServerResponse AccountService::answerControlLastRequest(const QHttpServerRequest &request)
{
    if (!request.remoteAddress().isLoopback())
        return message(QStringLiteral("loopback only"), 403);
    const auto endpoint = endpointNamed(request.query().queryItemValue(QStringLiteral("endpoint")));
    if (!endpoint)
        return message(QStringLiteral("needs ?endpoint=auth or ?endpoint=list"), 400);
    const auto recorded = lastRequest(*endpoint);
    if (!recorded)
        return message(QStringLiteral("no request yet"), 404);
    // The body goes back as base64 so that binary bodies survive JSON text.
    return jsonAnswer(
        QJsonObject{{QStringLiteral("method"), QString::fromLatin1(recorded->method)},
                    {QStringLiteral("contentType"), QString::fromUtf8(recorded->contentType)},
                    {QStringLiteral("bodyBase64"), QString::fromLatin1(recorded->body.toBase64())}},
        200);
}
