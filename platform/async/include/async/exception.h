#pragma once
// Exceptions with a text form of their own, as the application code shows them.

#include <exception>
#include <functional>
#include <string>

// Base of every exception that has a text form of its own.
class ExceptionBase : public std::exception {
public:
    virtual std::string toString() const = 0;
    const char *what() const noexcept override;

private:
    mutable std::string whatText_;
};

// A plain exception carrying a message; its text form is "Exception: " + message.
class Exception : public ExceptionBase {
public:
    explicit Exception(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "Exception: " + message_; }

private:
    std::string message_;
};

// The text form of any caught error: toString() of an ExceptionBase, what() of a
// std::exception, and a fixed text for anything else.
std::string errorText(const std::exception_ptr &error);

// Reports an error nobody handled: prints "Unhandled exception:" and its text form
// on standard error, so no failure of a detached task goes unseen. Thread-safe.
void reportUnhandledError(const std::exception_ptr &error);

// For tests: routes every unhandled error to `handler` instead of standard error
// (empty restores the default). Gives the previous handler.
using UnhandledErrorHandler = std::function<void(const std::exception_ptr &error)>;
UnhandledErrorHandler setUnhandledErrorHandler(UnhandledErrorHandler handler);
