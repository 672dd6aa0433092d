/*
 * Drives the VPN through the host's channels. startVPN checks the saved credentials and then sends
 * the server's main domain with them. Both start and stop turn any channel failure into a plain
 * Exception whose text starts with "Failed to start VPN" or "Failed to stop VPN". The two getters
 * map events from the status and log channels into typed streams.
 */
#include "managers/vpn_manager_mac_ikev2.h"

#include "async/exception.h"
#include "async/print.h"
#include "engine/application_channels.h"
#include "services/preferences_manager.h"

#include <array>
#include <utility>

QCoro::Task<> VPNManagerMacIkev2::startVPN(std::shared_ptr<const VpnServer> server)
{
    // Outside the failure handling below: a failed read reaches the caller as it is.
    const SavedCredentials credentials = co_await PreferencesManager().getCredentials();
    const std::optional<QString> &username = credentials.username;
    const std::optional<QString> &password = credentials.password;
    // An empty username or password counts as missing, the same as an absent one, so no request is
    // sent without both.
    if (!username || username->isEmpty() || !password || password->isEmpty()) {
        const std::string message = "Failed to start VPN: Missing username or password";
        print(message);
        throw Exception(message);
    }

    try {
        const EncodableMap arguments{
            {ikev2::kServerArgument, server->mainDomain().toStdString()},
            {ikev2::kUsernameArgument, username->toStdString()},
            {ikev2::kPasswordArgument, password->toStdString()},
        };
        // Any answer that is not an error will do; the host says "connecting".
        co_await MethodChannel(kMethodChannel).invokeMethod(ikev2::kStartVpn, arguments);
    } catch (...) {
        // Whatever the channel threw keeps its text after the fixed prefix, so callers see one
        // exception type for every channel failure.
        const std::string message = "Failed to start VPN: " + errorText(std::current_exception());
        print(message);
        throw Exception(message);
    }
}

QCoro::Task<> VPNManagerMacIkev2::stopVPN()
{
    try {
        // This call takes no arguments.
        co_await MethodChannel(kMethodChannel).invokeMethod(ikev2::kStopVpn);
    } catch (...) {
        // Unlike a start failure, this one is not printed before it is thrown.
        throw Exception("Failed to stop VPN: " + errorText(std::current_exception()));
    }
}

Stream<VpnStatus> VPNManagerMacIkev2::getVPNStatus()
{
    // Each event is printed before it is parsed, so words that map to unknown still appear in the
    // log.
    return EventChannel(kStatusChannel).receiveBroadcastStream().map([](const EncodableValue &event) {
        print("Received VPN status: " + event.toString());
        return _parseVpnStatus(event);
    });
}

Stream<QString> VPNManagerMacIkev2::getVPNLog()
{
    return EventChannel(kLogChannel).receiveBroadcastStream().map([](const EncodableValue &event) {
        const std::string line = event.toString();
        print("Received VPN log: " + line);
        return QString::fromStdString(line);
    });
}

VpnStatus VPNManagerMacIkev2::_parseVpnStatus(const EncodableValue &event)
{
    static constexpr std::array<std::pair<const char *, VpnStatus>, 7> words{{
        {ikev2::kConnected, VpnStatus::connected},
        {ikev2::kDisconnected, VpnStatus::disconnected},
        {ikev2::kConnecting, VpnStatus::connecting},
        {ikev2::kDisconnecting, VpnStatus::disconnecting},
        {ikev2::kReasserting, VpnStatus::reasserting},
        {ikev2::kInvalid, VpnStatus::invalid},
        {ikev2::kError, VpnStatus::error},
    }};
    // A non-text event, such as a number or a map, gives unknown without any comparison.
    const auto *word = event.getIf<std::string>();
    if (!word)
        return VpnStatus::unknown;
    // The comparison is exact. For example, "connected" gives connected, but "Connected" or
    // "connected " gives unknown.
    for (const auto &[name, status] : words) {
        if (*word == name)
            return status;
    }
    return VpnStatus::unknown;
}
