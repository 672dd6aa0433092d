#pragma once
// For tests only: make the VPN system fail, change its status, or swap the
// backend that runs the tunnel. Nothing in the product calls these.

#include "vpn_backend/vpn_backend.h"

#include <memory>
#include <optional>
#include <string>

namespace NEVPNTesting {

// While set, every load, save or start fails with this localized description.
void setLoadError(std::optional<std::string> localizedDescription);
void setSaveError(std::optional<std::string> localizedDescription);
void setStartError(std::optional<std::string> localizedDescription);

// Sets the connection's status to any value and posts the status notification,
// as the system does on a change.
void setStatus(int status);

// Runs the tunnel with `backend`; nullptr brings back the installed kind
// (installVpnBackend; the simulated service when none was installed).
void setBackend(std::unique_ptr<VpnBackend> backend);

// Back to a fresh start: no errors, nothing loaded or saved in memory, status
// invalid, the installed kind of backend. The preferences file is not touched.
void reset();

// Blocks until every completion and notification posted so far has run.
void waitUntilIdle();

}  // namespace NEVPNTesting
