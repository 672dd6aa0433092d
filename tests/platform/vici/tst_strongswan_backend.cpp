// The strongSwan backend against a fake charon: what it loads and asks for,
// how charon's events become status changes, and what it refuses.

#include "fake_charon.h"
#include "status_log.h"
#include "vici/strongswan_backend.h"
#include "vici/wire.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

const std::string connectionName = "bf-test";

// Holds charon's answer to a command until the test releases it.
class Gate {
public:
    FakeAnswer wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }
    void open(FakeAnswer answer)
    {
        std::lock_guard lock(mutex_);
        if (!answer_)
            answer_ = std::move(answer);
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::optional<FakeAnswer> answer_;
};

ViciMessage ikeUpDown(const std::string &ike, const std::string &id, bool up, const std::string &state)
{
    ViciMessage event;
    if (up)
        event.add("up", "yes");
    return event.addSection(ike, ViciMessage().add("uniqueid", id).add("state", state));
}

ViciMessage childUpDown(const std::string &ike, const std::string &id, const std::string &child, bool up)
{
    ViciMessage childSa;
    childSa.add("name", child).add("uniqueid", "1" + id).add("state", up ? "INSTALLED" : "DELETING");
    ViciMessage sa;
    sa.add("uniqueid", id)
        .add("state", "ESTABLISHED")
        .addSection("child-sas", ViciMessage().addSection(child + "-1", childSa));
    ViciMessage event;
    if (up)
        event.add("up", "yes");
    return event.addSection(ike, sa);
}

ViciMessage ikeRekey(const std::string &ike, const std::string &oldId, const std::string &newId)
{
    ViciMessage sa;
    sa.addSection("old", ViciMessage().add("uniqueid", oldId))
        .addSection("new", ViciMessage().add("uniqueid", newId));
    return ViciMessage().addSection(ike, sa);
}

VpnTunnelConfiguration configuration()
{
    VpnTunnelConfiguration c;
    c.serverAddress = "vpn1.test";
    c.remoteIdentifier = "vpn1.test";
    c.username = "alice";
    c.password = "pa55 w0rd!";
    return c;
}

std::string bytesOf(const ViciMessage &message)
{
    return ViciWire::encodeMessage(message);
}

constexpr int Disconnected = NEVPNStatusDisconnected;
constexpr int Connecting = NEVPNStatusConnecting;
constexpr int Connected = NEVPNStatusConnected;
constexpr int Reasserting = NEVPNStatusReasserting;
constexpr int Disconnecting = NEVPNStatusDisconnecting;

}  // namespace

class TstStrongSwanBackend : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startLoadsCredentialsAndConnection();
    void encapsulatesOnlyForUserspaceEsp_data();
    void encapsulatesOnlyForUserspaceEsp();
    void passwordTravelsOnlyInLoadShared();
    void eventsBecomeStatuses_data();
    void eventsBecomeStatuses();
    void stopTerminatesAndForgetsPassword();
    void stopWhileConnectingEndsOnce();
    void stopBeforeCharonHasAnSaTerminatesLater();
    void charonGoingAwayDisconnects();
    void stopWhileIdleDoesNothing();
    void startWhileConnectedKeepsTunnel();
    void startAfterCharonRestartReloads();
    void unreachableCharonRefusesStart();
    void charonRefusalRefusesStart_data();
    void charonRefusalRefusesStart();
    void invalidInputIsRefusedBeforeCharon_data();
    void invalidInputIsRefusedBeforeCharon();
    void unreadableCaRefusesStart();

private:
    std::unique_ptr<VpnBackend> makeBackend();
    // Starts and lets the fake answer initiate only when the test opens gate_.
    void startHeld();
    std::vector<FakeRequest> requestsOf(const std::string &command) const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeCharon> charon_;
    std::shared_ptr<Gate> gate_;
    std::vector<std::string> plugins_;
    std::unique_ptr<VpnBackend> backend_;
    StatusLog log_;
    QString caFile_;
};

void TstStrongSwanBackend::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    charon_ = std::make_unique<FakeCharon>(dir_->filePath("charon.vici").toStdString());
    gate_ = std::make_shared<Gate>();
    plugins_ = {"random", "openssl", "kernel-libipsec", "vici"};
    caFile_ = QFINDTESTDATA("testdata/ca.crt");
    QVERIFY(!caFile_.isEmpty());

    std::shared_ptr<Gate> gate = gate_;
    std::vector<std::string> *plugins = &plugins_;
    charon_->setCommandHandler([gate, plugins](const FakeRequest &request) {
        if (request.command == "initiate")
            return gate->wait();
        if (request.command == "stats")
            return FakeAnswer::of(ViciMessage().add("uptime", "1").addList("plugins", *plugins));
        return FakeAnswer::success();
    });
    log_.clear();
}

