#include "services/http_client.h"

#include "async/background.h"
#include "services/format_exception.h"

#include <QByteArrayList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringDecoder>
#include <QStringList>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#include <map>
#include <memory>

namespace {

enum class Charset { utf8, latin1, ascii };

// The charset parameter of a Content-Type value, lower-cased and unquoted.
QByteArray charsetParameter(const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.toLower();
    }
    return {};
}

Charset charsetOf(const QByteArray &contentType)
{
    static const QList<QByteArray> utf8Names = {"utf-8", "utf8", "csutf8"};
    static const QList<QByteArray> asciiNames = {"us-ascii",         "ascii",   "iso-ir-6", "ansi_x3.4-1968",
                                                 "ansi_x3.4-1986",   "us",      "ibm367",   "cp367",
                                                 "iso_646.irv:1991", "csascii", "iso646-us"};
    const QByteArray name = charsetParameter(contentType);
    if (utf8Names.contains(name))
        return Charset::utf8;
    if (asciiNames.contains(name))
        return Charset::ascii;
    // Named Latin-1, unknown or absent: all read as Latin-1.
    return Charset::latin1;
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Errors that mean the exchange itself failed, as opposed to those Qt derives
// from an answer's status code (407 among them, whoever sent it).
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError || error == QNetworkReply::ProxyAuthenticationRequiredError)
        return false;
    return error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

// The extra CA file's certificates, read once on a worker thread; a file that
// gave none is read again at the next request. Main thread only.
std::map<QString, QFuture<QList<QSslCertificate>>> &extraAuthoritiesRead()
{
    static std::map<QString, QFuture<QList<QSslCertificate>>> read;
    return read;
}

QFuture<QList<QSslCertificate>> extraAuthorities(const QString &file)
{
    auto &read = extraAuthoritiesRead();
    auto it = read.find(file);
    if (it == read.end()) {
        it = read.emplace(file, runInBackground([file] {
                              return QSslCertificate::fromPath(file, QSsl::Pem,
                                                               QSslCertificate::PatternSyntax::FixedString);
                          }))
                 .first;
    }
    return it->second;
}

QCoro::Task<QSslConfiguration> tlsConfiguration(QString extraCaFile)
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (extraCaFile.isEmpty())
        co_return tls;
    const QList<QSslCertificate> extra = co_await extraAuthorities(extraCaFile);
    if (extra.isEmpty()) {
        extraAuthoritiesRead().erase(extraCaFile);
        throw HttpClientException("Cannot read the CA certificate file " + extraCaFile.toStdString());
    }
    // Added to Qt's default, OpenSSL still finds the system's CAs as it
    // verifies a peer, one by one; none of them is read ahead.
    tls.addCaCertificates(extra);
    co_return tls;
}

// Qt stops reading from the connection while this much of the body waits
// unread, so a fast sender cannot fill memory faster than the body is taken.
constexpr qint64 kReadBufferSize = qint64{1024} * 1024;

// What one exchange gathers while it runs: the body so far and the TLS
// verification failures with their certificates. Shared with the reply's
// signal handlers, which may run after the waiting coroutine is gone.
struct Exchange {
    // The pieces as they came: appending to one array would copy it each
    // time it grows, and take twice the memory for a moment.
    QByteArrayList pieces;
    qint64 size = 0;
    bool tooLarge = false;
    QStringList tlsFailures;

    // The whole body, each piece let go once copied.
    QByteArray takeBody()
    {
        if (pieces.size() == 1)
            return pieces.takeFirst();
        QByteArray body;
        body.reserve(size);
        for (QByteArray &piece : pieces) {
            body += piece;
            piece = QByteArray();
        }
        pieces.clear();
        return body;
    }
};

QString certificateName(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("(none)") : QLatin1Char('"') + name + QLatin1Char('"');
}

// The reason and the certificate it is about, for a line a user or support can act on.
QString describe(const QSslError &error)
{
    const QSslCertificate certificate = error.certificate();
    if (certificate.isNull())
        return error.errorString();
    return QStringLiteral("%1 (certificate subject %2, issuer %3)")
        .arg(error.errorString(), certificateName(certificate.subjectDisplayName()),
             certificateName(certificate.issuerDisplayName()));
}

