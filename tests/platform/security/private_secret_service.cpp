/*
 * Runs a private dbus-daemon and gnome-keyring-daemon out of a temporary directory and controls
 * when each starts and stops. startBus writes a session-bus config, starts the daemon, reads back
 * its address, exports it as this process's session bus and opens a named probe connection.
 * startKeyring launches the keyring on that bus, with its data, runtime and home directories
 * inside the temporary directory. Start and stop both wait on the probe connection until
 * org.freedesktop.secrets appears or disappears. So startBus must come before startKeyring, and
 * stopBus stops the keyring before it drops the probe.
 */
#include "private_secret_service.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QDBusServiceWatcher>
#include <QSignalSpy>

namespace {
// A named connection, so waitForSecretsName can reuse the one startBus opened instead of the
// process's default session bus.
const char *const kConnectionName = "private-secret-service-probe";
}

bool PrivateSecretService::startBus()
{
    // QTemporaryDir failed to create its directory; every path below lives inside it.
    if (!dir_.isValid())
        return false;
    QDir(dir_.path()).mkpath("runtime");
    // Owner-only permissions, because the keyring is given this directory as XDG_RUNTIME_DIR.
    QFile::setPermissions(dir_.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(dir_.path()).mkpath("data");

    // No service directories: nothing is activated behind the test's back.
    QFile config(dir_.filePath("bus.conf"));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(dir_.filePath("bus"))
            .toUtf8());
    config.close();

    bus_.setProgram("dbus-daemon");
    // --print-address=1 makes the daemon write its bus address as one line to standard output,
    // which is read below.
    bus_.setArguments({"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
    bus_.setProcessChannelMode(QProcess::SeparateChannels);
    bus_.start();
    if (!bus_.waitForStarted(10000))
        return false;
    QDeadlineTimer deadline(10000);
    // Polls in 100 ms steps for up to 10 s until the address line is complete; on time-out the
    // read gives an empty address and startBus fails.
    while (!bus_.canReadLine() && !deadline.hasExpired())
        bus_.waitForReadyRead(100);
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    if (address_.isEmpty())
        return false;
    // Set in this process's environment so later session-bus users here reach the private bus, as
    // the header asks.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    return QDBusConnection::connectToBus(address_, kConnectionName).isConnected();
}

bool PrivateSecretService::startKeyring()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    // Keeping the keyring's data under the temporary directory lets stored items outlive a
    // stopKeyring/startKeyring pair within one run.
    env.insert("XDG_DATA_HOME", dir_.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", dir_.filePath("runtime"));
    env.insert("HOME", dir_.path());
    keyring_.setProcessEnvironment(env);
    keyring_.setProgram("gnome-keyring-daemon");
    // With --unlock the daemon reads the unlock password from standard input, written just below.
    keyring_.setArguments({"--foreground", "--unlock", "--components=secrets"});
    keyring_.setStandardOutputFile(QProcess::nullDevice());
    keyring_.setStandardErrorFile(QProcess::nullDevice());
    keyring_.start();
    if (!keyring_.waitForStarted(10000))
        return false;
    // The unlock password of the test keyring (an empty one would create no login collection).
    keyring_.write("brightfern-test");
    // Closing stdin marks the end of the password, so the daemon does not wait for more input.
    keyring_.closeWriteChannel();
    return waitForSecretsName(true);
}

void PrivateSecretService::stopKeyring()
{
    if (keyring_.state() == QProcess::NotRunning)
        return;
    // Terminate first, and kill only if the daemon has not exited within 10 s.
    keyring_.terminate();
    if (!keyring_.waitForFinished(10000)) {
        keyring_.kill();
        keyring_.waitForFinished(5000);
    }
    // Waits until the name is gone from the bus, so a following startKeyring or test does not see
    // the old daemon.
    waitForSecretsName(false);
}

void PrivateSecretService::stopBus()
{
    // The keyring goes first: waiting for its name to disappear needs the probe connection that
    // the next line removes.
    stopKeyring();
    QDBusConnection::disconnectFromBus(kConnectionName);
    if (bus_.state() == QProcess::NotRunning)
        return;
    bus_.terminate();
    if (!bus_.waitForFinished(10000))
        bus_.kill();
}

bool PrivateSecretService::waitForSecretsName(bool present)
{
    QDBusConnection probe(kConnectionName);
    const QString name = "org.freedesktop.secrets";
    // The watcher and spy exist before the current state is checked, so a change between the check
    // and the wait is still caught.
    QDBusServiceWatcher watcher(name, probe,
                                present ? QDBusServiceWatcher::WatchForRegistration
                                        : QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy changed(&watcher, present ? &QDBusServiceWatcher::serviceRegistered
                                         : &QDBusServiceWatcher::serviceUnregistered);
    // Already in the wanted state: no signal would come, so return straight away.
    if (probe.interface()->isServiceRegistered(name).value() == present)
        return true;
    // Otherwise waits up to 15 s for the watched registration or unregistration; false on
    // time-out.
    return changed.wait(15000);
}
