#include "vpn_system.h"

#include "appkit/notification_center.h"

namespace nevpn {

System &System::instance()
{
    // Never destroyed: completions and notifications may still run while the process ends.
    static System *system = new System;
    return *system;
}

System::System()
{
    installBackend(makeDefaultVpnBackend());
}

void System::installBackend(std::unique_ptr<VpnBackend> newBackend)
{
    newBackend->statusChanged = [this](NEVPNStatus newStatus) { statusChanged(newStatus); };
    newBackend->open();
    std::shared_ptr<VpnBackend> old;
    {
        std::lock_guard lock(backendMutex);
        old = std::exchange(backend, std::move(newBackend));
    }
    stopping = false;
    // Destroyed outside the lock (or by a start still using it): a backend may
    // report a last status while it winds down.
    old.reset();
}

std::shared_ptr<VpnBackend> System::currentBackend()
{
    std::lock_guard lock(backendMutex);
    return backend;
}

void System::statusChanged(int newStatus)
{
    status = newStatus;
    if (newStatus == NEVPNStatusDisconnected || newStatus == NEVPNStatusInvalid)
        stopping = false;
    postStatusNotification();
}

void System::postStatusNotification()
{
    // Through the queue, so a notification never overtakes a completion that
    // was running when the status changed.
    queue.post([this] {
        NSNotificationCenter::defaultCenter()->postNotificationName(NEVPNStatusDidChangeNotification,
                                                                    &connection);
    });
}

void System::noteConfigurationKnown()
{
    int expected = NEVPNStatusInvalid;
    status.compare_exchange_strong(expected, NEVPNStatusDisconnected);
}

}  // namespace nevpn
