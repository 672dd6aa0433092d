// The Secret Service backend is a module beside this library, loaded at the
// first keychain call rather than at program start.

#include "security/keychain_backend.h"

#include "async/module_loader.h"
#include "async/print.h"

namespace {

// Stands in when the module cannot be loaded: every call fails as when no
// Secret Service answers, and nothing is kept.
class UnavailableKeychain : public KeychainBackend {
public:
    OSStatus add(const KeychainNewItem &, SecData *) override { return errSecNotAvailable; }
    OSStatus updateData(const KeychainItemMatch &, const SecData &) override { return errSecNotAvailable; }
    OSStatus find(const KeychainItemMatch &, SecData *, SecData *) override { return errSecNotAvailable; }
};

}  // namespace

std::shared_ptr<KeychainBackend> makeSecretServiceKeychain()
{
    using Factory = void (*)(std::shared_ptr<KeychainBackend> *);
    std::string error;
    auto factory = reinterpret_cast<Factory>(
        symbolOfModuleBeside(reinterpret_cast<const void *>(&makeSecretServiceKeychain),
                             "libbf_secret_service.so", "bf_make_secret_service_keychain", error));
    std::shared_ptr<KeychainBackend> backend;
    if (factory)
        factory(&backend);
    else
        printToStandardError("Secret Service: " + error);
    return backend ? backend : std::make_shared<UnavailableKeychain>();
}
