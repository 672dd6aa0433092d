#pragma once
// Diagnostic lines: the application code's own on standard output, and the
// causes of failures a user or support must be able to tell apart on standard
// error. One line each.

#include <functional>
#include <string_view>

// Writes the line and a line break to standard output and flushes. Thread-safe.
void print(std::string_view line);

// For tests: routes every printed line to `handler` instead (empty restores
// standard output). Gives the previous handler.
using PrintHandler = std::function<void(std::string_view line)>;
PrintHandler setPrintHandler(PrintHandler handler);

// Writes the line and a line break to standard error in one write, so lines
// from different threads stay whole. For the cause of a failure that the user
// otherwise sees only as a generic message; never give it a secret.
void printToStandardError(std::string_view line);
