#pragma once
// A decoded JSON value of the wrong kind where a record needed another.

#include "async/exception.h"

#include <QJsonValue>
#include <QString>

// The kinds of a decoded JSON value; `nothing` is a value that is missing.
enum class JsonKind { nothing, null, flag, number, text, list, object };

class TypeError : public ExceptionBase {
public:
    explicit TypeError(std::string message)
        : message_(std::move(message))
    {
    }

    // "Expected text for "main_ip", found a number".
    static TypeError forKey(const QString &key, const char *expected, const QJsonValue &found);
    static TypeError forKey(const QString &key, const char *expected, JsonKind found);

    const std::string &message() const { return message_; }
    std::string toString() const override { return "TypeError: " + message_; }

private:
    std::string message_;
};

// "nothing" for a missing value, "null", "a number", "text", "a list", ...
const char *jsonKindName(const QJsonValue &value);
const char *jsonKindName(JsonKind kind);
