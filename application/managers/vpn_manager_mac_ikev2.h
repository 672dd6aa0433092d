#pragma once
// The VPN manager over the host's channels: "startVpn" and "stopVpn" on the
// service channel, status words and log lines on the two event channels, all
// on the running engine's messenger. Holds nothing; every call stands alone.

#include "codec/encodable_value.h"
#include "contracts/ikev2_channels.h"
#include "managers/vpn_manager.h"

class VPNManagerMacIkev2 : public VPNManager {
public:
    static constexpr const char *kMethodChannel = ikev2::kServiceChannel;
    static constexpr const char *kStatusChannel = ikev2::kStatusChannel;
    static constexpr const char *kLogChannel = ikev2::kLogChannel;

    // Reads the saved credentials anew and sends "server", "username" and
    // "password", in that order.
    QCoro::Task<> startVPN(std::shared_ptr<const VpnServer> server) override;
    QCoro::Task<> stopVPN() override;
    Stream<VpnStatus> getVPNStatus() override;
    Stream<QString> getVPNLog() override;

private:
    // The value whose name equals the event exactly; unknown for anything else.
    static VpnStatus _parseVpnStatus(const EncodableValue &event);
};
