// The VPN password in the keychain: one generic-password item for the whole
// program, handed to the VPN configuration as a persistent reference.

#include "main_flutter_window.h"

#include "security/sec_item.h"

// Adds the item with the account, access group, after-first-unlock accessibility and the password
// bytes, and asks back its persistent reference; a duplicate becomes an update, and every outcome
// is logged.
std::optional<PasswordReference> MainFlutterWindow::storePasswordInKeychain(const std::string &password)
{
    const std::vector<uint8_t> passwordData(password.begin(), password.end());
    const SecQuery attributes{
        {kSecClass, kSecClassGenericPassword},  {kSecAttrAccount, accountIdentifier()},
        {kSecValueData, passwordData},          {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock},
        {kSecAttrAccessGroup, keychainGroup()}, {kSecReturnPersistentRef, true},
    };
    SecValue result;
    const OSStatus status = SecItemAdd(attributes, &result);

    // An item with this account and group already exists, so its data is overwritten and its
    // reference fetched anew.
    if (status == errSecDuplicateItem) {
        sendVpnLog("Password already exists in Keychain. Attempting to update...");
        return updatePasswordInKeychain(passwordData);
    }
    if (status == errSecSuccess) {
        sendVpnLog("Password stored successfully in the Keychain.");
        // A success without reference data gives no reference, the same as a failure.
        if (const SecData *reference = result.data())
            return *reference;
        return std::nullopt;
    }
    // When the system has no message for the status, the log says "Unknown error".
    const std::string text = SecCopyErrorMessageString(status, nullptr).value_or("Unknown error");
    sendVpnLog("Error storing password in Keychain: " + std::to_string(status) + " - " + text);
    return std::nullopt;
}

// Matches by class, account and access group, the same attributes that made the add a duplicate;
// the update returns no reference, so it is fetched afterwards.
std::optional<PasswordReference>
MainFlutterWindow::updatePasswordInKeychain(const std::vector<uint8_t> &passwordData)
{
    const SecQuery query{
        {kSecClass, kSecClassGenericPassword},
        {kSecAttrAccount, accountIdentifier()},
        {kSecAttrAccessGroup, keychainGroup()},
    };
    const SecQuery attributesToUpdate{{kSecValueData, passwordData}};
    const OSStatus status = SecItemUpdate(query, attributesToUpdate);
    if (status != errSecSuccess) {
        sendVpnLog("Error updating password in Keychain: " + std::to_string(status));
        return std::nullopt;
    }
    sendVpnLog("Password updated successfully in the Keychain.");
    return fetchPasswordReference();
}

// Any status other than success, including no matching item, gives no reference.
std::optional<PasswordReference> MainFlutterWindow::fetchPasswordReference()
{
    const SecQuery query{
        {kSecClass, kSecClassGenericPassword},
        {kSecAttrAccount, accountIdentifier()},
        {kSecReturnPersistentRef, true},
        {kSecAttrAccessGroup, keychainGroup()},
    };
    SecValue result;
    const OSStatus status = SecItemCopyMatching(query, &result);
    if (status != errSecSuccess) {
        sendVpnLog("Error fetching updated item: " + std::to_string(status));
        return std::nullopt;
    }
    if (const SecData *reference = result.data())
        return *reference;
    return std::nullopt;
}
