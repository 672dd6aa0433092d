#pragma once
// The backend the program's tunnels run on, as the build chose it
// (BF_VPN_BACKEND): strongSwan's charon, or the simulated VPN service.

// Installs that backend; with the simulated service, says so on standard
// output, so nobody mistakes the demo for a tunnel. Called once at start-up.
void installChosenVpnBackend();
