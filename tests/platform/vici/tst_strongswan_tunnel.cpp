// A real IKEv2 tunnel: the backend drives the client's charon in one network
// namespace against a strongSwan responder in another (fixture/tunnel-fixture).
// Needs root and /dev/net/tun; skips without them.

#include "status_log.h"
#include "tunnel_fixture.h"
#include "vici/client.h"
#include "vici/strongswan_backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <atomic>
#include <cstdio>

namespace {

constexpr int Disconnected = NEVPNStatusDisconnected;
constexpr int Connecting = NEVPNStatusConnecting;
constexpr int Connected = NEVPNStatusConnected;
constexpr int Disconnecting = NEVPNStatusDisconnecting;

// Charon's failure paths take up to the server's MSCHAPv2 retry delay (2 s).
constexpr int tunnelTimeoutMs = 20000;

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
    void deadServerEndsDisconnectedWithinTheDpdWindow();
    void unreachableServerEndsDisconnectedWithinTheBudget();
    void ourConnectionTrustsOnlyItsOwnCas();
    void otherConnectionsDoNotTrustOurCas();

private:
    std::unique_ptr<VpnBackend> makeBackend(bool trustTestCa);
    void clearCharonCredentials();
    void connectTunnel();

    TunnelFixture fixture_;
    std::unique_ptr<VpnBackend> backend_;
    StatusLog log_;
};

void TstStrongSwanTunnel::initTestCase()
{
    QVERIFY(fixture_.up());
}

void TstStrongSwanTunnel::cleanupTestCase()
{
    backend_.reset();
    QVERIFY(fixture_.down());
}

void TstStrongSwanTunnel::init()
{
    log_.clear();
}

void TstStrongSwanTunnel::cleanup()
{
    QVERIFY(fixture_.setServerLinkUp(true));
    // Leave charon as the next test expects it: no SA of ours.
    if (backend_ && !log_.statuses().isEmpty()) {
        backend_->stop();
        QTRY_COMPARE_WITH_TIMEOUT(log_.statuses().last(), Disconnected, tunnelTimeoutMs);
    }
    backend_.reset();
}

std::unique_ptr<VpnBackend> TstStrongSwanTunnel::makeBackend(bool trustTestCa)
{
    auto backend = makeStrongSwanBackend(fixture_.settings(trustTestCa));
    log_.attach(*backend);
    return backend;
}

void TstStrongSwanTunnel::clearCharonCredentials()
{
    ViciClient client;
    client.connect(fixture_.clientSocket());
    QVERIFY(client.call("clear-creds").isYes("success"));
}

void TstStrongSwanTunnel::connectsPingsThroughTunnelAndDisconnects()
{
    // 10.99.0.129 lives behind the server: without the tunnel there is no route.
    QVERIFY(!fixture_.pingInner());

    backend_ = makeBackend(true);
    QCOMPARE(backend_->start(fixture_.configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected}), tunnelTimeoutMs);
    QVERIFY(fixture_.pingInner());
    QCOMPARE(fixture_.activeSas(), 1);

    backend_->stop();
    QTRY_COMPARE_WITH_TIMEOUT(
        log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(fixture_.activeSas(), 0);
    QVERIFY(!fixture_.pingInner());
}

void TstStrongSwanTunnel::wrongPasswordEndsDisconnected()
{
    backend_ = makeBackend(true);
    VpnTunnelConfiguration c = fixture_.configuration();
    c.password = "not the password";
    QCOMPARE(backend_->start(c), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(fixture_.activeSas(), 0);
}

void TstStrongSwanTunnel::wrongServerIdentityEndsDisconnected()
{
    // vpn2.test resolves to the same server, whose certificate names vpn1.test only.
    backend_ = makeBackend(true);
    VpnTunnelConfiguration c = fixture_.configuration();
    c.serverAddress = c.remoteIdentifier = fixture_.value("FIXTURE_OTHER_NAME").toStdString();
    QCOMPARE(backend_->start(c), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(fixture_.activeSas(), 0);
}

void TstStrongSwanTunnel::untrustedServerEndsDisconnected()
{
    // Only the system's CAs: the test CA that signed the server is not among them.
    clearCharonCredentials();
    backend_ = makeBackend(false);
    QCOMPARE(backend_->start(fixture_.configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(fixture_.activeSas(), 0);
}

void TstStrongSwanTunnel::connectTunnel()
{
    backend_ = makeBackend(true);
    QCOMPARE(backend_->start(fixture_.configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected}), tunnelTimeoutMs);
}

void TstStrongSwanTunnel::rekeyedTunnelStaysAndServerDeleteDisconnects()
{
    connectTunnel();

    // A rekey moves the tunnel to a new IKE SA with a new unique id.
    std::atomic<int> rekeys = 0;
    ViciClient watcher;
    watcher.setEventHandler(
        [&rekeys](const std::string &name, const ViciMessage &) { rekeys += name == "ike-rekey"; });
    watcher.connect(fixture_.clientSocket());
    watcher.registerEvent("ike-rekey");
    ViciClient client;
    client.connect(fixture_.clientSocket());
    QVERIFY(client.call("rekey", ViciMessage().add("ike", "brightfern")).isYes("success"));
    QTRY_COMPARE_WITH_TIMEOUT(rekeys.load(), 1, tunnelTimeoutMs);
    QVERIFY(fixture_.pingInner());
    QCOMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));

    // The server ends the rekeyed SA: the client follows it by its new id.
    ViciClient server;
    server.connect(fixture_.serverSocket());
    QVERIFY(server.call("terminate", ViciMessage().add("ike", "rw").add("timeout", "5000")).isYes("success"));
    QTRY_COMPARE_WITH_TIMEOUT(
        log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(fixture_.activeSas(), 0);
}

void TstStrongSwanTunnel::deadServerEndsDisconnectedWithinTheDpdWindow()
{
    // Short times, as only a test sets them: the shipped ones are 30 s of
    // silence and 25 s for an answer.
    StrongSwanSettings settings = fixture_.settings(true);
    settings.dpdDelay = std::chrono::seconds(2);
    settings.peerTimeout = std::chrono::milliseconds(3000);
    settings.watchInterval = std::chrono::milliseconds(250);
    backend_ = makeStrongSwanBackend(settings);
    log_.attach(*backend_);
    QCOMPARE(backend_->start(fixture_.configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Connected}), tunnelTimeoutMs);

    QVERIFY(fixture_.setServerLinkUp(false));
    QElapsedTimer cut;
    cut.start();
    // Silence for the DPD delay, the answer budget, one look more; charon's
    // own retransmissions (16 s in this fixture) would come later.
    const int windowMs = 2000 + 3000 + 250 + 1500;
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(),
                              (QList<int>{Connecting, Connected, Disconnecting, Disconnected}), windowMs);
    qInfo("link cut to disconnected: %lld ms", cut.elapsed());
    QCOMPARE(fixture_.activeSas(), 0);
}

