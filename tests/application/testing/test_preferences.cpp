/*
 * Points XDG_CONFIG_HOME at a new temporary folder for the object's lifetime and restores the
 * earlier value afterwards. registerOn points it there again right before registering the
 * preferences plugin. The file helpers read and write the preferences file at a fixed path under
 * that folder.
 */
#include "app_testing/test_preferences.h"

#include "engine/flutter_engine.h"
#include "preferences/preferences_plugin.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

TestPreferences::TestPreferences()
    : previousConfigHome_(qgetenv("XDG_CONFIG_HOME"))
{
    // qFatal ends the process, so the variable is never pointed at an unusable path.
    if (!home_.isValid())
        qFatal("No temporary folder for the preferences");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path()));
}

TestPreferences::~TestPreferences()
{
    qputenv("XDG_CONFIG_HOME", previousConfigHome_);
}

void TestPreferences::registerOn(FlutterEngine &engine)
{
    // Setting the variable again means a change made to it since construction cannot send the
    // plugin elsewhere.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home_.path()));
    PreferencesPlugin::registerWithRegistrar(engine.registrarForPlugin("PreferencesPlugin"));
}

QString TestPreferences::filePath() const
{
    return home_.path() + "/brightfern/preferences.json";
}

QByteArray TestPreferences::fileContents() const
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TestPreferences::writeFile(const QByteArray &bytes) const
{
    // The subfolder is created first; a short write or a failed open ends the process.
    QDir().mkpath(QFileInfo(filePath()).absolutePath());
    QFile file(filePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("Cannot write the preferences file");
}

QByteArray TestPreferences::everyFile() const
{
    QByteArray all;
    // Recursive, hidden and system files included; each readable file's bytes are followed by a
    // newline, and files that cannot be opened are left out.
    QDirIterator it(home_.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            all += file.readAll() + '\n';
    }
    return all;
}
