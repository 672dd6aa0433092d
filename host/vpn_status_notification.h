#pragma once
// The name under which the VPN system posts its status changes; the
// network_extension library posts under the same text.

inline constexpr const char *NEVPNStatusDidChangeNotification = "NEVPNStatusDidChangeNotification";
