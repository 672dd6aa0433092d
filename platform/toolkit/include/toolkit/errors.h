#pragma once
// The toolkit's error for a misuse: a disposed notifier or container, a widget
// outside the tree that a lookup needs, an unknown route.

#include "async/exception.h"

#include <string>

// Text form: "Bad state: " followed by the message.
class StateError : public ExceptionBase {
public:
    explicit StateError(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "Bad state: " + message_; }

private:
    std::string message_;
};