void TstStrongSwanBackend::cleanup()
{
    gate_->open(FakeAnswer::failure("test over"));
    backend_.reset();
    charon_.reset();
    dir_.reset();
}

std::unique_ptr<VpnBackend> TstStrongSwanBackend::makeBackend()
{
    StrongSwanSettings settings;
    settings.socketPath = charon_->path();
    settings.extraCaFiles = {caFile_.toStdString()};
    settings.connectionName = connectionName;
    auto backend = makeStrongSwanBackend(settings);
    log_.attach(*backend);
    return backend;
}

void TstStrongSwanBackend::startHeld()
{
    backend_ = makeBackend();
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QVERIFY(charon_->waitForCommand("initiate"));
    QTRY_COMPARE(log_.statuses(), QList<int>{Connecting});
}

std::vector<FakeRequest> TstStrongSwanBackend::requestsOf(const std::string &command) const
{
    std::vector<FakeRequest> found;
    for (const FakeRequest &request : charon_->requests()) {
        if (request.command == command)
            found.push_back(request);
    }
    return found;
}

void TstStrongSwanBackend::startLoadsCredentialsAndConnection()
{
    startHeld();
    QVERIFY(charon_->waitForRegistrations("ike-updown", 1));
    QVERIFY(charon_->waitForRegistrations("child-updown", 1));
    QVERIFY(charon_->waitForRegistrations("ike-rekey", 1));
    QVERIFY(charon_->waitForRegistrations("ike-update", 1));

    const std::vector<std::string> expected{"load-cert", "stats", "load-shared", "load-conn", "initiate"};
    QCOMPARE(charon_->commands(), expected);

    // The test CA, as DER, trusted as a CA.
    const ViciMessage cert = requestsOf("load-cert").at(0).arguments;
    QCOMPARE(*cert.value("type"), "X509");
    QCOMPARE(*cert.value("flag"), "CA");
    QCOMPARE(static_cast<unsigned char>(cert.value("data")->front()), 0x30);

    const ViciMessage secret = requestsOf("load-shared").at(0).arguments;
    QCOMPARE(*secret.value("id"), connectionName);
    QCOMPARE(*secret.value("type"), "EAP");
    QCOMPARE(*secret.value("data"), "pa55 w0rd!");
    QCOMPARE(*secret.list("owners"), std::vector<std::string>{"fqdn:alice"});

    const ViciMessage *conn = requestsOf("load-conn").at(0).arguments.section(connectionName);
    QVERIFY(conn);
    QCOMPARE(*conn->value("version"), "2");
    QCOMPARE(*conn->list("remote_addrs"), std::vector<std::string>{"vpn1.test"});
    QCOMPARE(*conn->list("vips"), (std::vector<std::string>{"0.0.0.0", "::"}));
    QCOMPARE(*conn->section("local")->value("auth"), "eap-mschapv2");
    QCOMPARE(*conn->section("local")->value("eap_id"), "fqdn:alice");
    QCOMPARE(*conn->section("remote")->value("auth"), "pubkey");
    QCOMPARE(*conn->section("remote")->value("id"), "vpn1.test");
    const ViciMessage *child = conn->section("children")->section(connectionName);
    QVERIFY(child);
    QCOMPARE(*child->list("remote_ts"), (std::vector<std::string>{"0.0.0.0/0", "::/0"}));

    const ViciMessage initiate = requestsOf("initiate").at(0).arguments;
    QCOMPARE(*initiate.value("child"), connectionName);
    QCOMPARE(*initiate.value("ike"), connectionName);

    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
}

void TstStrongSwanBackend::encapsulatesOnlyForUserspaceEsp_data()
{
    QTest::addColumn<bool>("libipsec");
    QTest::newRow("kernel without ESP (kernel-libipsec)") << true;
    QTest::newRow("kernel ESP (kernel-netlink)") << false;
}

void TstStrongSwanBackend::encapsulatesOnlyForUserspaceEsp()
{
    QFETCH(bool, libipsec);
    plugins_ = libipsec ? std::vector<std::string>{"kernel-libipsec", "kernel-netlink"}
                        : std::vector<std::string>{"kernel-netlink", "socket-default"};
    startHeld();
    const ViciMessage *conn = requestsOf("load-conn").at(0).arguments.section(connectionName);
    QCOMPARE(*conn->value("encap"), libipsec ? "yes" : "no");
}

