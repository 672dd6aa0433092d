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

// Nothing saved yet gives an empty configuration. An unreadable or malformed
// file gives an error, and the file stays as it is.
std::variant<SavedConfiguration, NEVPNError> readVpnPreferences();
std::optional<NEVPNError> writeVpnPreferences(const SavedConfiguration &configuration);

}  // namespace nevpn