void stopAsTooLarge(QNetworkReply *reply, Exchange &exchange)
{
    exchange.tooLarge = true;
    exchange.pieces.clear();
    // Queued: aborting finishes the reply, which must not happen inside Qt's
    // own emission of the signal that brought the data.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

// Takes what has arrived, unless the body would then be larger than allowed.
void takeArrived(QNetworkReply *reply, Exchange &exchange)
{
    if (exchange.tooLarge)
        return;
    if (exchange.size + reply->bytesAvailable() > kMaximumAnswerBodySize) {
        stopAsTooLarge(reply, exchange);
        return;
    }
    QByteArray piece = reply->readAll();
    if (piece.isEmpty())
        return;
    exchange.size += piece.size();
    exchange.pieces.append(std::move(piece));
}

// The body is read as it arrives, not after the answer has ended: an answer
// that never ends, or a huge one, is stopped at the limit.
void watch(QNetworkReply *reply, const std::shared_ptr<Exchange> &exchange)
{
    reply->setReadBufferSize(kReadBufferSize);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, exchange] {
        // A declared length past the limit is refused before any of the body is read.
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (!exchange->tooLarge && declared.isValid() && declared.toLongLong() > kMaximumAnswerBodySize)
            stopAsTooLarge(reply, *exchange);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, exchange] { takeArrived(reply, *exchange); });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [exchange](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            exchange->tlsFailures.append(describe(error));
    });
}

std::string tooLargeText()
{
    return "The answer's body is larger than " + std::to_string(kMaximumAnswerBodySize) +
           " bytes; the request was stopped";
}

void requireAscii(const QByteArray &body)
{
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (static_cast<unsigned char>(body[i]) > 0x7f)
            throw FormatException("The answer is not ASCII: byte " + std::to_string(i) + " is not");
    }
}

[[noreturn]] void throwNotUtf8()
{
    throw FormatException("The answer is not valid UTF-8");
}

}  // namespace

void prepareTls(const QString &extraCaFile)
{
    // The backend loads, OpenSSL initialises and Qt lists its ciphers once
    // (4-6 ms): done on a worker, the first request does not wait for it on
    // the main thread. The same for reading the extra CA.
    static const QFuture<bool> ready = runInBackground([] {
        const bool supported = QSslSocket::supportsSsl();
        if (supported)
            QSslConfiguration::defaultConfiguration();
        return supported;
    });
    Q_UNUSED(ready);
    if (!extraCaFile.isEmpty())
        extraAuthorities(extraCaFile);
}

QString decodeBodyText(const QByteArray &body, const QByteArray &contentType)
{
    switch (charsetOf(contentType)) {
    case Charset::utf8: {
        // A byte-order mark is kept as a character, like any other.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throwNotUtf8();
        return text;
    }
    case Charset::ascii:
        requireAscii(body);
        return QString::fromLatin1(body);
    case Charset::latin1:
        break;
    }
    return QString::fromLatin1(body);
}

QByteArray decodeBodyUtf8(const QByteArray &body, const QByteArray &contentType)
{
    switch (charsetOf(contentType)) {
    case Charset::utf8:
        // Valid exactly where the decoder above finds no error.
        if (!body.isValidUtf8())
            throwNotUtf8();
        return body;
    case Charset::ascii:
        requireAscii(body);
        return body;
    case Charset::latin1:
        break;
    }
    for (const char byte : body) {
        if (static_cast<unsigned char>(byte) > 0x7f)
            return QString::fromLatin1(body).toUtf8();
    }
    return body;
}

QString HttpResponse::bodyText() const
{
    return decodeBodyText(body, contentType);
}

QCoro::Task<HttpResponse> httpPost(HttpRequest request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setSslConfiguration(co_await tlsConfiguration(request.extraCaFile));
    // A redirect is an answer like any other: its status decides.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : std::as_const(request.headers))
        networkRequest.setRawHeader(name, value);

    // Made for this one request, so no connection outlives the answer. Deleted
    // later: the coroutine resumes inside the reply's own finished signal.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    QNetworkReply *reply = manager->post(networkRequest, request.body);
    const auto exchange = std::make_shared<Exchange>();
    watch(reply, exchange);
    co_await reply;

    takeArrived(reply, *exchange);
    if (exchange->tooLarge)
        throw HttpClientException(tooLargeText());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error())) {
        QString text = reply->errorString();
        if (!exchange->tlsFailures.isEmpty())
            text += QStringLiteral("; TLS verification failed: ") +
                    exchange->tlsFailures.join(QStringLiteral("; "));
        throw HttpClientException(text.toStdString());
    }

    HttpResponse response;
    response.statusCode = status.toInt();
    response.contentType = reply->rawHeader("Content-Type");
    // A long answer comes in many pieces: they are joined on a worker, so the
    // main thread does not copy megabytes (and fault in their pages) at once.
    if (exchange->pieces.size() > 1)
        response.body = co_await runInBackground([exchange] { return exchange->takeBody(); });
    else
        response.body = exchange->takeBody();
    co_return response;
}
