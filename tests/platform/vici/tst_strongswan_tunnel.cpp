// A real IKEv2 tunnel: the backend drives the client's charon in one network
// namespace against a strongSwan responder in another (fixture/tunnel-fixture).
// Needs root and /dev/net/tun; skips without them.

#include "status_log.h"
#include "vici/client.h"
#include "vici/strongswan_backend.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <unistd.h>

namespace {

constexpr int skipReturnCode = 77;
// The fixture's user; its password is a constant of the fixture as well.
const std::string testPassword = "correct horse 7";

constexpr int Disconnected = NEVPNStatusDisconnected;
constexpr int Connecting = NEVPNStatusConnecting;
constexpr int Connected = NEVPNStatusConnected;
constexpr int Disconnecting = NEVPNStatusDisconnecting;

// Charon's failure paths take up to the server's MSCHAPv2 retry delay (2 s).
constexpr int tunnelTimeoutMs = 20000;

// Why this machine cannot run the test, or nothing.
QString missingPrerequisite()
{
    if (::geteuid() != 0)
        return "not root (network namespaces and TUN devices need root)";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return "no /dev/net/tun";
    for (const char *tool : {"/usr/sbin/charon-systemd", "/usr/sbin/swanctl", "/usr/bin/pki", "/usr/sbin/ip"}) {
        if (::access(tool, X_OK) != 0)
            return QString("%1 is not installed").arg(tool);
    }
    return {};
}

}  // namespace

class TstStrongSwanTunnel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectsPingsThroughTunnelAndDisconnects();
    void wrongPasswordEndsDisconnected();
    void wrongServerIdentityEndsDisconnected();
    void untrustedServerEndsDisconnected();
    void rekeyedTunnelStaysAndServerDeleteDisconnects();

private:
    bool runFixture(const QString &action);
    bool pingInner();
    std::unique_ptr<VpnBackend> makeBackend(bool trustTestCa);
    VpnTunnelConfiguration configuration() const;
    void clearCharonCredentials();
    void connect();
    int activeSas();

    QTemporaryDir dir_{"/tmp/bfv-XXXXXX"};
    QMap<QString, QString> env_;
    bool fixtureUp_ = false;
    std::unique_ptr<VpnBackend> backend_;
    StatusLog log_;
};

bool TstStrongSwanTunnel::runFixture(const QString &action)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(BF_TUNNEL_FIXTURE, {action, dir_.path(), QString::number(QCoreApplication::applicationPid())});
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

void TstStrongSwanTunnel::initTestCase()
{
    QVERIFY(dir_.isValid());
    // For a look at charon's logs after a failure.
    if (qEnvironmentVariableIsSet("BF_KEEP_TUNNEL_FIXTURE"))
        dir_.setAutoRemove(false);
    fixtureUp_ = true;  // down cleans up whatever up got to
    QVERIFY(runFixture("up"));
    QFile envFile(dir_.filePath("fixture.env"));
    QVERIFY(envFile.open(QIODevice::ReadOnly));
    while (!envFile.atEnd()) {
        const QString line = QString::fromUtf8(envFile.readLine()).trimmed();
        const auto eq = line.indexOf('=');
        if (eq > 0)
            env_.insert(line.left(eq), line.mid(eq + 1));
    }
    QVERIFY(env_.contains("FIXTURE_CLIENT_SOCKET"));
}

void TstStrongSwanTunnel::cleanupTestCase()
{
    backend_.reset();
    if (fixtureUp_)
        QVERIFY(runFixture("down"));
}

void TstStrongSwanTunnel::init()
{
    log_.clear();
}

void TstStrongSwanTunnel::cleanup()
{
    // Leave charon as the next test expects it: no SA of ours.
    if (backend_ && !log_.statuses().isEmpty()) {
        backend_->stop();
        QTRY_COMPARE_WITH_TIMEOUT(log_.statuses().last(), Disconnected, tunnelTimeoutMs);
    }
    backend_.reset();
}

std::unique_ptr<VpnBackend> TstStrongSwanTunnel::makeBackend(bool trustTestCa)
{
    StrongSwanSettings settings;
    settings.socketPath = env_["FIXTURE_CLIENT_SOCKET"].toStdString();
    settings.systemCaBundle = defaultStrongSwanSettings().systemCaBundle;
    if (trustTestCa)
        settings.extraCaFiles = {env_["FIXTURE_CA"].toStdString()};
    auto backend = makeStrongSwanBackend(settings);
    log_.attach(*backend);
    return backend;
}

