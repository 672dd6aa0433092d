/*
 * Runs an external fixture program (BF_TUNNEL_FIXTURE) with the action "up" or "down", this
 * fixture's temporary directory and this process's pid, and learns the test bed's details from the
 * key=value lines it leaves in fixture.env in that directory. After up() fills env_, all accessors
 * and helpers read their namespace names, sockets and addresses from that map, so they are
 * meaningful only between up() and down(). The helpers run ip and ping inside the namespaces,
 * query the client's charon over vici and read its pid file. The destructor calls down() whenever
 * up() was entered, even if it failed partway.
 */
#include "tunnel_fixture.h"

#include "vici/client.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <unistd.h>

const std::string TunnelFixture::password = "correct horse 7";

// Checks run in order and the first failing one is returned as the reason; the empty QString at
// the end means nothing is missing.
QString TunnelFixture::missingPrerequisite()
{
    if (::geteuid() != 0)
        return "not root (network namespaces and TUN devices need root)";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return "no /dev/net/tun";
    for (const char *tool :
         {"/usr/sbin/charon-systemd", "/usr/sbin/swanctl", "/usr/bin/pki", "/usr/sbin/ip"}) {
        if (::access(tool, X_OK) != 0)
            return QString("%1 is not installed").arg(tool);
    }
    return {};
}

// Short: charon's socket paths must fit a sockaddr_un.
TunnelFixture::TunnelFixture()
    : dir_("/tmp/bfv-XXXXXX")
{
    // For a look at charon's logs after a failure.
    if (qEnvironmentVariableIsSet("BF_KEEP_TUNNEL_FIXTURE"))
        dir_.setAutoRemove(false);
}

// up_ is true from the moment up() starts, so a fixture whose up() failed halfway is still taken
// down here.
TunnelFixture::~TunnelFixture()
{
    if (up_)
        down();
}

// The program's standard output and error are merged so the warning on failure shows both. A run
// that exceeds 60 s is killed and reaped before returning false; a crash or any nonzero exit code
// is also false.
bool TunnelFixture::run(const QString &action)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(BF_TUNNEL_FIXTURE,
                  {action, dir_.path(), QString::number(QCoreApplication::applicationPid())});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        qWarning("tunnel-fixture %s did not finish", qPrintable(action));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("tunnel-fixture %s failed:\n%s", qPrintable(action), process.readAll().constData());
        return false;
    }
    return true;
}

bool TunnelFixture::up()
{
    if (!dir_.isValid())
        return false;
    up_ = true;  // down cleans up whatever up got to
    if (!run("up"))
        return false;
    QFile file(dir_.filePath("fixture.env"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Lines without '=' or starting with '=' are skipped (eq > 0), and the value is everything
    // after the first '=', so "A=b=c" gives key "A" and value "b=c".
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const auto eq = line.indexOf('=');
        if (eq > 0)
            env_.insert(line.left(eq), line.mid(eq + 1));
    }
    // A readable file without FIXTURE_CLIENT_SOCKET still counts as failure, since settings() and
    // activeSas() need that socket.
    return env_.contains("FIXTURE_CLIENT_SOCKET");
}

bool TunnelFixture::down()
{
    // Cleared before the run, so a failing down() is not retried by the destructor.
    up_ = false;
    return run("down");
}

StrongSwanSettings TunnelFixture::settings(bool trustTestCa) const
{
    StrongSwanSettings settings;
    settings.socketPath = clientSocket();
    // Only the system CA bundle is taken from the default settings; every other field stays at
    // StrongSwanSettings' own defaults.
    settings.systemCaBundle = defaultStrongSwanSettings().systemCaBundle;
    if (trustTestCa)
        settings.extraCaFiles = {value("FIXTURE_CA").toStdString()};
    return settings;
}

VpnTunnelConfiguration TunnelFixture::configuration() const
{
    VpnTunnelConfiguration c;
    // The server's name serves as both the address and the remote identity.
    c.serverAddress = c.remoteIdentifier = value("FIXTURE_SERVER_NAME").toStdString();
    c.username = value("FIXTURE_USER").toStdString();
    c.password = password;
    return c;
}

bool TunnelFixture::pingInner() const
{
    QProcess ping;
    ping.start("ip", {"netns", "exec", value("FIXTURE_CLIENT_NS"), "ping", "-c", "1", "-W", "3",
                      value("FIXTURE_INNER_ADDRESS")});
    return ping.waitForFinished(10000) && ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
}

int TunnelFixture::activeSas() const
{
    ViciClient client;
    int count = 0;
    // Each "list-sa" event delivered to this client adds one; the event is registered before
    // "list-sas" is called so that the events that call produces are counted.
    client.setEventHandler(
        [&count](const std::string &name, const ViciMessage &) { count += name == "list-sa"; });
    client.connect(clientSocket());
    client.registerEvent("list-sa");
    client.call("list-sas");
    return count;
}

qint64 TunnelFixture::clientCharonPid() const
{
    // -1 when the pid file is absent or its trimmed content is not a number.
    QFile file(dir_.filePath("client/charon.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 pid = file.readAll().trimmed().toLongLong(&ok);
    return ok ? pid : -1;
}

bool TunnelFixture::setServerLinkUp(bool up) const
{
    QProcess ip;
    // Changes the state of veth0 inside the server's namespace; false on a timeout after 10 s or a
    // failing ip.
    ip.start("ip", {"-n", value("FIXTURE_SERVER_NS"), "link", "set", "veth0", up ? "up" : "down"});
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}
