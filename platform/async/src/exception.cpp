/*
 * Turns exceptions into text and sends unhandled errors either to a handler installed for the
 * whole process or, when none is set, to standard error. The handler sits in a shared_ptr that is
 * swapped under one mutex. Reporting copies that pointer under the lock and calls the handler
 * outside it, so a handler that is replaced mid-call stays alive until its call returns.
 */
#include "async/exception.h"

#include <cstdio>
#include <memory>
#include <mutex>

const char *ExceptionBase::what() const noexcept
{
    // The text is cached in whatText_ so the returned pointer stays valid as long as the exception
    // does. If toString() throws, a fixed literal is returned instead.
    try {
        whatText_ = toString();
    } catch (...) {
        return "exception";
    }
    return whatText_.c_str();
}

std::string errorText(const std::exception_ptr &error)
{
    if (!error)
        return "null";
    // Rethrowing is the only way to look inside an exception_ptr. ExceptionBase is caught first so
    // its toString() wins over what().
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionBase &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

namespace {

std::mutex &reportMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const UnhandledErrorHandler> &currentHandler()
{
    static std::shared_ptr<const UnhandledErrorHandler> handler;
    return handler;
}

}  // namespace

void reportUnhandledError(const std::exception_ptr &error)
{
    std::shared_ptr<const UnhandledErrorHandler> handler;
    {
        std::lock_guard lock(reportMutex());
        handler = currentHandler();
    }
    if (handler) {
        (*handler)(error);
        return;
    }
    // The text is made before taking the lock: toString() may run any code.
    const std::string text = "Unhandled exception:\n" + errorText(error) + "\n";
    std::lock_guard lock(reportMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

UnhandledErrorHandler setUnhandledErrorHandler(UnhandledErrorHandler handler)
{
    std::lock_guard lock(reportMutex());
    auto previous = std::move(currentHandler());
    currentHandler() = handler ? std::make_shared<const UnhandledErrorHandler>(std::move(handler)) : nullptr;
    return previous ? *previous : UnhandledErrorHandler{};
}
