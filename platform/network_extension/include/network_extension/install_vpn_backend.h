#pragma once
// Which backend runs the VPN connection's tunnel. The program installs the one
// it was built with at start-up; until a backend is installed, the simulated
// VPN service runs (so a test of the VPN system needs no installing).

#include "vpn_backend/vpn_backend.h"

#include <functional>
#include <memory>

using VpnBackendFactory = std::function<std::unique_ptr<VpnBackend>()>;

// From now on the connection's tunnel runs on a backend made by `factory`, the
// first one made at once. An empty factory brings back the simulated service.
void installVpnBackend(VpnBackendFactory factory);
