// Which backend runs the tunnel is a build setting (BF_VPN_BACKEND).

#include "vpn_system.h"

#ifdef BF_VPN_BACKEND_STRONGSWAN
#include "vici/strongswan_backend.h"
#else
#include "network_extension/simulated_vpn_backend.h"

#include <cstdio>
#endif

namespace nevpn {

#ifdef BF_VPN_BACKEND_STRONGSWAN

std::unique_ptr<VpnBackend> makeDefaultVpnBackend()
{
    return makeStrongSwanBackend();
}

#else

namespace {
// Said once, when the program starts, so nobody mistakes the demo for a tunnel.
const bool announced = [] {
    std::fputs("The VPN service is simulated: no tunnel is created.\n", stdout);
    std::fflush(stdout);
    return true;
}();
}  // namespace

std::unique_ptr<VpnBackend> makeDefaultVpnBackend()
{
    (void)announced;
    return makeSimulatedVpnBackend();
}

#endif

}  // namespace nevpn
