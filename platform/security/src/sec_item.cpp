/*
 * Turns SecQuery maps into KeychainItemMatch or KeychainNewItem values and passes them to the
 * current backend. Each call first rejects keys it does not know, then reads typed attributes and
 * the return flags. Only after all checks pass does it call the backend, so a bad query never
 * reaches the store. The backend's status is returned unchanged.
 */
#include "security/sec_item.h"

#include "security/keychain_backend.h"

#include <initializer_list>
#include <string_view>

namespace {

// Example: with allowed {class, account}, a query that also holds "return-data" gives false. An
// empty query gives true.
bool onlyKeys(const SecQuery &query, std::initializer_list<std::string_view> allowed)
{
    for (const auto &[key, value] : query) {
        bool known = false;
        for (std::string_view name : allowed)
            known = known || key == name;
        if (!known)
            return false;
    }
    return true;
}

// Reads an optional text attribute; false when it is there with another type.
bool readText(const SecQuery &query, const char *key, std::optional<std::string> *out)
{
    auto it = query.find(key);
    if (it == query.end())
        return true;
    // A key given with a non-text value, such as a flag, is an error. This differs from an absent
    // key, which leaves `out` untouched.
    if (const std::string *text = it->second.text()) {
        *out = *text;
        return true;
    }
    return false;
}

bool readFlag(const SecQuery &query, const char *key, bool *out)
{
    auto it = query.find(key);
    if (it == query.end())
        return true;
    if (const bool *flag = it->second.flag()) {
        *out = *flag;
        return true;
    }
    return false;
}

bool isKnownAccessibility(const std::string &value)
{
    return value == kSecAttrAccessibleWhenUnlocked || value == kSecAttrAccessibleAfterFirstUnlock;
}

// The match part shared by update and copy-matching queries.
OSStatus readMatch(const SecQuery &query, KeychainItemMatch *match)
{
    if (!readText(query, kSecClass, &match->itemClass) ||
        !readText(query, kSecAttrAccount, &match->account) ||
        !readText(query, kSecAttrAccessGroup, &match->accessGroup))
        return errSecParam;
    // A persistent reference alone is enough to name an item. Without one, the class is required.
    if (auto it = query.find(kSecValuePersistentRef); it != query.end()) {
        const SecData *ref = it->second.data();
        if (!ref)
            return errSecParam;
        match->persistentRef = *ref;
    } else if (!match->itemClass) {
        return errSecParam;  // without a reference the class says what to look for
    }
    // The class check comes last, so a query that names the class and a bad reference still gives
    // errSecParam first.
    if (match->itemClass && *match->itemClass != kSecClassGenericPassword)
        return errSecUnimplemented;
    return errSecSuccess;
}

struct ReturnFlags {
    bool persistentRef = false;
    bool data = false;
};

OSStatus readReturnFlags(const SecQuery &query, ReturnFlags *flags)
{
    if (!readFlag(query, kSecReturnPersistentRef, &flags->persistentRef) ||
        !readFlag(query, kSecReturnData, &flags->data))
        return errSecParam;
    // Both at once would need a dictionary result, which nothing here uses.
    if (flags->persistentRef && flags->data)
        return errSecUnimplemented;
    return errSecSuccess;
}

}  // namespace

OSStatus SecItemAdd(const SecQuery &attributes, SecValue *result)
{
    // Cleared first, so every failure path leaves the caller a null value.
    if (result)
        *result = SecValue();
    // kSecValuePersistentRef is not allowed here, since the backend chooses the reference.
    if (!onlyKeys(attributes, {kSecClass, kSecAttrAccount, kSecAttrAccessGroup, kSecAttrAccessible,
                               kSecValueData, kSecReturnData, kSecReturnPersistentRef}))
        return errSecParam;

    std::optional<std::string> itemClass, account, accessGroup, accessible;
    if (!readText(attributes, kSecClass, &itemClass) || !readText(attributes, kSecAttrAccount, &account) ||
        !readText(attributes, kSecAttrAccessGroup, &accessGroup) ||
        !readText(attributes, kSecAttrAccessible, &accessible))
        return errSecParam;
    if (!itemClass)
        return errSecParam;
    if (*itemClass != kSecClassGenericPassword)
        return errSecUnimplemented;
    if (accessible && !isKnownAccessibility(*accessible))
        return errSecParam;

    // A missing account or access group is stored as an empty string. The accessibility defaults
    // to when-unlocked.
    KeychainNewItem item{*itemClass,
                         account.value_or(""),
                         accessGroup.value_or(""),
                         accessible.value_or(kSecAttrAccessibleWhenUnlocked),
                         {}};
    // Without kSecValueData, the item is stored with empty data.
    if (auto it = attributes.find(kSecValueData); it != attributes.end()) {
        const SecData *data = it->second.data();
        if (!data)
            return errSecParam;
        item.data = *data;
    }

    ReturnFlags flags;
    // Read before the backend call, so a query asking for both results fails without storing
    // anything.
    if (OSStatus status = readReturnFlags(attributes, &flags); status != errSecSuccess)
        return status;

    SecData ref;
    OSStatus status = keychainBackend()->add(item, &ref);
    if (status == errSecSuccess && result) {
        // The data result is the caller's own bytes, copied back, not read from the store.
        if (flags.persistentRef)
            *result = std::move(ref);
        else if (flags.data)
            *result = item.data;
    }
    return status;
}

OSStatus SecItemUpdate(const SecQuery &query, const SecQuery &attributesToUpdate)
{
    if (!onlyKeys(query, {kSecClass, kSecAttrAccount, kSecAttrAccessGroup, kSecValuePersistentRef}))
        return errSecParam;
    KeychainItemMatch match;
    if (OSStatus status = readMatch(query, &match); status != errSecSuccess)
        return status;

    // This must precede begin() below: dereferencing begin() of an empty map is undefined.
    if (attributesToUpdate.empty())
        return errSecParam;
    // Any key other than kSecValueData is errSecUnimplemented rather than errSecParam, since data
    // is the only attribute that can change.
    if (!onlyKeys(attributesToUpdate, {kSecValueData}))
        return errSecUnimplemented;
    // After the checks above, the map holds exactly one entry, kSecValueData.
    const SecData *data = attributesToUpdate.begin()->second.data();
    if (!data)
        return errSecParam;
    return keychainBackend()->updateData(match, *data);
}

OSStatus SecItemCopyMatching(const SecQuery &query, SecValue *result)
{
    if (result)
        *result = SecValue();
    if (!onlyKeys(query, {kSecClass, kSecAttrAccount, kSecAttrAccessGroup, kSecValuePersistentRef,
                          kSecReturnData, kSecReturnPersistentRef}))
        return errSecParam;
    KeychainItemMatch match;
    if (OSStatus status = readMatch(query, &match); status != errSecSuccess)
        return status;
    ReturnFlags flags;
    if (OSStatus status = readReturnFlags(query, &flags); status != errSecSuccess)
        return status;

    SecData ref, data;
    // The data buffer is passed only when data is requested, so a backend need not load secrets
    // just to find a reference.
    OSStatus status = keychainBackend()->find(match, &ref, flags.data ? &data : nullptr);
    // With neither flag set, the status alone tells whether a match exists, and `result` stays
    // null.
    if (status == errSecSuccess && result) {
        if (flags.persistentRef)
            *result = std::move(ref);
        else if (flags.data)
            *result = std::move(data);
    }
    return status;
}
