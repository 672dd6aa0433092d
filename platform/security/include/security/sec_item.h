#pragma once
// The keychain calls the host uses: add, update and find generic-password items,
// with persistent references, and texts for the status codes. Calls block; keep
// them off the main thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using OSStatus = int32_t;

inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecNotAvailable = -25291;  // no secret store to talk to
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;  // the store is locked
inline constexpr OSStatus errSecDecode = -26275;

using SecData = std::vector<uint8_t>;

// One value of a query or a result: a text, bytes or a flag; or nothing.
class SecValue {
public:
    SecValue() = default;
    SecValue(const char *text)
        : value_(std::string(text))
    {
    }
    SecValue(std::string text)
        : value_(std::move(text))
    {
    }
    SecValue(SecData data)
        : value_(std::move(data))
    {
    }
    SecValue(bool flag)
        : value_(flag)
    {
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    const std::string *text() const { return std::get_if<std::string>(&value_); }
    const SecData *data() const { return std::get_if<SecData>(&value_); }
    const bool *flag() const { return std::get_if<bool>(&value_); }

    bool operator==(const SecValue &) const = default;

private:
    std::variant<std::monostate, std::string, SecData, bool> value_;
};

using SecQuery = std::map<std::string, SecValue, std::less<>>;

// Query keys.
inline constexpr const char *kSecClass = "class";
inline constexpr const char *kSecAttrAccount = "account";
inline constexpr const char *kSecAttrAccessGroup = "access-group";
inline constexpr const char *kSecAttrAccessible = "accessible";
inline constexpr const char *kSecValueData = "value-data";
inline constexpr const char *kSecValuePersistentRef = "value-persistent-ref";
inline constexpr const char *kSecReturnData = "return-data";
inline constexpr const char *kSecReturnPersistentRef = "return-persistent-ref";

// Values of kSecClass and kSecAttrAccessible.
inline constexpr const char *kSecClassGenericPassword = "genp";
inline constexpr const char *kSecAttrAccessibleWhenUnlocked = "when-unlocked";
inline constexpr const char *kSecAttrAccessibleAfterFirstUnlock = "after-first-unlock";

// Adds an item. With kSecReturnPersistentRef (or kSecReturnData) true, `result`
// gets the new item's persistent reference (or its data).
OSStatus SecItemAdd(const SecQuery &attributes, SecValue *result);
// Replaces the data (kSecValueData, the only attribute that can change) of every
// item that `query` matches.
OSStatus SecItemUpdate(const SecQuery &query, const SecQuery &attributesToUpdate);
// Finds the first matching item. kSecValuePersistentRef in the query names one
// item; kSecReturnPersistentRef or kSecReturnData say what `result` gets.
OSStatus SecItemCopyMatching(const SecQuery &query, SecValue *result);

// A text for the status codes this keychain gives, or nothing for any other.
std::optional<std::string> SecCopyErrorMessageString(OSStatus status, void *reserved);
