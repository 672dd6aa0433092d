#pragma once
// A D-Bus session bus and a gnome-keyring of the test's own, so a test can stop
// and restart the keyring daemon without disturbing tests that run alongside.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class PrivateSecretService {
public:
    // Starts the bus and points this process's session bus at it. Call before
    // anything in the process talks to the session bus.
    bool startBus();
    bool startKeyring();
    void stopKeyring();
    void stopBus();

    QString busAddress() const { return address_; }

private:
    bool waitForSecretsName(bool present);

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess keyring_;
    QString address_;
};
