#pragma once
// An IKEv2 configuration as the VPN system keeps it. The password is never part
// of it: only a persistent reference to the keychain item that holds it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum NEVPNIKEAuthenticationMethod : int {
    NEVPNIKEAuthenticationMethodNone = 0,
    NEVPNIKEAuthenticationMethodCertificate = 1,
    NEVPNIKEAuthenticationMethodSharedSecret = 2,
};

class NEVPNProtocolIKEv2 {
public:
    std::string serverAddress;
    std::string remoteIdentifier;
    NEVPNIKEAuthenticationMethod authenticationMethod = NEVPNIKEAuthenticationMethodNone;
    std::string username;
    std::optional<std::vector<uint8_t>> passwordReference;
    bool useExtendedAuthentication = false;
    bool disconnectOnSleep = false;

    bool operator==(const NEVPNProtocolIKEv2 &) const = default;
};
