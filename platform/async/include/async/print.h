#pragma once
// Diagnostic lines of the application code: one line on standard output each.

#include <functional>
#include <string_view>

// Writes the line and a line break to standard output and flushes. Thread-safe.
void print(std::string_view line);

// For tests: routes every printed line to `handler` instead (empty restores
// standard output). Gives the previous handler.
using PrintHandler = std::function<void(std::string_view line)>;
PrintHandler setPrintHandler(PrintHandler handler);
