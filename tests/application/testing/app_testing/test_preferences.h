#pragma once
// Real preferences in a private configuration folder: XDG_CONFIG_HOME points
// to a new temporary folder, and the preferences plugin's host half is
// registered on the engine the application code talks to.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class FlutterEngine;

class TestPreferences {
public:
    TestPreferences();
    ~TestPreferences();
    TestPreferences(const TestPreferences &) = delete;
    TestPreferences &operator=(const TestPreferences &) = delete;

    // Points XDG_CONFIG_HOME here (again) and registers the host half.
    void registerOn(FlutterEngine &engine);

    QString configHome() const { return home_.path(); }
    QString filePath() const;
    // Empty when there is no file.
    QByteArray fileContents() const;
    void writeFile(const QByteArray &bytes) const;
    // Every file under the configuration folder, joined: for "is it anywhere?" checks.
    QByteArray everyFile() const;

private:
    QTemporaryDir home_;
    QByteArray previousConfigHome_;
};