void TstStrongSwanTunnel::unreachableServerEndsDisconnectedWithinTheBudget()
{
    // The answer budget ends the attempt, well before charon's own
    // retransmissions give up (16 s in this fixture, minutes by default).
    StrongSwanSettings settings = fixture_.settings(true);
    settings.peerTimeout = std::chrono::milliseconds(3000);
    settings.watchInterval = std::chrono::milliseconds(250);
    backend_ = makeStrongSwanBackend(settings);
    log_.attach(*backend_);
    QVERIFY(fixture_.setServerLinkUp(false));
    QElapsedTimer started;
    started.start();
    QCOMPARE(backend_->start(fixture_.configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}),
                              3000 + 250 + 250 + 2000);
    qInfo("start to disconnected with the server unreachable: %lld ms", started.elapsed());
    QCOMPARE(fixture_.activeSas(), 0);
}

void TstStrongSwanTunnel::ourConnectionTrustsOnlyItsOwnCas()
{
    // Someone else's CA in charon's own store, the one that signed the
    // server: our connection, with only the system's CAs, does not take it.
    clearCharonCredentials();
    QFile ca(fixture_.value("FIXTURE_CA"));
    QVERIFY(ca.open(QIODevice::ReadOnly));
    ViciClient client;
    client.connect(fixture_.clientSocket());
    QVERIFY(
        client
            .call("load-cert",
                  ViciMessage().add("type", "X509").add("flag", "CA").add("data", ca.readAll().toStdString()))
            .isYes("success"));
    backend_ = makeBackend(false);
    QCOMPARE(backend_->start(fixture_.configuration()), std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(log_.statuses(), (QList<int>{Connecting, Disconnected}), tunnelTimeoutMs);
    QCOMPARE(fixture_.activeSas(), 0);
    clearCharonCredentials();
}

void TstStrongSwanTunnel::otherConnectionsDoNotTrustOurCas()
{
    clearCharonCredentials();
    connectTunnel();

    // Another connection of the same charon, with no CAs of its own, to the
    // same server.
    const std::string other = "someone-else";
    ViciClient client;
    client.connect(fixture_.clientSocket());
    ViciMessage local;
    local.add("auth", "eap-mschapv2").add("eap_id", fixture_.value("FIXTURE_USER").toStdString());
    ViciMessage remote;
    remote.add("auth", "pubkey").add("id", fixture_.value("FIXTURE_SERVER_NAME").toStdString());
    ViciMessage conn;
    conn.add("version", "2")
        .addList("remote_addrs", {fixture_.value("FIXTURE_SERVER_NAME").toStdString()})
        .addList("vips", {"0.0.0.0"})
        .add("encap", "yes")
        .addSection("local", local)
        .addSection("remote", remote)
        .addSection("children",
                    ViciMessage().addSection(other, ViciMessage().addList("remote_ts", {"10.99.0.128/26"})));
    QVERIFY(client.call("load-conn", ViciMessage().addSection(other, conn)).isYes("success"));
    QVERIFY(client
                .call("load-shared", ViciMessage()
                                         .add("id", other)
                                         .add("type", "EAP")
                                         .add("data", TunnelFixture::password)
                                         .addList("owners", {fixture_.value("FIXTURE_USER").toStdString()}))
                .isYes("success"));
    const ViciMessage answer =
        client.call("initiate", ViciMessage().add("child", other).add("ike", other).add("timeout", "15000"),
                    std::nullopt);
    const bool trusted = answer.isYes("success");
    if (trusted)
        client.call("terminate", ViciMessage().add("ike", other).add("timeout", "5000"));
    client.call("unload-conn", ViciMessage().add("name", other));
    client.call("unload-shared", ViciMessage().add("id", other));
    // Ours is untouched either way.
    QCOMPARE(fixture_.activeSas(), 1);
    QCOMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));

    // charon (5.9) keeps a connection's cacerts in a credential set that every
    // connection trusts: over VICI a CA cannot be given to one connection alone.
    QEXPECT_FAIL("", "charon trusts a connection's cacerts for all its connections", Continue);
    QVERIFY(!trusted);
}

int main(int argc, char **argv)
{
    if (const QString missing = TunnelFixture::missingPrerequisite(); !missing.isEmpty()) {
        std::printf("SKIP: real-tunnel test not run: %s\n", qPrintable(missing));
        return TunnelFixture::skipReturnCode;
    }
    QCoreApplication app(argc, argv);
    TstStrongSwanTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_strongswan_tunnel.moc"
