/*
 * Forwards secret lookups and stores to functions that a separately loaded module fills in. The
 * module is loaded only once; if the load failed, each call answers with the loader's error text
 * instead.
 */
#include "secret_values.h"

#include "async/module_loader.h"

namespace preferences {

namespace {

struct Module {
    SecretValues::Functions functions;
    std::string error;
};

// Loaded once, at the first secret read or write, from beside this library.
const Module &secretsModule()
{
    // A function-local static: the load runs once, at the first call, even when calls overlap.
    // Later calls reuse the result, a failed load included.
    static const Module module = [] {
        Module loaded;
        using Fill = void (*)(SecretValues::Functions *);
        auto fill = reinterpret_cast<Fill>(
            symbolOfModuleBeside(reinterpret_cast<const void *>(&secretsModule),
                                 "libbf_preferences_secrets.so", "bf_preferences_secrets", loaded.error));
        if (fill)
            fill(&loaded.functions);
        return loaded;
    }();
    return module;
}

}  // namespace

SecretValues::LookupResult SecretValues::lookup(const QString &key) const
{
    const Module &module = secretsModule();
    // When the fill function could not be loaded, this pointer stays empty and the loader's error
    // is returned instead of calling it.
    if (!module.functions.lookup)
        return "The secret store could not be read: " + module.error;
    return module.functions.lookup(store_, key);
}

SecretValues::StoreResult SecretValues::store(const QString &key, const QString &value) const
{
    const Module &module = secretsModule();
    // The same check as in lookup, done separately for the store function.
    if (!module.functions.store)
        return "The secret store could not be written: " + module.error;
    return module.functions.store(store_, key, value);
}

}  // namespace preferences
