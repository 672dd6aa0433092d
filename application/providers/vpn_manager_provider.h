#pragma once
// The VPN connection as the screens see it: the current status and the running
// log, held by VPNManagerNotifier, which follows the VPN manager's two streams
// and carries out the user's start and stop requests.

#include "managers/vpn_manager.h"
#include "managers/vpn_status.h"
#include "models/VpnServer.h"
#include "models/log_text.h"
#include "toolkit/async.h"
#include "toolkit/provider.h"
#include "toolkit/state_notifier.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

struct VpnManagerState {
    VpnStatus vpnStatus = VpnStatus::disconnected;
    // Every line is appended after a line break; it never shrinks. The values
    // of one log share its text, so a new line costs the line.
    LogText vpnLog;

    struct Changes {
        std::optional<LogText> vpnLog;
        std::optional<VpnStatus> vpnStatus;
    };

    // Status disconnected, empty log.
    static VpnManagerState initial() { return {}; }
    // An absent field keeps the current value: state.copyWith({.vpnStatus = s}).
    VpnManagerState copyWith(Changes changes) const;
};

class VPNManagerNotifier : public StateNotifier<VpnManagerState> {
public:
    // Listens to the manager's status stream, then to its log stream, for good.
    explicit VPNManagerNotifier(std::shared_ptr<VPNManager> vpnManager);
    ~VPNManagerNotifier() override;

    // Never fail: a failed start sets disconnected and logs the error; a failed
    // stop sets error.
    QCoro::Task<> startVPN(std::shared_ptr<const VpnServer> server);
    QCoro::Task<> stopVPN();

    const std::shared_ptr<VPNManager> vpnManager;

private:
    void _listenToVPNStatus();
    void _listenToVPNLog();

    // Lets a method that waits see whether the notifier is still there.
    Lifetime lifetime_;
};

// Created on first read, never disposed automatically; a new notifier on a new
// VPNManagerMacIkev2.
extern const StateNotifierProvider<VPNManagerNotifier, VpnManagerState> vpnManagerProvider;
