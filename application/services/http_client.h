#pragma once
// The HTTP client of the account-service clients: one POST over HTTPS with a
// network access manager made for it and closed after the answer. TLS peers
// are always verified, against the system's CAs and the optional extra CA.

#include "async/exception.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

// A request that got no HTTP answer: no connection, TLS refused, dropped
// connection, unreadable answer. Carries the network layer's error text.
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

// Sends the POST and waits for the whole answer. Throws HttpClientException
// when no answer arrives; an answer with any status code is a response.
QCoro::Task<HttpResponse> httpPost(HttpRequest request);

// The decoding behind HttpResponse::bodyText.
QString decodeBodyText(const QByteArray &body, const QByteArray &contentType);
