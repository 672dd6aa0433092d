/*
 * Test hooks that reach into the process-wide System: error texts are set under its mutex, while
 * setStatus and setBackend go through the same paths a backend uses. reset rebuilds the fresh
 * state in a fixed order.
 */
#include "network_extension_testing/ne_testing.h"

#include "vpn_system.h"

using nevpn::System;

namespace NEVPNTesting {

void setLoadError(std::optional<std::string> localizedDescription)
{
    std::lock_guard lock(System::instance().mutex);
    System::instance().loadError = std::move(localizedDescription);
}

void setSaveError(std::optional<std::string> localizedDescription)
{
    std::lock_guard lock(System::instance().mutex);
    System::instance().saveError = std::move(localizedDescription);
}

void setStartError(std::optional<std::string> localizedDescription)
{
    std::lock_guard lock(System::instance().mutex);
    System::instance().startError = std::move(localizedDescription);
}

void setStatus(int status)
{
    System::instance().statusChanged(status);
}

void setBackend(std::unique_ptr<VpnBackend> backend)
{
    System::instance().installBackend(backend ? std::move(backend) : nevpn::makeDefaultVpnBackend());
}

void reset()
{
    System &system = System::instance();
    system.installBackend(nevpn::makeDefaultVpnBackend());
    // Drains the notifications that the replaced backend may have posted while winding down, so
    // none of them arrives after the reset.
    system.queue.waitUntilIdle();
    {
        std::lock_guard lock(system.mutex);
        system.protocol = nullptr;
        system.enabled = false;
        system.saved.reset();
        system.loadError.reset();
        system.saveError.reset();
        system.startError.reset();
    }
    // Set last, so a final status reported by the old backend does not outlive the reset.
    system.status = NEVPNStatusInvalid;
}

void waitUntilIdle()
{
    System::instance().queue.waitUntilIdle();
}

}  // namespace NEVPNTesting
