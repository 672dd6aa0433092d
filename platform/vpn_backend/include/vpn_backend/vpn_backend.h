#pragma once
// What runs the tunnel behind NEVPNConnection: the simulated VPN service, or
// strongSwan's charon. The connection resolves the password from the keychain
// and hands it over in memory only. A target of its own (bf_vpn_backend), so the
// VPN system and each backend depend on it and not on each other.

#include <functional>
#include <optional>
#include <string>

enum NEVPNStatus : int {
    NEVPNStatusInvalid = 0,
    NEVPNStatusDisconnected = 1,
    NEVPNStatusConnecting = 2,
    NEVPNStatusConnected = 3,
    NEVPNStatusReasserting = 4,
    NEVPNStatusDisconnecting = 5,
};

struct VpnTunnelConfiguration {
    std::string serverAddress;
    std::string remoteIdentifier;
    std::string username;
    std::string password;  // never logged, never written
    bool useExtendedAuthentication = true;
    bool disconnectOnSleep = false;
};

class VpnBackend {
public:
    virtual ~VpnBackend() = default;

    // Starts bringing the tunnel up. Gives a localized description when the
    // start is refused at once; status changes follow through the callback.
    virtual std::optional<std::string> start(const VpnTunnelConfiguration &configuration) = 0;
    // Asks the tunnel to go down. Gives false when nothing runs: no status
    // change follows then, and the connection reports the current status.
    // Never waits for the service: it is called on the main thread.
    virtual bool stop() = 0;

    // Called once statusChanged is set: from then on the backend may report
    // on its own (the strongSwan backend looks for a tunnel to adopt).
    virtual void open() {}

    // Set by the connection before open() and the first start. The backend
    // calls it from any thread, once per status change.
    std::function<void(NEVPNStatus)> statusChanged;
};
