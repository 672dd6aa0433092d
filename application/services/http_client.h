#pragma once
// The HTTP client of the account-service clients: one POST over HTTPS with a
// network access manager made for it and closed after the answer. TLS peers
// are always verified, against the system's CAs and the optional extra CA.
// Answer bodies are size-limited while they arrive.

#include "async/exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

// The largest answer body taken. A list of 100,000 servers is about 15 MB of
// JSON; four times that keeps real lists well inside while an answer that
// never ends, or a huge one, costs a bounded amount of memory.
inline constexpr qint64 kMaximumAnswerBodySize = qint64{64} * 1024 * 1024;

// A request that got no usable HTTP answer: no connection, TLS refused (with
// the certificate's subject and the reason), dropped connection, unreadable
// answer, a body larger than kMaximumAnswerBodySize. Carries the error text.
class HttpClientException : public ExceptionBase {
public:
    explicit HttpClientException(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "HttpClientException: " + message_; }

private:
    std::string message_;
};

struct HttpRequest {
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString extraCaFile;  // empty: the system's CAs only
};

struct HttpResponse {
    int statusCode = 0;
    QByteArray body;
    QByteArray contentType;  // the header as received; empty when absent

    // The body decoded by the charset that contentType names (UTF-8, Latin-1 or
    // ASCII), as Latin-1 when it names none or an unknown one. Throws
    // FormatException when the bytes are not valid in that charset.
    QString bodyText() const;
};

// Starts loading the TLS library, and reading the extra CA file (empty: none),
// on worker threads; the first request then finds them ready. Safe to call
// any number of times.
void prepareTls(const QString &extraCaFile);

// Sends the POST and waits for the whole answer. Throws HttpClientException
// when no answer arrives, or when its body grows past kMaximumAnswerBodySize
// (the request is then stopped at once); an answer with any status code is a
// response.
QCoro::Task<HttpResponse> httpPost(HttpRequest request);

// The decoding behind HttpResponse::bodyText.
QString decodeBodyText(const QByteArray &body, const QByteArray &contentType);
// The same text as UTF-8, with the same failures; the body itself when it is
// UTF-8 or ASCII already.
QByteArray decodeBodyUtf8(const QByteArray &body, const QByteArray &contentType);
