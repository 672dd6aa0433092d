/*
 * Keeps the process-wide backend behind one mutex.
 */
#include "security/keychain_backend.h"

#include <mutex>

namespace {
std::mutex backendMutex;
std::shared_ptr<KeychainBackend> currentBackend;
}  // namespace

std::shared_ptr<KeychainBackend> keychainBackend()
{
    std::lock_guard lock(backendMutex);
    // Building under the lock means racing first calls create only one backend. This also runs
    // again after a reset to nullptr.
    if (!currentBackend)
        currentBackend = makeSecretServiceKeychain();
    return currentBackend;
}

void setKeychainBackend(std::shared_ptr<KeychainBackend> backend)
{
    std::lock_guard lock(backendMutex);
    currentBackend = std::move(backend);
}
