#pragma once
// The sign-in client of the account service, and the two failures it reports
// by status code. A transport failure passes out as HttpClientException.

#include "async/exception.h"
#include "services/account_service_settings.h"

#include <QString>

#include <QCoroTask>

// HTTP 401 or 403; the message is shown to the user as it is.
class UnauthorizedAccessException : public ExceptionBase {
public:
    explicit UnauthorizedAccessException(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "UnauthorizedAccessException: " + message_; }

private:
    std::string message_;
};

// Any other status than 200, 401 and 403: an unexpected answer, not a time-out.
class TimeoutException : public ExceptionBase {
public:
    explicit TimeoutException(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "TimeoutException: " + message_; }

private:
    std::string message_;
};

class AuthService {
public:
    AuthService();
    explicit AuthService(AccountServiceSettings settings);

    // "https://host/api" (with the port when the build names one).
    const QString &baseUrl() const { return baseUrl_; }

    // True on status 200; never false: every other outcome throws.
    QCoro::Task<bool> login(QString username, QString password);

private:
    QString baseUrl_;
    QString extraCaFile_;
};
