/*
 * Writes lines to standard output, or to a handler installed for the whole process, and writes
 * lines to standard error. One mutex guards the handler slot and each direct write these functions
 * make, so their lines do not interleave across threads.
 */
#include "async/print.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace {

std::mutex &printMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const PrintHandler> &currentHandler()
{
    static std::shared_ptr<const PrintHandler> handler;
    return handler;
}

}  // namespace

void print(std::string_view line)
{
    std::shared_ptr<const PrintHandler> handler;
    {
        std::lock_guard lock(printMutex());
        handler = currentHandler();
        if (!handler) {
            // One write under the lock keeps lines from different threads whole.
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return;
        }
    }
    // Called outside the lock so that a handler may print itself.
    (*handler)(line);
}

void printToStandardError(std::string_view line)
{
    // The newline is appended before locking so the whole line goes out in one fwrite.
    std::string text(line);
    text += '\n';
    std::lock_guard lock(printMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

PrintHandler setPrintHandler(PrintHandler handler)
{
    std::lock_guard lock(printMutex());
    // The previous handler is returned by value. Passing an empty handler restores direct printing
    // to stdout.
    auto previous = std::move(currentHandler());
    currentHandler() = handler ? std::make_shared<const PrintHandler>(std::move(handler)) : nullptr;
    return previous ? *previous : PrintHandler{};
}
