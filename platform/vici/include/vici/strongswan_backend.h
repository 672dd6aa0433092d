#pragma once
// The strongSwan backend of the VPN connection: brings a real IKEv2 tunnel up
// and down through charon's VICI socket, and turns charon's events into
// NEVPNStatus changes. Once open, and whenever it reaches charon again, it
// takes on our connection's SA that charon already holds (left by a run that
// was killed); while an SA is up or on its way it ends one whose server stops
// answering.

#include "vpn_backend/vpn_backend.h"

#include <chrono>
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

    // Dead-peer detection: charon checks on the server after this long
    // without a packet from it.
    std::chrono::seconds dpdDelay{30};
    // How long one exchange may wait for the server's answer before we end
    // the SA ourselves: charon's own retransmissions can take minutes.
    std::chrono::milliseconds peerTimeout{25000};
    // How often our SAs are looked at while one is up or on its way.
    std::chrono::milliseconds watchInterval{5000};
    // How soon charon is tried again after it could not be reached.
    std::chrono::milliseconds reconnectInterval{5000};
};

// The settings the build chose: BF_CHARON_VICI_SOCKET, BF_VPN_SYSTEM_CA_BUNDLE
// and BF_VPN_EXTRA_CA_FILE.
StrongSwanSettings defaultStrongSwanSettings();

std::unique_ptr<VpnBackend> makeStrongSwanBackend(StrongSwanSettings settings = defaultStrongSwanSettings());
