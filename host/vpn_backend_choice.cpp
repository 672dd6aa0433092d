/*
 * Picks the backend when the program is built, by BF_VPN_BACKEND_STRONGSWAN; without it the
 * simulated service is installed, and a line saying so is printed.
 */
#include "vpn_backend_choice.h"

#include "async/print.h"
#include "network_extension/install_vpn_backend.h"

#ifdef BF_VPN_BACKEND_STRONGSWAN
#include "vici/strongswan_backend.h"
#else
#include "network_extension/simulated_vpn_backend.h"
#endif

void installChosenVpnBackend()
{
#ifdef BF_VPN_BACKEND_STRONGSWAN
    installVpnBackend([] { return makeStrongSwanBackend(); });
#else
    installVpnBackend([] { return makeSimulatedVpnBackend(); });
    print("The VPN service is simulated: no tunnel is created.");
#endif
}
