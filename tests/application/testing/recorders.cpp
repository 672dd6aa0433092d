/*
 * Each recorder installs a global handler in its constructor that appends to its own list, and
 * installs an empty handler in its destructor.
 */
#include "app_testing/recorders.h"

#include "async/exception.h"
#include "async/print.h"

PrintedLines::PrintedLines()
{
    setPrintHandler([this](std::string_view line) {
        lines.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
    });
}

PrintedLines::~PrintedLines()
{
    setPrintHandler({});
}

UnhandledErrors::UnhandledErrors()
{
    setUnhandledErrorHandler(
        [this](const std::exception_ptr &error) { texts.append(QString::fromStdString(errorText(error))); });
}

UnhandledErrors::~UnhandledErrors()
{
    setUnhandledErrorHandler({});
}