VpnTunnelConfiguration TstStrongSwanTunnel::configuration() const
{
    VpnTunnelConfiguration c;
    c.serverAddress = c.remoteIdentifier = env_["FIXTURE_SERVER_NAME"].toStdString();
    c.username = env_["FIXTURE_USER"].toStdString();
    c.password = testPassword;
    return c;
}

bool TstStrongSwanTunnel::pingInner()
{
    QProcess ping;
    ping.start("ip", {"netns", "exec", env_["FIXTURE_CLIENT_NS"], "ping", "-c", "1", "-W", "3",
                      env_["FIXTURE_INNER_ADDRESS"]});
    return ping.waitForFinished(10000) && ping.exitStatus() == QProcess::NormalExit && ping.exitCode() == 0;
}

void TstStrongSwanTunnel::clearCharonCredentials()
{
    ViciClient client;
    client.connect(env_["FIXTURE_CLIENT_SOCKET"].toStdString());
    QVERIFY(client.call("clear-creds").isYes("success"));
}

int TstStrongSwanTunnel::activeSas()
{
    ViciClient client;
    int count = 0;
    client.setEventHandler([&count](const std::string &name, const ViciMessage &) { count += name == "list-sa"; });
    client.connect(env_["FIXTURE_CLIENT_SOCKET"].toStdString());
    client.registerEvent("list-sa");
    client.call("list-sas");
    return count;
}

void TstStrongSwanTunnel::connectsPingsThroughTunnelAndDisconnects()
{
    // 10.99.0.129 lives behind the server: without the tunnel there is no route.
    QVERIFY(!pingInner());

    backend_ = makeBackend(true);
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected}), tunnelTimeoutMs);
    QVERIFY(pingInner());
    QCOMPARE(activeSas(), 1);

    backend_->stop();
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}),
                              tunnelTimeoutMs);
    QCOMPARE(activeSas(), 0);
    QVERIFY(!pingInner());
}

void TstStrongSwanTunnel::wrongPasswordEndsDisconnected()
{
    backend_ = makeBackend(true);
    VpnTunnelConfiguration c = configuration();
    c.password = "not the password";
    QCOMPARE(backend_->start(c), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(activeSas(), 0);
}

void TstStrongSwanTunnel::wrongServerIdentityEndsDisconnected()
{
    // vpn2.test resolves to the same server, whose certificate names vpn1.test only.
    backend_ = makeBackend(true);
    VpnTunnelConfiguration c = configuration();
    c.serverAddress = c.remoteIdentifier = env_["FIXTURE_OTHER_NAME"].toStdString();
    QCOMPARE(backend_->start(c), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(activeSas(), 0);
}

void TstStrongSwanTunnel::untrustedServerEndsDisconnected()
{
    // Only the system's CAs: the test CA that signed the server is not among them.
    clearCharonCredentials();
    backend_ = makeBackend(false);
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(activeSas(), 0);
}

void TstStrongSwanTunnel::connect()
{
    backend_ = makeBackend(true);
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected}), tunnelTimeoutMs);
}

void TstStrongSwanTunnel::rekeyedTunnelStaysAndServerDeleteDisconnects()
{
    connect();

    // A rekey moves the tunnel to a new IKE SA with a new unique id.
    std::atomic<int> rekeys = 0;
    ViciClient watcher;
    watcher.setEventHandler([&rekeys](const std::string &name, const ViciMessage &) { rekeys += name == "ike-rekey"; });
    watcher.connect(env_["FIXTURE_CLIENT_SOCKET"].toStdString());
    watcher.registerEvent("ike-rekey");
    ViciClient client;
    client.connect(env_["FIXTURE_CLIENT_SOCKET"].toStdString());
    QVERIFY(client.call("rekey", ViciMessage().add("ike", "brightfern")).isYes("success"));
    QTRY_COMPARE_WITH_TIMEOUT(rekeys.load(), 1, tunnelTimeoutMs);
    QVERIFY(pingInner());
    QCOMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));

    // The server ends the rekeyed SA: the client follows it by its new id.
    ViciClient server;
    server.connect(env_["FIXTURE_SERVER_SOCKET"].toStdString());
    QVERIFY(server.call("terminate", ViciMessage().add("ike", "rw").add("timeout", "5000")).isYes("success"));
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}),
                              tunnelTimeoutMs);
    QCOMPARE(activeSas(), 0);
}

int main(int argc, char **argv)
{
    const QString missing = missingPrerequisite();
    if (!missing.isEmpty()) {
        fprintf(stdout, "SKIP: real-tunnel test not run: %s\n", qPrintable(missing));
        return skipReturnCode;
    }
    QCoreApplication app(argc, argv);
    TstStrongSwanTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_strongswan_tunnel.moc"
