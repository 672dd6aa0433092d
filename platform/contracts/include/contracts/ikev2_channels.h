#pragma once
// The wire contract between the host's VPN bridge and the application's VPN
// manager: the three channels, the service channel's methods and arguments,
// and the status words. Both halves include this header and nothing else of
// each other.

namespace ikev2 {

// Method channel: "startVpn" with a map of three texts, answered "connecting";
// "stopVpn", answered "disconnecting".
inline constexpr const char *kServiceChannel = "vor.idevuzezuduzo.rov/ikev2service";
// Event channel: one status word per change.
inline constexpr const char *kStatusChannel = "vor.idevuzezuduzo.rov/ikev2status";
// Event channel: one log line per change.
inline constexpr const char *kLogChannel = "vor.idevuzezuduzo.rov/ikev2log";

inline constexpr const char *kStartVpn = "startVpn";
inline constexpr const char *kStopVpn = "stopVpn";

// The keys of the map "startVpn" carries.
inline constexpr const char *kServerArgument = "server";
inline constexpr const char *kUsernameArgument = "username";
inline constexpr const char *kPasswordArgument = "password";

// The status words: the status channel's events and the methods' answers.
inline constexpr const char *kConnected = "connected";
inline constexpr const char *kDisconnected = "disconnected";
inline constexpr const char *kConnecting = "connecting";
inline constexpr const char *kDisconnecting = "disconnecting";
inline constexpr const char *kReasserting = "reasserting";
inline constexpr const char *kInvalid = "invalid";
// A start that failed.
inline constexpr const char *kError = "error";
// A status the host does not know.
inline constexpr const char *kUnknown = "unknown";

}  // namespace ikev2
