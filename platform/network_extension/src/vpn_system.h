#pragma once
// The state behind the shared manager and its connection: the configuration in
// memory, the saved one, the status, the backend and the worker queue.

#include "network_extension/ne_vpn_connection.h"
#include "network_extension/ne_vpn_manager.h"
#include "vpn_preferences_file.h"
#include "worker_queue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace nevpn {

struct System {
    static System &instance();

    System();

    // Called by the backend from any thread.
    void statusChanged(int status);
    void postStatusNotification();
    // A configuration that was loaded or saved makes an invalid connection usable.
    void noteConfigurationKnown();
    void installBackend(std::unique_ptr<VpnBackend> backend);

    mutable std::mutex mutex;  // guards everything below up to the backend
    std::shared_ptr<NEVPNProtocolIKEv2> protocol;
    bool enabled = false;
    std::optional<SavedConfiguration> saved;  // as last loaded or saved
    std::optional<std::string> loadError, saveError, startError;

    std::atomic<int> status{NEVPNStatusInvalid};
    // A stop was asked and the tunnel has not reported its end yet.
    std::atomic<bool> stopping{false};

    // Held only to take or swap the pointer, never across a start or a stop:
    // a start may wait for the service while the main thread stops.
    std::mutex backendMutex;
    std::shared_ptr<VpnBackend> backend;
    std::shared_ptr<VpnBackend> currentBackend();

    WorkerQueue queue;
    NEVPNManager manager{this};
    NEVPNConnection connection{this};
};

// A backend of the kind the program installed (installVpnBackend); the simulated
// VPN service when it installed none.
std::unique_ptr<VpnBackend> makeDefaultVpnBackend();

}  // namespace nevpn
