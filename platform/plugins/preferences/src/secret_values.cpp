#include "secret_values.h"

#include "async/module_loader.h"

#include <mutex>

namespace preferences {

namespace {

using Lookup = void (*)(const QString &, const QString &, SecretValues::LookupResult *);
using Store = void (*)(const QString &, const QString &, const QString &, SecretValues::StoreResult *);

struct Module {
    Lookup lookup = nullptr;
    Store store = nullptr;
    std::string error;
};

// Loaded once, at the first secret read or write, from beside this library.
const Module &secretsModule()
{
    static Module module;
    static std::once_flag once;
    std::call_once(once, [] {
        const void *anchor = reinterpret_cast<const void *>(&secretsModule);
        constexpr const char *name = "libbf_preferences_secrets.so";
        module.lookup = reinterpret_cast<Lookup>(
            symbolOfModuleBeside(anchor, name, "bf_preferences_secret_lookup", module.error));
        if (module.lookup)
            module.store = reinterpret_cast<Store>(
                symbolOfModuleBeside(anchor, name, "bf_preferences_secret_store", module.error));
        if (!module.store)
            module.lookup = nullptr;
    });
    return module;
}

}  // namespace

SecretValues::LookupResult SecretValues::lookup(const QString &key) const
{
    const Module &module = secretsModule();
    if (!module.lookup)
        return "The secret store could not be read: " + module.error;
    LookupResult result;
    module.lookup(store_, key, &result);
    return result;
}

SecretValues::StoreResult SecretValues::store(const QString &key, const QString &value) const
{
    const Module &module = secretsModule();
    if (!module.store)
        return "The secret store could not be written: " + module.error;
    StoreResult result;
    module.store(store_, key, value, &result);
    return result;
}

}  // namespace preferences
