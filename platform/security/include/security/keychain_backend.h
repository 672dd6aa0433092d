#pragma once
// Where the keychain keeps its items. The Secret Service is the process-wide
// default; tests put an in-memory keychain in its place.

#include "security/sec_item.h"

#include <memory>
#include <optional>
#include <string>

// Which items a call is about; an empty field matches any value.
struct KeychainItemMatch {
    std::optional<std::string> itemClass;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    std::optional<SecData> persistentRef;
};

struct KeychainNewItem {
    std::string itemClass;
    std::string account;
    std::string accessGroup;
    std::string accessible;
    SecData data;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // Adds the item unless one of the same class, account and access group exists
    // (errSecDuplicateItem). Gives the new item's persistent reference.
    virtual OSStatus add(const KeychainNewItem &item, SecData *persistentRef) = 0;
    // Replaces the data of every matching item; errSecItemNotFound when none matches.
    virtual OSStatus updateData(const KeychainItemMatch &match, const SecData &data) = 0;
    // The first matching item's persistent reference, and its data when `data` is given.
    virtual OSStatus find(const KeychainItemMatch &match, SecData *persistentRef, SecData *data) = 0;
};

// The Secret Service through libsecret. Blocking: never call it on the main thread.
std::shared_ptr<KeychainBackend> makeSecretServiceKeychain();

// The backend every SecItem call uses. Thread-safe.
std::shared_ptr<KeychainBackend> keychainBackend();
// Replaces it for the whole process; nullptr brings back the Secret Service.
void setKeychainBackend(std::shared_ptr<KeychainBackend> backend);
