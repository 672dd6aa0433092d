#pragma once
// The VPN configuration of this program in the system's VPN preferences, and
// the connection that runs it. One per process.

#include "network_extension/ne_vpn_connection.h"
#include "network_extension/ne_vpn_error.h"
#include "network_extension/ne_vpn_protocol.h"

#include <functional>
#include <memory>
#include <optional>

namespace nevpn {
struct System;
}

class NEVPNManager {
public:
    static NEVPNManager *sharedManager();

    // Run on a worker thread of the VPN system, never inside the call.
    using CompletionHandler = std::function<void(const std::optional<NEVPNError> &error)>;

    // Replaces the configuration in memory with the saved one (none when nothing
    // is saved). A file that cannot be read gives an error and is left alone.
    void loadFromPreferencesWithCompletionHandler(CompletionHandler completion);
    // Saves the configuration in memory as it is at the time of the call.
    void saveToPreferencesWithCompletionHandler(CompletionHandler completion);

    std::shared_ptr<NEVPNProtocolIKEv2> protocolConfiguration() const;
    void setProtocolConfiguration(std::shared_ptr<NEVPNProtocolIKEv2> protocol);
    bool isEnabled() const;
    void setEnabled(bool enabled);

    NEVPNConnection *connection() const;

    explicit NEVPNManager(nevpn::System *system)
        : system_(system)
    {
    }
    NEVPNManager(const NEVPNManager &) = delete;
    NEVPNManager &operator=(const NEVPNManager &) = delete;

private:
    nevpn::System *system_;
};
