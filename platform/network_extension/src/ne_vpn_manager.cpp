/*
 * Implements the manager over the shared nevpn::System. The configuration in memory (protocol and
 * enabled flag) lives in the system under its mutex, and the setters change only that. Load and
 * save run as tasks on the system's queue and move a configuration between memory, the preferences
 * file and system->saved, which the connection's start reads. Each completion gets the error, or
 * none on success.
 */
#include "network_extension/ne_vpn_manager.h"

#include "vpn_system.h"

using nevpn::System;

NEVPNManager *NEVPNManager::sharedManager()
{
    return &System::instance().manager;
}

void NEVPNManager::loadFromPreferencesWithCompletionHandler(CompletionHandler completion)
{
    System *system = system_;
    // An injected load error is checked first and stands in for reading the file.
    system->queue.post([system, completion = std::move(completion)] {
        std::optional<NEVPNError> error;
        std::optional<std::string> injected;
        {
            std::lock_guard lock(system->mutex);
            injected = system->loadError;
        }
        if (injected) {
            error = NEVPNError(NEVPNErrorConfigurationReadWriteFailed, *injected);
        } else {
            auto read = nevpn::readVpnPreferences();
            if (auto *failure = std::get_if<NEVPNError>(&read)) {
                error = *failure;
            } else {
                const auto &saved = std::get<nevpn::SavedConfiguration>(read);
                std::lock_guard lock(system->mutex);
                // Memory gets its own copy of the protocol, so edits through protocolConfiguration
                // do not change system->saved.
                system->protocol =
                    saved.protocol ? std::make_shared<NEVPNProtocolIKEv2>(*saved.protocol) : nullptr;
                system->enabled = saved.enabled;
                // Memory and saved are replaced under one lock; with nothing on disk, the protocol
                // becomes null.
                system->saved = saved;
                if (saved.protocol)
                    system->noteConfigurationKnown();
            }
        }
        if (completion)
            completion(error);
    });
}

void NEVPNManager::saveToPreferencesWithCompletionHandler(CompletionHandler completion)
{
    // The snapshot is taken under the lock at call time, so edits made after the call do not reach
    // this save.
    nevpn::SavedConfiguration snapshot;
    {
        std::lock_guard lock(system_->mutex);
        if (system_->protocol)
            snapshot.protocol = *system_->protocol;
        snapshot.enabled = system_->enabled;
    }
    System *system = system_;
    system->queue.post([system, snapshot, completion = std::move(completion)] {
        std::optional<NEVPNError> error;
        std::optional<std::string> injected;
        {
            std::lock_guard lock(system->mutex);
            injected = system->saveError;
        }
        if (injected)
            error = NEVPNError(NEVPNErrorConfigurationReadWriteFailed, *injected);
        else if (!snapshot.protocol)
            error = NEVPNError(NEVPNErrorConfigurationInvalid, "The VPN configuration has no protocol.");
        else
            error = nevpn::writeVpnPreferences(snapshot);
        if (!error) {
            std::lock_guard lock(system->mutex);
            // saved changes only after the write succeeded or was skipped as already on disk.
            system->saved = snapshot;
            system->noteConfigurationKnown();
        }
        if (completion)
            completion(error);
    });
}

// Hands out the shared object itself, so changes made through it reach memory and a later save
// without setProtocolConfiguration.
std::shared_ptr<NEVPNProtocolIKEv2> NEVPNManager::protocolConfiguration() const
{
    std::lock_guard lock(system_->mutex);
    return system_->protocol;
}

void NEVPNManager::setProtocolConfiguration(std::shared_ptr<NEVPNProtocolIKEv2> protocol)
{
    std::lock_guard lock(system_->mutex);
    system_->protocol = std::move(protocol);
}

bool NEVPNManager::isEnabled() const
{
    std::lock_guard lock(system_->mutex);
    return system_->enabled;
}

void NEVPNManager::setEnabled(bool enabled)
{
    std::lock_guard lock(system_->mutex);
    system_->enabled = enabled;
}

NEVPNConnection *NEVPNManager::connection() const
{
    // Every call gives the same connection, owned by the system.
    return &system_->connection;
}
