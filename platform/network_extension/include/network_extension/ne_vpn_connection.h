#pragma once
// The tunnel of the saved VPN configuration: start, stop and its status. Every
// status change is posted as NEVPNStatusDidChangeNotification, on a worker thread.

#include "network_extension/ne_vpn_error.h"
#include "vpn_backend/vpn_backend.h"

inline constexpr const char *NEVPNStatusDidChangeNotification = "NEVPNStatusDidChangeNotification";

namespace nevpn {
struct System;
}

class NEVPNConnection {
public:
    // Any thread. Values outside 0 to 5 can only come from the test interface.
    NEVPNStatus status() const;

    // Starts the tunnel of the saved, enabled configuration, with the password
    // read from the keychain through its persistent reference. On refusal gives
    // false and, when `error` is given, the reason. Blocks on the keychain: call
    // it off the main thread.
    bool startVPNTunnelAndReturnError(NEVPNError *error = nullptr);
    // Asks the tunnel to go down; gives nothing back and never waits for the
    // tunnel's service. When nothing runs, the status notification follows
    // all the same, with the current status.
    void stopVPNTunnel();
    // Whether a stop asked of the tunnel is still on its way: it has not yet
    // reported disconnected (or invalid), and no start came since. Any thread.
    bool isStopping() const;

    explicit NEVPNConnection(nevpn::System *system)
        : system_(system)
    {
    }
    NEVPNConnection(const NEVPNConnection &) = delete;
    NEVPNConnection &operator=(const NEVPNConnection &) = delete;

private:
    nevpn::System *system_;
};
