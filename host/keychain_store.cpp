// The VPN password in the keychain.

#include "main_flutter_window.h"

std::optional<PasswordReference> MainFlutterWindow::storePasswordInKeychain(const std::string &)
{
    return std::nullopt;
}

std::optional<PasswordReference> MainFlutterWindow::updatePasswordInKeychain(const std::vector<uint8_t> &)
{
    return std::nullopt;
}

std::optional<PasswordReference> MainFlutterWindow::fetchPasswordReference()
{
    return std::nullopt;
}
