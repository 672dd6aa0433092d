#pragma once
// The state of the VPN connection as the application knows it. Each value's
// name is the word the host sends for it on the status channel.

#include <string>

enum class VpnStatus {
    connected,
    disconnected,
    connecting,
    disconnecting,
    reasserting,
    invalid,
    error,
    unknown
};

// The bare name: "connected", "disconnected", ...
inline const char *vpnStatusName(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connected:
        return "connected";
    case VpnStatus::disconnected:
        return "disconnected";
    case VpnStatus::connecting:
        return "connecting";
    case VpnStatus::disconnecting:
        return "disconnecting";
    case VpnStatus::reasserting:
        return "reasserting";
    case VpnStatus::invalid:
        return "invalid";
    case VpnStatus::error:
        return "error";
    case VpnStatus::unknown:
        return "unknown";
    }
    return "unknown";
}

// The text form: "VpnStatus." followed by the name.
inline std::string toString(VpnStatus status)
{
    return std::string("VpnStatus.") + vpnStatusName(status);
}
