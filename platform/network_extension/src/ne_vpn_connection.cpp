#include "network_extension/ne_vpn_connection.h"

#include "appkit/dispatch.h"
#include "security/sec_item.h"
#include "vpn_system.h"

#include <algorithm>

namespace {

bool refuse(NEVPNError *error, NEVPNErrorCode code, std::string description)
{
    if (error)
        *error = NEVPNError(code, std::move(description));
    return false;
}

// Overwrites the password's bytes before the memory is given back.
void wipe(std::string &secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

NEVPNStatus NEVPNConnection::status() const
{
    return NEVPNStatus(system_->status.load());
}

bool NEVPNConnection::isStopping() const
{
    return system_->stopping.load();
}

bool NEVPNConnection::startVPNTunnelAndReturnError(NEVPNError *error)
{
    system_->stopping = false;
    std::optional<nevpn::SavedConfiguration> saved;
    std::optional<std::string> injected;
    {
        std::lock_guard lock(system_->mutex);
        saved = system_->saved;
        injected = system_->startError;
    }
    if (injected)
        return refuse(error, NEVPNErrorConnectionFailed, *injected);
    if (!saved || !saved->protocol)
        return refuse(error, NEVPNErrorConfigurationInvalid, "No VPN configuration has been saved.");
    if (!saved->enabled)
        return refuse(error, NEVPNErrorConfigurationDisabled, "The saved VPN configuration is disabled.");
    const NEVPNProtocolIKEv2 &protocol = *saved->protocol;
    if (protocol.serverAddress.empty())
        return refuse(error, NEVPNErrorConfigurationInvalid,
                      "The saved VPN configuration has no server address.");
    if (!protocol.passwordReference)
        return refuse(error, NEVPNErrorConfigurationInvalid,
                      "The saved VPN configuration has no password reference.");

    SecValue password;
    OSStatus status = SecItemCopyMatching(
        {{kSecValuePersistentRef, *protocol.passwordReference}, {kSecReturnData, true}}, &password);
    if (status != errSecSuccess || !password.data())
        return refuse(error, NEVPNErrorConfigurationInvalid,
                      "The VPN password could not be read from the keychain (status " +
                          std::to_string(status) + ").");

    VpnTunnelConfiguration tunnel;
    tunnel.serverAddress = protocol.serverAddress;
    tunnel.remoteIdentifier = protocol.remoteIdentifier;
    tunnel.username = protocol.username;
    tunnel.password.assign(password.data()->begin(), password.data()->end());
    tunnel.useExtendedAuthentication = protocol.useExtendedAuthentication;
    tunnel.disconnectOnSleep = protocol.disconnectOnSleep;
    password = SecValue();

    const std::optional<std::string> refused = system_->currentBackend()->start(tunnel);
    wipe(tunnel.password);
    if (refused)
        return refuse(error, NEVPNErrorConnectionFailed, *refused);
    return true;
}

void NEVPNConnection::stopVPNTunnel()
{
    // Set first: the backend may report the end before stop() returns.
    system_->stopping = true;
    if (system_->currentBackend()->stop())
        return;  // the backend reports the way down
    system_->stopping = false;
    // Nothing runs: the current status is reported all the same, so a caller
    // that announced a stop learns where it ended. By way of the main queue,
    // so that it comes after what a caller on the main thread sends next.
    nevpn::System *system = system_;
    dispatch_async_main([system] { system->postStatusNotification(); });
}