void TstStrongSwanBackend::passwordTravelsOnlyInLoadShared()
{
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    backend_->stop();
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}));

    int carriers = 0;
    for (const FakeRequest &request : charon_->requests()) {
        const bool carries = bytesOf(request.arguments).find("pa55 w0rd!") != std::string::npos;
        if (carries) {
            QCOMPARE(request.command, "load-shared");
            ++carriers;
        }
    }
    QCOMPARE(carriers, 1);
}

void TstStrongSwanBackend::eventsBecomeStatuses_data()
{
    using Step = std::pair<std::string, ViciMessage>;
    QTest::addColumn<std::vector<Step>>("events");
    QTest::addColumn<bool>("initiateSucceeds");
    QTest::addColumn<QList<int>>("expected");

    const std::string n = connectionName;
    QTest::newRow("child up before initiate answers")
        << std::vector<Step>{{"ike-updown", ikeUpDown(n, "5", true, "ESTABLISHED")},
                             {"child-updown", childUpDown(n, "5", n, true)}}
        << true << QList<int>{Connecting, Connected};
    QTest::newRow("authentication fails")
        << std::vector<Step>{{"ike-updown", ikeUpDown(n, "5", false, "CONNECTING")}} << false
        << QList<int>{Connecting, Disconnected};
    QTest::newRow("server deletes the SA")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"child-updown", childUpDown(n, "5", n, false)},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")}}
        << true << QList<int>{Connecting, Connected, Disconnecting, Disconnected};
    QTest::newRow("other connections are not ours")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"child-updown", childUpDown("other", "6", "other", true)},
                             {"ike-updown", ikeUpDown("other", "6", false, "DELETING")},
                             {"ike-updown", ikeUpDown(n, "77", false, "DELETING")},
                             {"ike-update", ikeUpDown("other", "6", true, "ESTABLISHED")}}
        << true << QList<int>{Connecting, Connected};
    QTest::newRow("a foreign child on our name is not ours")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", "someone-else", true)}} << false
        << QList<int>{Connecting, Disconnected};
    QTest::newRow("roaming reasserts")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"ike-update", ikeUpDown(n, "5", true, "ESTABLISHED")}}
        << true << QList<int>{Connecting, Connected, Reasserting, Connected};
    QTest::newRow("rekeyed SA is followed")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"ike-rekey", ikeRekey(n, "5", "9")},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")},
                             {"ike-update", ikeUpDown(n, "9", true, "ESTABLISHED")},
                             {"ike-updown", ikeUpDown(n, "9", false, "DELETING")}}
        << true << QList<int>{Connecting, Connected, Reasserting, Connected, Disconnecting, Disconnected};
    QTest::newRow("make-before-break reauthentication")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"child-updown", childUpDown(n, "6", n, true)},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")}}
        << true << QList<int>{Connecting, Connected};
    QTest::newRow("break-before-make reauthentication")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")},
                             {"child-updown", childUpDown(n, "6", n, true)}}
        << true << QList<int>{Connecting, Connected, Disconnecting, Disconnected, Connected};
    QTest::newRow("late up of a dead SA is stale")
        << std::vector<Step>{{"ike-updown", ikeUpDown(n, "5", false, "CONNECTING")},
                             {"child-updown", childUpDown(n, "5", n, true)}}
        << false << QList<int>{Connecting, Disconnected};
}

void TstStrongSwanBackend::eventsBecomeStatuses()
{
    using Step = std::pair<std::string, ViciMessage>;
    QFETCH(std::vector<Step>, events);
    QFETCH(bool, initiateSucceeds);
    QFETCH(QList<int>, expected);

    startHeld();
    QVERIFY(charon_->waitForRegistrations("ike-update", 1));
    // Events go out while initiate is still running, as charon sends them;
    // its answer comes last.
    for (const auto &[name, message] : events)
        QCOMPARE(charon_->emitEvent(name, message), 1);
    gate_->open(initiateSucceeds ? FakeAnswer::success() : FakeAnswer::failure("establishing failed"));
    QTRY_COMPARE(log_.statuses(), expected);
}

