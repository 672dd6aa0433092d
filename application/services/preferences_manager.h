#pragma once
// The application's only access to the saved preferences: the credentials of
// the last successful sign-in, the remember-me flag and the last chosen server.
// Holds nothing itself; every operation obtains the store anew, so any number
// of instances see the same values. Failures of the store reach the caller,
// a write the store reports as not saved included.

#include <QCoroTask>
#include <QString>

#include <optional>

// The saved "username" and "password"; a value is absent when its key was
// never written, and an empty text is a value.
struct SavedCredentials {
    std::optional<QString> username;
    std::optional<QString> password;
};

class PreferencesManager {
public:
    // Writes the user name, then the password (not when the first write failed).
    // The password goes to the system's secret store, never to a plain file.
    QCoro::Task<> saveCredentials(QString username, QString password);
    // Reads the user name, then the password.
    QCoro::Task<SavedCredentials> getCredentials();

    QCoro::Task<> setRememberMe(bool value);
    // False when never written.
    QCoro::Task<bool> getRememberMe();

    QCoro::Task<> saveLastSelectedServer(QString mainDomain);
    // Exactly what was saved, or absent.
    QCoro::Task<std::optional<QString>> loadLastSelectedServer();
};
