#pragma once
// The application's interface for controlling the VPN: start a tunnel to a
// server, stop it, and follow it through a stream of status values and a
// stream of log lines.

#include "async/stream.h"
#include "managers/vpn_status.h"
#include "models/VpnServer.h"

#include <QCoroTask>
#include <QString>

#include <memory>

class VPNManager {
public:
    virtual ~VPNManager() = default;

    // Fail with a plain Exception.
    virtual QCoro::Task<> startVPN(std::shared_ptr<const VpnServer> server) = 0;
    virtual QCoro::Task<> stopVPN() = 0;

    // Listen to the status stream before the log stream: the host pairs its
    // two event channels by the order in which they are listened to.
    virtual Stream<VpnStatus> getVPNStatus() = 0;
    virtual Stream<QString> getVPNLog() = 0;
};
