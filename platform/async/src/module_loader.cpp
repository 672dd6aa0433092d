/*
 * Loads a shared library that sits in the same folder as the library containing anchor, then looks
 * up one symbol in it. On any failure it writes the reason to error and returns nullptr.
 */
#include "async/module_loader.h"

#include <dlfcn.h>

void *symbolOfModuleBeside(const void *anchor, const char *moduleName, const char *symbolName,
                           std::string &error)
{
    Dl_info info{};
    // dladdr gives the file of the library that holds anchor. With no path, library stays empty
    // and the slash test below fails.
    const std::string library = dladdr(anchor, &info) && info.dli_fname ? info.dli_fname : "";
    const size_t slash = library.rfind('/');
    if (slash == std::string::npos) {
        error = std::string("the folder of the library that loads ") + moduleName + " is unknown";
        return nullptr;
    }
    const std::string path = library.substr(0, slash + 1) + moduleName;
    // Symbols resolved now: a module that cannot link fails here, clearly.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char *why = dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps it per thread
        error = why ? why : "cannot load " + path;
        return nullptr;
    }
    void *symbol = dlsym(module, symbolName);
    if (!symbol)
        error = path + " has no " + symbolName;
    return symbol;
}
