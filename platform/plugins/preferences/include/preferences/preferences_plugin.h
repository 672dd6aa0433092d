#pragma once
// The host half of the preferences store: answers the application's reads and
// writes on the plugin's channel. Texts and flags live in
// $XDG_CONFIG_HOME/brightfern/preferences.json (default ~/.config/brightfern/),
// replaced atomically on every write; secret texts live only in the Secret
// Service. Every operation runs in arrival order on a worker thread of its own.
//
// Methods (arguments are a map with "key", and "value" for the writes):
//   getString, getBool, getSecret  -> the value, or null when never written
//   setString, setBool, setSecret  -> true once the value is stored
// Errors: "INVALID_ARGUMENTS", "PREFERENCES_UNREADABLE" (the file cannot be
// read or parsed; a write fails then too, so no key is lost), "WRONG_TYPE",
// "PREFERENCES_UNWRITABLE", "SECRET_STORE_ERROR".

#include "preferences/preferences_channel.h"

#include <QString>

class FlutterPluginRegistrar;

class PreferencesPlugin {
public:
    static constexpr const char *kChannelName = preferences_channel::kName;

    // The file is the one the environment names at registration.
    static void registerWithRegistrar(FlutterPluginRegistrar *registrar);

    // Where registerWithRegistrar keeps the values now.
    static QString defaultFilePath();
};
