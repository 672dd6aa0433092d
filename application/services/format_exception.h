#pragma once
// Text that is not in the form it should be: a body that is not valid in its
// charset, or that is not JSON.

#include "async/exception.h"

class FormatException : public ExceptionBase {
public:
    explicit FormatException(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "FormatException: " + message_; }

private:
    std::string message_;
};
