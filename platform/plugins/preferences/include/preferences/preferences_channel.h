#pragma once
// The wire contract of the preferences-store plugin: its channel and the
// names of its methods (arguments: a map with "key", and "value" for the
// writes). The application half (SharedPreferences) calls them; the host half
// (PreferencesPlugin) answers. Both halves include this header and nothing else
// of each other.

namespace preferences_channel {

inline constexpr const char *kName = "brightfern/preferences";

inline constexpr const char *kGetString = "getString";
inline constexpr const char *kGetBool = "getBool";
inline constexpr const char *kGetSecret = "getSecret";
inline constexpr const char *kSetString = "setString";
inline constexpr const char *kSetBool = "setBool";
inline constexpr const char *kSetSecret = "setSecret";

}  // namespace preferences_channel
