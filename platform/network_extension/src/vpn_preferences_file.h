#pragma once
// The saved VPN preferences: one JSON file under $XDG_CONFIG_HOME/brightfern/,
// written atomically. It holds the configuration and the password's keychain
// reference, never the password.

#include "network_extension/ne_vpn_error.h"
#include "network_extension/ne_vpn_protocol.h"

#include <QString>

#include <optional>
#include <variant>

namespace nevpn {

struct SavedConfiguration {
    std::optional<NEVPNProtocolIKEv2> protocol;
    bool enabled = false;
};

QString vpnPreferencesPath();

// Nothing saved yet gives an empty configuration. A file whose content cannot
// be used is set aside (renamed, never deleted) and gives an empty
// configuration too; a file that cannot be read gives an error and stays.
std::variant<SavedConfiguration, NEVPNError> readVpnPreferences();
std::optional<NEVPNError> writeVpnPreferences(const SavedConfiguration &configuration);

}  // namespace nevpn
