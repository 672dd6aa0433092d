/*
 * Keeps the factory that installVpnBackend sets, behind a mutex, and builds the system's backend
 * from it, or the simulated one when the factory is empty.
 */
#include "network_extension/install_vpn_backend.h"

#include "network_extension/simulated_vpn_backend.h"
#include "vpn_system.h"

#include <mutex>

namespace nevpn {

namespace {

std::mutex factoryMutex;
VpnBackendFactory &installedFactory()
{
    static VpnBackendFactory factory;
    return factory;
}

}  // namespace

std::unique_ptr<VpnBackend> makeDefaultVpnBackend()
{
    VpnBackendFactory factory;
    {
        std::lock_guard lock(factoryMutex);
        factory = installedFactory();
    }
    // The factory was copied out above, so it runs without the lock held.
    return factory ? factory() : makeSimulatedVpnBackend();
}

}  // namespace nevpn

void installVpnBackend(VpnBackendFactory factory)
{
    {
        std::lock_guard lock(nevpn::factoryMutex);
        nevpn::installedFactory() = std::move(factory);
    }
    nevpn::System::instance().installBackend(nevpn::makeDefaultVpnBackend());
}
