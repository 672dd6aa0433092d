#pragma once
// The strongSwan backend of the VPN connection: brings a real IKEv2 tunnel up
// and down through charon's VICI socket, and turns charon's events into
// NEVPNStatus changes.

#include "vpn_backend/vpn_backend.h"

#include <memory>
#include <string>
#include <vector>

struct StrongSwanSettings {
    // charon's VICI control socket.
    std::string socketPath;
    // The system's CA bundle (PEM); VPN servers are authenticated against it.
    // Skipped when the file does not exist.
    std::string systemCaBundle;
    // Further CA certificates (PEM or DER) trusted for VPN servers; each must
    // be readable, or every start is refused.
    std::vector<std::string> extraCaFiles;
    // The name of our connection, its child and its credential in charon.
    std::string connectionName = "brightfern";
};

// The settings the build chose: BF_CHARON_VICI_SOCKET, BF_VPN_SYSTEM_CA_BUNDLE
// and BF_VPN_EXTRA_CA_FILE.
StrongSwanSettings defaultStrongSwanSettings();

std::unique_ptr<VpnBackend> makeStrongSwanBackend(StrongSwanSettings settings = defaultStrongSwanSettings());
