// The VPN service channel's handler and tunnel control: one IKEv2 configuration
// in the system's VPN preferences, the password in the keychain, start and stop.

#include "main_flutter_window.h"

#include "contracts/ikev2_channels.h"
#include "network_extension/ne_vpn_manager.h"

#include <algorithm>
#include <memory>

namespace {

// What one start carries from the load to the save completion.
struct StartRequest {
    // Weak, because the load and save completions may run after the window has begun to go; each
    // use locks it anew, and a gone window only skips that log or status.
    WeakMainFlutterWindow window;
    // Answered once on each path through applyIkev2Configuration and startTunnelAfterSave: load
    // error, keychain failure, save error, start failure or success.
    FlutterResult result;
    std::string server;
    std::string username;
    // Held only until the keychain store or a load error, where forgetPassword wipes it.
    std::string password;
    // Fetched once in connectVpn, so the load, the configuration and the save all act on one
    // manager.
    NEVPNManager *manager = nullptr;
};

// A map whose keys and values are all texts, holding the three keys.
bool readStartArguments(const EncodableValue &arguments, std::string *server, std::string *username,
                        std::string *password)
{
    const auto *map = arguments.getIf<EncodableMap>();
    if (!map)
        return false;
    // Any key or value that is not text rejects the whole map, even one outside the three keys;
    // extra text keys are accepted.
    for (const auto &[key, value] : *map) {
        if (!key.is<std::string>() || !value.is<std::string>())
            return false;
    }
    const EncodableValue *serverValue = map->find(std::string(ikev2::kServerArgument));
    const EncodableValue *usernameValue = map->find(std::string(ikev2::kUsernameArgument));
    const EncodableValue *passwordValue = map->find(std::string(ikev2::kPasswordArgument));
    if (!serverValue || !usernameValue || !passwordValue)
        return false;
    *server = serverValue->as<std::string>();
    *username = usernameValue->as<std::string>();
    *password = passwordValue->as<std::string>();
    return true;
}

// Zeroes the characters before clearing, so the buffer the string keeps no longer holds the text.
void forgetPassword(std::string &password)
{
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
}

void startTunnelAfterSave(const std::shared_ptr<StartRequest> &request,
                          const std::optional<NEVPNError> &error)
{
    if (error) {
        const std::string &description = error->localizedDescription();
        if (auto window = request->window.lock())
            window->sendVpnLog("Error saving preferences: " + description);
        request->result(FlutterError{"VPN_ERROR", "Error saving preferences", EncodableValue(description)});
        return;
    }

    NEVPNError startError(NEVPNErrorConfigurationUnknown, std::string());
    if (request->manager->connection()->startVPNTunnelAndReturnError(&startError)) {
        if (auto window = request->window.lock())
            window->sendVpnStatus(ikev2::kConnecting);
        request->result(EncodableValue(ikev2::kConnecting));
        return;
    }
    const std::string &description = startError.localizedDescription();
    if (auto window = request->window.lock())
        window->sendVpnLog("Failed to start VPN: " + description);
    // Locked again for the status: the window may go between the two sends, and then only the
    // status is skipped.
    if (auto window = request->window.lock())
        window->sendVpnStatus(ikev2::kError);
    request->result(FlutterError{"VPN_ERROR", "Failed to start VPN", EncodableValue(description)});
}

void applyIkev2Configuration(const std::shared_ptr<StartRequest> &request,
                             const std::optional<NEVPNError> &error)
{
    if (error) {
        const std::string &description = error->localizedDescription();
        if (auto window = request->window.lock())
            window->sendVpnLog("Error loading preferences: " + description);
        request->result(FlutterError{"VPN_ERROR", "Error loading preferences", EncodableValue(description)});
        // After a failed load the password is not needed, so it is wiped before returning.
        forgetPassword(request->password);
        return;
    }

    auto protocol = std::make_shared<NEVPNProtocolIKEv2>();
    protocol->serverAddress = request->server;
    // The server text is both the address dialled and the identity expected from the server.
    protocol->remoteIdentifier = request->server;
    // No certificate or shared secret: the user signs in with the username and the keychain
    // password, through the extended authentication switched on below.
    protocol->authenticationMethod = NEVPNIKEAuthenticationMethodNone;
    protocol->username = request->username;

    std::optional<PasswordReference> reference;
    // With the window gone, reference stays empty and the call fails as a keychain failure; either
    // way the password is wiped right after.
    if (auto window = request->window.lock())
        reference = window->storePasswordInKeychain(request->password);
    forgetPassword(request->password);
    if (!reference) {
        if (auto window = request->window.lock())
            window->sendVpnLog("Failed to store password in Keychain.");
        request->result(FlutterError{"VPN_ERROR", "Failed to store password in Keychain", EncodableValue()});
        return;
    }

    protocol->passwordReference = std::move(reference);
    protocol->useExtendedAuthentication = true;
    // The tunnel is kept while the machine sleeps.
    protocol->disconnectOnSleep = false;
    request->manager->setProtocolConfiguration(protocol);
    request->manager->setEnabled(true);
    // The start waits for this completion, so the tunnel is started only once the new
    // configuration has been saved.
    request->manager->saveToPreferencesWithCompletionHandler(
        [request](const std::optional<NEVPNError> &saveError) { startTunnelAfterSave(request, saveError); });
}

}  // namespace

void handleMethodCall(const QPointer<MainFlutterWindow> &window, const FlutterMethodCall &call,
                      FlutterResult result)
{
    if (call.method == ikev2::kStartVpn) {
        std::string server, username, password;
        // Arguments are checked before the window, so a malformed call is answered even while the
        // window is going.
        if (!readStartArguments(call.arguments, &server, &username, &password)) {
            result(FlutterError{"INVALID_ARGUMENTS", "Invalid arguments for startVpn", EncodableValue()});
            return;
        }
        if (!window)
            return;  // the window is going: the call stays unanswered
        window->connectVpn(server, username, password, std::move(result));
        // connectVpn has copied the password into its request, so this copy is wiped at once.
        forgetPassword(password);
    } else if (call.method == ikev2::kStopVpn) {
        if (!window)
            return;
        window->disconnectVpn(std::move(result));
    } else {
        result(FlutterMethodNotImplemented);
    }
}

// Returns once the load is asked for; the shared request, captured by each completion, lives until
// the last of them has run and answered.
void MainFlutterWindow::connectVpn(const std::string &server, const std::string &username,
                                   const std::string &password, FlutterResult result)
{
    auto request = std::make_shared<StartRequest>();
    request->window = weakSelf();
    request->result = std::move(result);
    request->server = server;
    request->username = username;
    request->password = password;
    request->manager = NEVPNManager::sharedManager();
    request->manager->loadFromPreferencesWithCompletionHandler(
        [request](const std::optional<NEVPNError> &error) { applyIkev2Configuration(request, error); });
}

// Asks for the stop and answers Disconnecting at once, whatever the tunnel's status was.
void MainFlutterWindow::disconnectVpn(FlutterResult result)
{
    NEVPNManager::sharedManager()->connection()->stopVPNTunnel();
    sendVpnStatus(ikev2::kDisconnecting);
    sendVpnLog("VPN disconnecting.");
    result(EncodableValue(ikev2::kDisconnecting));
}
