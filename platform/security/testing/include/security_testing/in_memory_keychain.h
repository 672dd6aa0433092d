#pragma once
// A keychain that lives only in this process, for unit tests; it can be told to
// fail any of its operations with a chosen status.

#include "security/keychain_backend.h"

#include <mutex>
#include <vector>

class InMemoryKeychain : public KeychainBackend {
public:
    enum class Operation { Add, Update, Find };

    OSStatus add(const KeychainNewItem &item, SecData *persistentRef) override;
    OSStatus updateData(const KeychainItemMatch &match, const SecData &data) override;
    OSStatus find(const KeychainItemMatch &match, SecData *persistentRef, SecData *data) override;

    // Every later call of `operation` gives `status` and changes nothing;
    // errSecSuccess clears the failure.
    void setFailure(Operation operation, OSStatus status);

    struct Item {
        KeychainNewItem attributes;
        SecData persistentRef;
    };
    std::vector<Item> items() const;
    // How many calls reached the keychain, failed ones included.
    int callCount() const;

private:
    static bool matches(const Item &item, const KeychainItemMatch &match);
    OSStatus failure(Operation operation) const;

    mutable std::mutex mutex_;
    std::vector<Item> items_;
    OSStatus addFailure_ = errSecSuccess;
    OSStatus updateFailure_ = errSecSuccess;
    OSStatus findFailure_ = errSecSuccess;
    int calls_ = 0;
};