void TstStrongSwanBackend::stopTerminatesAndForgetsPassword()
{
    startHeld();
    QVERIFY(charon_->waitForRegistrations("child-updown", 1));
    charon_->emitEvent("child-updown", childUpDown(connectionName, "3", connectionName, true));
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));

    backend_->stop();
    QVERIFY(charon_->waitForCommand("unload-shared"));
    const ViciMessage terminate = requestsOf("terminate").at(0).arguments;
    QCOMPARE(*terminate.value("ike"), connectionName);
    QCOMPARE(*terminate.value("force"), "yes");
    QVERIFY(terminate.value("timeout"));
    QCOMPARE(*requestsOf("unload-shared").at(0).arguments.value("id"), connectionName);
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}));

    // charon's own down events after the stop change nothing.
    charon_->emitEvent("child-updown", childUpDown(connectionName, "3", connectionName, false));
    charon_->emitEvent("ike-updown", ikeUpDown(connectionName, "3", false, "DELETING"));
    backend_->stop();
    QVERIFY(backend_->start(configuration()) == std::nullopt);
    QTRY_COMPARE(log_.statuses(),
                 (QList<int>{Connecting, Connected, Disconnecting, Disconnected, Connecting, Connected}));
}

void TstStrongSwanBackend::stopWhileConnectingEndsOnce()
{
    startHeld();
    backend_->stop();
    QVERIFY(charon_->waitForCommand("terminate"));
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting}));
    // charon fails the pending initiate when its SA is terminated.
    gate_->open(FakeAnswer::failure("establishing CHILD_SA failed"));
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting, Disconnected}));
    QCOMPARE(requestsOf("terminate").size(), 1u);
}

void TstStrongSwanBackend::stopBeforeCharonHasAnSaTerminatesLater()
{
    startHeld();
    charon_->setCommandHandler([gate = gate_](const FakeRequest &request) {
        if (request.command == "initiate")
            return gate->wait();
        if (request.command == "terminate")
            return FakeAnswer::failure("no matching SAs to terminate found");
        return FakeAnswer::success();
    });
    backend_->stop();
    QVERIFY(charon_->waitForCommand("unload-shared"));
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting}));
    // The SA came up after all: the backend takes it down again.
    gate_->open(FakeAnswer::success());
    QVERIFY(charon_->waitForCommand("terminate", 2));
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting, Disconnected}));
}

void TstStrongSwanBackend::charonGoingAwayDisconnects()
{
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    charon_->dropConnections();
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}));
}

void TstStrongSwanBackend::stopWhileIdleDoesNothing()
{
    backend_ = makeBackend();
    backend_->stop();
    QCOMPARE(charon_->connectionCount(), 0);
    QVERIFY(log_.statuses().isEmpty());
}

void TstStrongSwanBackend::startWhileConnectedKeepsTunnel()
{
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    const auto before = charon_->commands().size();

    VpnTunnelConfiguration other = configuration();
    other.serverAddress = other.remoteIdentifier = "vpn2.test";
    QCOMPARE(backend_->start(other), std::nullopt);
    QCOMPARE(charon_->commands().size(), before);
    QCOMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
}

void TstStrongSwanBackend::startAfterCharonRestartReloads()
{
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    backend_->stop();
    QTRY_COMPARE(log_.statuses().size(), 4);

    // Certificates are loaded once per charon: a second start skips them...
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QVERIFY(charon_->waitForCommand("initiate", 2));
    QCOMPARE(requestsOf("load-cert").size(), 1u);
    QCOMPARE(requestsOf("stats").size(), 1u);
    // Statuses come on a thread of their own: without waiting for this round's,
    // the first round's Disconnected could pass for the restart's below.
    const QList<int> secondRound{Connecting, Connected, Disconnecting, Disconnected, Connecting, Connected};
    QTRY_COMPARE(log_.statuses(), secondRound);

    // ...until charon restarts and has forgotten them.
    charon_->dropConnections();
    QTRY_COMPARE(log_.statuses(), secondRound + QList<int>({Disconnecting, Disconnected}));
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QVERIFY(charon_->waitForCommand("initiate", 3));
    QCOMPARE(requestsOf("load-cert").size(), 2u);
    QCOMPARE(requestsOf("stats").size(), 2u);
}

void TstStrongSwanBackend::unreachableCharonRefusesStart()
{
    StrongSwanSettings settings;
    settings.socketPath = dir_->filePath("nothing.vici").toStdString();
    auto backend = makeStrongSwanBackend(settings);
    log_.attach(*backend);
    const std::optional<std::string> refusal = backend->start(configuration());
    QVERIFY(refusal);
    QCOMPARE(*refusal, "The IKEv2 service (charon) is not reachable: cannot connect to " +
                           settings.socketPath + ": No such file or directory");
    QVERIFY(log_.statuses().isEmpty());
}

