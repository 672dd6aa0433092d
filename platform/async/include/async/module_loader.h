#pragma once
// Loading a module of our own that lies in the same folder as the library
// asking for it, when a feature is first used rather than at program start.

#include <string>

// Loads `moduleName` from the folder of the library that holds `anchor` (an
// address in that library) and gives the module's symbol `symbolName`; the
// path is absolute, found by the loader, so no environment variable changes
// it. Never unloaded. On failure: nullptr, and `error` says why.
void *symbolOfModuleBeside(const void *anchor, const char *moduleName, const char *symbolName,
                           std::string &error);
