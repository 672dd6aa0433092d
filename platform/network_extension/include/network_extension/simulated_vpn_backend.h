#pragma once
// The simulated VPN service: creates no tunnel. A start goes connecting, then
// connected after a short delay; a stop goes disconnecting, then disconnected;
// a stop while nothing runs changes nothing.

#include "vpn_backend/vpn_backend.h"

#include <chrono>
#include <memory>

std::unique_ptr<VpnBackend>
makeSimulatedVpnBackend(std::chrono::milliseconds delay = std::chrono::milliseconds(400));