void TstStrongSwanBackend::charonRefusalRefusesStart_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("unloadsSecret");

    QTest::newRow("load-conn") << "load-conn"
                               << "The IKEv2 service (charon) refused the VPN configuration: bad things"
                               << true;
    QTest::newRow("load-shared") << "load-shared"
                                 << "The IKEv2 service (charon) refused the VPN password: bad things"
                                 << false;
    QTest::newRow("load-cert") << "load-cert"
                               << "The IKEv2 service (charon) refused the CA certificate in %1: bad things"
                               << false;
}

void TstStrongSwanBackend::charonRefusalRefusesStart()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QFETCH(bool, unloadsSecret);
    charon_->setCommandHandler([command = command.toStdString()](const FakeRequest &request) {
        return request.command == command ? FakeAnswer::failure("bad things") : FakeAnswer::success();
    });
    backend_ = makeBackend();
    const std::optional<std::string> refusal = backend_->start(configuration());
    QVERIFY(refusal);
    QCOMPARE(QString::fromStdString(*refusal), expected.contains("%1") ? expected.arg(caFile_) : expected);
    QCOMPARE(requestsOf("initiate").size(), 0u);
    QCOMPARE(requestsOf("unload-shared").size(), unloadsSecret ? 1u : 0u);
    QVERIFY(log_.statuses().isEmpty());
}

void TstStrongSwanBackend::invalidInputIsRefusedBeforeCharon_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");

    const QString badServer = "The VPN server address is not a valid host name or IP address.";
    const QString badId = "The VPN server's remote identifier is not a valid host name or IP address.";
    QTest::newRow("empty server") << "server" << QByteArray() << badServer;
    QTest::newRow("wildcard server") << "server" << QByteArray("%any") << badServer;
    QTest::newRow("address range") << "server" << QByteArray("10.0.0.0/8") << badServer;
    QTest::newRow("two servers") << "server" << QByteArray("a.test,b.test") << badServer;
    QTest::newRow("server with space") << "server" << QByteArray("vpn1.test ") << badServer;
    QTest::newRow("label too long") << "server" << QByteArray(64, 'a') << badServer;
    QTest::newRow("empty label") << "server" << QByteArray("vpn..test") << badServer;
    QTest::newRow("wildcard identity") << "id" << QByteArray("*.test") << badId;
    QTest::newRow("any identity") << "id" << QByteArray("%any") << badId;
    QTest::newRow("DN identity") << "id" << QByteArray("CN=vpn1.test") << badId;
    QTest::newRow("email identity") << "id" << QByteArray("vpn@vpn1.test") << badId;
    QTest::newRow("empty user") << "user" << QByteArray() << "The VPN user name is empty.";
    QTest::newRow("user with NUL") << "user" << QByteArray("al\0ice", 6)
                                   << "The VPN user name contains control characters.";
    QTest::newRow("user with newline")
        << "user" << QByteArray("alice\nbob") << "The VPN user name contains control characters.";
    QTest::newRow("user too long") << "user" << QByteArray(256, 'u') << "The VPN user name is too long.";
    QTest::newRow("password too long")
        << "password" << QByteArray(1025, 'p') << "The VPN password is too long.";
}

void TstStrongSwanBackend::invalidInputIsRefusedBeforeCharon()
{
    QFETCH(QString, field);
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    VpnTunnelConfiguration c = configuration();
    const std::string text = value.toStdString();
    if (field == "server")
        c.serverAddress = text;
    else if (field == "id")
        c.remoteIdentifier = text;
    else if (field == "user")
        c.username = text;
    else
        c.password = text;
    backend_ = makeBackend();
    const std::optional<std::string> refusal = backend_->start(c);
    QVERIFY(refusal);
    QCOMPARE(QString::fromStdString(*refusal), expected);
    QCOMPARE(charon_->connectionCount(), 0);
}

void TstStrongSwanBackend::unreadableCaRefusesStart()
{
    StrongSwanSettings settings;
    settings.socketPath = charon_->path();
    settings.extraCaFiles = {dir_->filePath("missing-ca.crt").toStdString()};
    auto backend = makeStrongSwanBackend(settings);
    const std::optional<std::string> refusal = backend->start(configuration());
    QVERIFY(refusal);
    QVERIFY2(refusal->starts_with("The CA certificate file " + settings.extraCaFiles[0] + " cannot be read"),
             refusal->c_str());
    QCOMPARE(requestsOf("initiate").size(), 0u);
}

QTEST_GUILESS_MAIN(TstStrongSwanBackend)
#include "tst_strongswan_backend.moc"
