#pragma once
// The application half of the preferences store: every read and write is one
// call to the host half on the plugin's channel, answered once the host has
// read or stored the value. Failures of the host come as PlatformException.

#include <QCoroTask>
#include <QString>

#include <optional>

class BinaryMessenger;

class SharedPreferences {
public:
    // Obtains the store on the running engine's messenger (or the given one).
    static QCoro::Task<SharedPreferences> getInstance(BinaryMessenger *messenger = nullptr);

    // Absent when the key was never written.
    QCoro::Task<std::optional<QString>> getString(QString key) const;
    QCoro::Task<std::optional<bool>> getBool(QString key) const;
    // Kept in the system's secret store, never in the preferences file.
    QCoro::Task<std::optional<QString>> getSecret(QString key) const;

    // True once the host has stored the value.
    QCoro::Task<bool> setString(QString key, QString value) const;
    QCoro::Task<bool> setBool(QString key, bool value) const;
    QCoro::Task<bool> setSecret(QString key, QString value) const;

private:
    explicit SharedPreferences(BinaryMessenger *messenger)
        : messenger_(messenger)
    {
    }

    BinaryMessenger *messenger_;
};
