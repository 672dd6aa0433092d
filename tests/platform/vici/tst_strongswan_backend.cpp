// The strongSwan backend against a fake charon: what it loads and asks for,
// how charon's events become status changes, and what it refuses.

#include "async/print.h"
#include "fake_charon.h"
#include "status_log.h"
#include "vici/strongswan_backend.h"
#include "vici/wire.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>

namespace {

// Used as the connection name in the settings and as the IKE and child name in the fake events;
// events under any other name must be ignored.
const std::string connectionName = "bf-test";

// Holds charon's answer to a command until the test releases it.
class Gate {
public:
    // Blocks the fake charon's connection thread until open() is called. answer_ stays set
    // afterwards, so every later wait, such as a second initiate, returns the same answer at once.
    FakeAnswer wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return answer_.has_value(); });
        return *answer_;
    }
    // Only the first answer is kept; a later open, like cleanup's failure, changes nothing but
    // still wakes any waiter.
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

// Builds the body of an ike-updown or ike-update event: the "up" key appears only when up is true,
// then a section named after the IKE connection. For example, ikeUpDown(n, "5", false, "DELETING")
// gives no "up" key and a section n with uniqueid=5 and state=DELETING.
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
    // The child's uniqueid is "1" followed by the IKE id, so IKE id "5" gives child id "15".
    childSa.add("name", child).add("uniqueid", "1" + id).add("state", up ? "INSTALLED" : "DELETING");
    ViciMessage sa;
    // The IKE SA is always ESTABLISHED here; only the child's state, INSTALLED or DELETING, and
    // the "up" key tell up from down.
    sa.add("uniqueid", id)
        .add("state", "ESTABLISHED")
        .addSection("child-sas", ViciMessage().addSection(child + "-1", childSa));
    ViciMessage event;
    if (up)
        event.add("up", "yes");
    return event.addSection(ike, sa);
}

// Body of an ike-rekey event: under the IKE section, "old" and "new" each carry one uniqueid, e.g.
// old 5 and new 9.
ViciMessage ikeRekey(const std::string &ike, const std::string &oldId, const std::string &newId)
{
    ViciMessage sa;
    sa.addSection("old", ViciMessage().add("uniqueid", oldId))
        .addSection("new", ViciMessage().add("uniqueid", newId));
    return ViciMessage().addSection(ike, sa);
}

// One IKE SA of a list-sas answer.
ViciMessage listedSa(const std::string &id, const std::string &state, const std::string &childState,
                     std::vector<std::string> activeTasks = {})
{
    ViciMessage sa;
    sa.add("uniqueid", id).add("state", state);
    // tasks-active is added only when tasks are given; silentServerEndsTheSa passes IKE_DPD to
    // show an exchange still pending.
    if (!activeTasks.empty())
        sa.addList("tasks-active", std::move(activeTasks));
    // An empty childState leaves out child-sas entirely, which is how the "being set up" row lists
    // an SA with no child yet.
    if (!childState.empty()) {
        ViciMessage child;
        child.add("name", connectionName).add("uniqueid", "1" + id).add("state", childState);
        sa.addSection("child-sas", ViciMessage().addSection(connectionName + "-1", std::move(child)));
    }
    return ViciMessage().addSection(connectionName, std::move(sa));
}

VpnTunnelConfiguration configuration()
{
    // A valid baseline: invalidInputIsRefusedBeforeCharon changes one field of it at a time, and
    // passwordTravelsOnlyInLoadShared searches the wire bytes for this exact password.
    VpnTunnelConfiguration c;
    c.serverAddress = "vpn1.test";
    c.remoteIdentifier = "vpn1.test";
    c.username = "alice";
    c.password = "pa55 w0rd!";
    return c;
}

std::string bytesOf(const ViciMessage &message)
{
    // The encoded wire form covers nested sections and lists, so a search in it finds the password
    // wherever it sits in a request.
    return ViciWire::encodeMessage(message);
}

// Kept as int because StatusLog::statuses() gives QList<int>, so expected lists compare directly.
constexpr int Disconnected = NEVPNStatusDisconnected;
constexpr int Connecting = NEVPNStatusConnecting;
constexpr int Connected = NEVPNStatusConnected;
constexpr int Reasserting = NEVPNStatusReasserting;
constexpr int Disconnecting = NEVPNStatusDisconnecting;

}  // namespace

// Each slot runs between init() and cleanup(), so every test gets a new temporary directory,
// socket, fake charon, gate and plugin list.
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
    void adoptsTunnelLeftByEarlierRun_data();
    void adoptsTunnelLeftByEarlierRun();
    void adoptsAgainWhenItReachesCharonAgain();
    void stopWhileStartWaitsForCharonReturnsAtOnce();
    void failureReasonIsPrinted();
    void silentServerEndsTheSa();

private:
    // Builds a backend on the fake's socket with the test CA and connectionName, and attaches
    // log_, which opens it.
    std::unique_ptr<VpnBackend> makeBackend();
    // Starts and lets the fake answer initiate only when the test opens gate_.
    void startHeld();
    // The requests with that command, in the order the fake received them.
    std::vector<FakeRequest> requestsOf(const std::string &command) const;
    std::vector<std::string> commandsBesideListings() const;

    // Holds the socket file and outlives charon_ and backend_, as cleanup() resets them in that
    // order.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeCharon> charon_;
    // Shared with the command handler, which may still be blocked in wait() on a connection
    // thread.
    std::shared_ptr<Gate> gate_;
    // Read through a pointer by the default handler, so a test that reassigns it before starting
    // changes what stats reports.
    std::vector<std::string> plugins_;
    std::unique_ptr<VpnBackend> backend_;
    StatusLog log_;
    QString caFile_;
};

// Sets the default command handler afresh, since tests replace it.
void TstStrongSwanBackend::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    charon_ = std::make_unique<FakeCharon>(dir_->filePath("charon.vici").toStdString());
    gate_ = std::make_shared<Gate>();
    plugins_ = {"random", "openssl", "kernel-libipsec", "vici"};
    caFile_ = QFINDTESTDATA("testdata/ca.crt");
    QVERIFY(!caFile_.isEmpty());

    // The gate is captured by shared_ptr and the plugins by pointer, so
    // encapsulatesOnlyForUserspaceEsp can reassign plugins_ after init() and the stats answer
    // follows.
    std::shared_ptr<Gate> gate = gate_;
    std::vector<std::string> *plugins = &plugins_;
    charon_->setCommandHandler([gate, plugins](const FakeRequest &request) {
        // initiate blocks until the test opens the gate, like charon's initiate, which answers
        // only once the SA is up or has failed.
        if (request.command == "initiate")
            return gate->wait();
        // stats lists the plugins; encapsulatesOnlyForUserspaceEsp shows that the backend picks
        // encap from this list.
        if (request.command == "stats")
            return FakeAnswer::of(ViciMessage().add("uptime", "1").addList("plugins", *plugins));
        // Everything else succeeds, including list-sas, which sends no list-sa events, so no
        // tunnel is found to adopt.
        return FakeAnswer::success();
    });
    // log_ is a member that outlives each test, so statuses of the previous test are dropped here.
    log_.clear();
}

void TstStrongSwanBackend::cleanup()
{
    // Opening the gate first releases any initiate still blocked, so its connection thread can end
    // before the backend and charon_ go.
    gate_->open(FakeAnswer::failure("test over"));
    backend_.reset();
    charon_.reset();
    dir_.reset();
}

// After attach() opens it, the backend asks charon for list-sas by itself, as
// stopWhileIdleDoesNothing waits for.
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

// start() returns no refusal while initiate is still pending; by the time it has been requested,
// Connecting must have been reported, and no further status comes until the gate opens.
void TstStrongSwanBackend::startHeld()
{
    backend_ = makeBackend();
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QVERIFY(charon_->waitForCommand("initiate"));
    QTRY_COMPARE(log_.statuses(), QList<int>{Connecting});
}

// list-sas is sent at times of the backend's own, for adoption and watching, so it is left out
// where the order of the other commands is compared.
std::vector<std::string> TstStrongSwanBackend::commandsBesideListings() const
{
    std::vector<std::string> commands;
    for (const std::string &command : charon_->commands()) {
        if (command != "list-sas")
            commands.push_back(command);
    }
    return commands;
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
    // The four event registrations are awaited before the checks, so all of start's requests have
    // been recorded.
    QVERIFY(charon_->waitForRegistrations("ike-updown", 1));
    QVERIFY(charon_->waitForRegistrations("child-updown", 1));
    QVERIFY(charon_->waitForRegistrations("ike-rekey", 1));
    QVERIFY(charon_->waitForRegistrations("ike-update", 1));

    // The listing that looks for a tunnel to adopt comes and goes beside these.
    const std::vector<std::string> expected{"stats", "load-shared", "load-conn", "initiate"};
    QCOMPARE(commandsBesideListings(), expected);
    // The CA never comes as load-cert; it travels inside load-conn as cacerts instead.
    QVERIFY(requestsOf("load-cert").empty());

    const ViciMessage secret = requestsOf("load-shared").at(0).arguments;
    // The secret's id is the connection name, which is also what unload-shared names when
    // stopping.
    QCOMPARE(*secret.value("id"), connectionName);
    QCOMPARE(*secret.value("type"), "EAP");
    QCOMPARE(*secret.value("data"), "pa55 w0rd!");
    // The owner is the user name prefixed "fqdn:", the same value that appears as eap_id in
    // load-conn.
    QCOMPARE(*secret.list("owners"), std::vector<std::string>{"fqdn:alice"});

    // load-conn carries a single section named after the connection, with all settings inside it.
    const ViciMessage *conn = requestsOf("load-conn").at(0).arguments.section(connectionName);
    QVERIFY(conn);
    QCOMPARE(*conn->value("version"), "2");
    QCOMPARE(*conn->list("remote_addrs"), std::vector<std::string>{"vpn1.test"});
    // Virtual IPs are asked for in both families, matching the full-tunnel remote_ts of both
    // families below.
    QCOMPARE(*conn->list("vips"), (std::vector<std::string>{"0.0.0.0", "::"}));
    QCOMPARE(*conn->section("local")->value("auth"), "eap-mschapv2");
    QCOMPARE(*conn->section("local")->value("eap_id"), "fqdn:alice");
    QCOMPARE(*conn->section("remote")->value("auth"), "pubkey");
    QCOMPARE(*conn->section("remote")->value("id"), "vpn1.test");
    // The test CA, as DER, trusted by this connection only.
    const std::vector<std::string> *cas = conn->section("remote")->list("cacerts");
    QVERIFY(cas);
    QCOMPARE(cas->size(), 1u);
    // A DER encoding begins with 0x30, the SEQUENCE tag, so the certificate travels as DER, not as
    // the PEM text of the file.
    QCOMPARE(static_cast<unsigned char>(cas->front().front()), 0x30);
    QCOMPARE(*conn->value("dpd_delay"), "30s");
    const ViciMessage *child = conn->section("children")->section(connectionName);
    QVERIFY(child);
    QCOMPARE(*child->list("remote_ts"), (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
    QCOMPARE(*child->value("dpd_action"), "clear");

    // initiate names both the IKE and the child config, both called connectionName.
    const ViciMessage initiate = requestsOf("initiate").at(0).arguments;
    QCOMPARE(*initiate.value("child"), connectionName);
    QCOMPARE(*initiate.value("ike"), connectionName);

    // No events are sent here, so Connected follows from the success answer of initiate alone.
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
    // With kernel-libipsec among the plugins, ESP is done in userspace and encap is "yes", even
    // when kernel-netlink is listed beside it; without it, "no".
    QFETCH(bool, libipsec);
    plugins_ = libipsec ? std::vector<std::string>{"kernel-libipsec", "kernel-netlink"}
                        : std::vector<std::string>{"kernel-netlink", "socket-default"};
    // plugins_ is set before startHeld() because stats is asked during start.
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

    // Every request is searched, including terminate, unload-shared and the listings; exactly one
    // carrier means load-shared was sent once and the password nowhere else.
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
    // With the child already up, the later success answer adds no second Connected.
    QTest::newRow("child up before initiate answers")
        << std::vector<Step>{{"ike-updown", ikeUpDown(n, "5", true, "ESTABLISHED")},
                             {"child-updown", childUpDown(n, "5", n, true)}}
        << true << QList<int>{Connecting, Connected};
    // The SA dies while still CONNECTING, so there is no Disconnecting, and the failure answer
    // does not add a second Disconnected.
    QTest::newRow("authentication fails")
        << std::vector<Step>{{"ike-updown", ikeUpDown(n, "5", false, "CONNECTING")}} << false
        << QList<int>{Connecting, Disconnected};
    // After Connected, the child's down and the IKE SA's DELETING together give Disconnecting then
    // Disconnected.
    QTest::newRow("server deletes the SA")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"child-updown", childUpDown(n, "5", n, false)},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")}}
        << true << QList<int>{Connecting, Connected, Disconnecting, Disconnected};
    // Events under another name, and a down of id 77 under our name while SA 5 is the one in use,
    // all leave Connected as it is.
    QTest::newRow("other connections are not ours")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"child-updown", childUpDown("other", "6", "other", true)},
                             {"ike-updown", ikeUpDown("other", "6", false, "DELETING")},
                             {"ike-updown", ikeUpDown(n, "77", false, "DELETING")},
                             {"ike-update", ikeUpDown("other", "6", true, "ESTABLISHED")}}
        << true << QList<int>{Connecting, Connected};
    // A child named someone-else under our IKE section does not count as up, so the failure answer
    // ends in Disconnected.
    QTest::newRow("a foreign child on our name is not ours")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", "someone-else", true)}} << false
        << QList<int>{Connecting, Disconnected};
    // An ike-update of the SA in use is taken as roaming: Reasserting, then Connected again.
    QTest::newRow("roaming reasserts")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"ike-update", ikeUpDown(n, "5", true, "ESTABLISHED")}}
        << true << QList<int>{Connecting, Connected, Reasserting, Connected};
    // The rekey moves the watched id from 5 to 9: the down of 5 is then ignored, the update of 9
    // reasserts, and the down of 9 ends the tunnel.
    QTest::newRow("rekeyed SA is followed")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"ike-rekey", ikeRekey(n, "5", "9")},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")},
                             {"ike-update", ikeUpDown(n, "9", true, "ESTABLISHED")},
                             {"ike-updown", ikeUpDown(n, "9", false, "DELETING")}}
        << true << QList<int>{Connecting, Connected, Reasserting, Connected, Disconnecting, Disconnected};
    // A child on SA 6 comes up while 5 is still up, so when 5 goes down, 6 carries the tunnel and
    // nothing is reported.
    QTest::newRow("make-before-break reauthentication")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"child-updown", childUpDown(n, "6", n, true)},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")}}
        << true << QList<int>{Connecting, Connected};
    // SA 5 goes down before 6 is up, so the tunnel is reported gone, then Connected again without
    // Connecting.
    QTest::newRow("break-before-make reauthentication")
        << std::vector<Step>{{"child-updown", childUpDown(n, "5", n, true)},
                             {"ike-updown", ikeUpDown(n, "5", false, "DELETING")},
                             {"child-updown", childUpDown(n, "6", n, true)}}
        << true << QList<int>{Connecting, Connected, Disconnecting, Disconnected, Connected};
    // SA 5 died while CONNECTING; a child up for the same id afterwards is stale and changes
    // nothing.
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
    // An event sent before the backend registers reaches no connection, and the check that
    // emitEvent gives 1 would fail.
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
    // The child of SA 3 comes up before initiate answers, as in the first row of
    // eventsBecomeStatuses.
    charon_->emitEvent("child-updown", childUpDown(connectionName, "3", connectionName, true));
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));

    backend_->stop();
    // terminate is read right after unload-shared has arrived, relying on terminate being
    // requested first.
    QVERIFY(charon_->waitForCommand("unload-shared"));
    const ViciMessage terminate = requestsOf("terminate").at(0).arguments;
    QCOMPARE(*terminate.value("ike"), connectionName);
    QCOMPARE(*terminate.value("force"), "yes");
    // Only the presence of a timeout is checked, not its value.
    QVERIFY(terminate.value("timeout"));
    QCOMPARE(*requestsOf("unload-shared").at(0).arguments.value("id"), connectionName);
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}));

    // charon's own down events after the stop change nothing.
    charon_->emitEvent("child-updown", childUpDown(connectionName, "3", connectionName, false));
    charon_->emitEvent("ike-updown", ikeUpDown(connectionName, "3", false, "DELETING"));
    backend_->stop();
    // The gate still holds success, so this second initiate is answered at once and the log goes
    // straight on to Connecting, Connected.
    QVERIFY(backend_->start(configuration()) == std::nullopt);
    QTRY_COMPARE(log_.statuses(),
                 (QList<int>{Connecting, Connected, Disconnecting, Disconnected, Connecting, Connected}));
}

void TstStrongSwanBackend::stopWhileConnectingEndsOnce()
{
    startHeld();
    backend_->stop();
    QVERIFY(charon_->waitForCommand("terminate"));
    // Disconnecting comes as soon as terminate is sent; Disconnected waits for initiate to fail.
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting}));
    // charon fails the pending initiate when its SA is terminated.
    gate_->open(FakeAnswer::failure("establishing CHILD_SA failed"));
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting, Disconnected}));
    // The failure of the pending initiate does not make the backend send terminate again.
    QCOMPARE(requestsOf("terminate").size(), 1u);
}

void TstStrongSwanBackend::stopBeforeCharonHasAnSaTerminatesLater()
{
    startHeld();
    // Only later requests use this handler; the initiate already blocked keeps waiting on the same
    // gate, captured again here.
    charon_->setCommandHandler([gate = gate_](const FakeRequest &request) {
        if (request.command == "initiate")
            return gate->wait();
        if (request.command == "terminate")
            return FakeAnswer::failure("no matching SAs to terminate found");
        return FakeAnswer::success();
    });
    backend_->stop();
    QVERIFY(charon_->waitForCommand("unload-shared"));
    // terminate found no SA yet, so the backend stays Disconnecting while initiate is pending.
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting}));
    // The SA came up after all: the backend takes it down again.
    gate_->open(FakeAnswer::success());
    // When initiate then succeeds, the backend sends a second terminate and only then reports
    // Disconnected.
    QVERIFY(charon_->waitForCommand("terminate", 2));
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnecting, Disconnected}));
}

void TstStrongSwanBackend::charonGoingAwayDisconnects()
{
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    // Closing the socket counts as the tunnel ending, with the full Disconnecting and Disconnected
    // pair.
    charon_->dropConnections();
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected, Disconnecting, Disconnected}));
}

void TstStrongSwanBackend::stopWhileIdleDoesNothing()
{
    backend_ = makeBackend();
    // list-sas shows the backend has opened and looked for a tunnel before stop is tried.
    QVERIFY(charon_->waitForCommand("list-sas"));
    // Nothing runs: nothing to terminate and no status of the backend's own
    // (the connection reports the current one).
    QVERIFY(!backend_->stop());
    QVERIFY(requestsOf("terminate").empty());
    QVERIFY(log_.statuses().isEmpty());
}

void TstStrongSwanBackend::startWhileConnectedKeepsTunnel()
{
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    const auto before = commandsBesideListings().size();

    VpnTunnelConfiguration other = configuration();
    // Even another server leaves the running tunnel alone: no command besides listings is sent.
    other.serverAddress = other.remoteIdentifier = "vpn2.test";
    QCOMPARE(backend_->start(other), std::nullopt);
    QCOMPARE(commandsBesideListings().size(), before);
    // Answered from the current state, so that whoever announced the start
    // hears where it stands.
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected, Connected}));
}

void TstStrongSwanBackend::startAfterCharonRestartReloads()
{
    // get-conns answers that our connection is loaded; the rest is as in the default handler.
    charon_->setCommandHandler([gate = gate_](const FakeRequest &request) {
        if (request.command == "initiate")
            return gate->wait();
        if (request.command == "get-conns")
            return FakeAnswer::of(ViciMessage().addList("conns", {connectionName}));
        return FakeAnswer::success();
    });
    startHeld();
    gate_->open(FakeAnswer::success());
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Connected}));
    backend_->stop();
    // Four statuses: Connecting, Connected, Disconnecting, Disconnected.
    QTRY_COMPARE(log_.statuses().size(), 4);

    // The same connection, its CAs with it, is loaded once per charon: a
    // second start skips it...
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    // The gate still holds success, so this initiate is answered at once.
    QVERIFY(charon_->waitForCommand("initiate", 2));
    QCOMPARE(requestsOf("load-conn").size(), 1u);
    QCOMPARE(requestsOf("stats").size(), 1u);
    // Statuses come on a thread of their own: without waiting for this round's,
    // the first round's Disconnected could pass for the restart's below.
    const QList<int> secondRound{Connecting, Connected, Disconnecting, Disconnected, Connecting, Connected};
    QTRY_COMPARE(log_.statuses(), secondRound);

    // ...until charon restarts and has forgotten them.
    charon_->dropConnections();
    // The backend's connection was dropped, so Connected turns into Disconnecting and
    // Disconnected.
    QTRY_COMPARE(log_.statuses(), secondRound + QList<int>({Disconnecting, Disconnected}));
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    // The third initiate also gets the stored success answer; load-conn and stats are now sent
    // again, once more each.
    QVERIFY(charon_->waitForCommand("initiate", 3));
    QCOMPARE(requestsOf("load-conn").size(), 2u);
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
    // The refusal names the socket path and the system's error text; no status is reported because
    // start is refused before anything runs.
    QCOMPARE(*refusal, "The IKEv2 service (charon) is not reachable: cannot connect to " +
                           settings.socketPath + ": No such file or directory");
    QVERIFY(log_.statuses().isEmpty());
}

void TstStrongSwanBackend::charonRefusalRefusesStart_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    // load-shared is sent before load-conn, so when load-conn fails the secret is already loaded
    // and is unloaded again; when load-shared fails there is nothing to unload.
    QTest::addColumn<bool>("unloadsSecret");

    QTest::newRow("load-conn") << "load-conn"
                               << "The IKEv2 service (charon) refused the VPN configuration: bad things"
                               << true;
    QTest::newRow("load-shared") << "load-shared"
                                 << "The IKEv2 service (charon) refused the VPN password: bad things"
                                 << false;
}

void TstStrongSwanBackend::charonRefusalRefusesStart()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    QFETCH(bool, unloadsSecret);
    // This handler replaces the default, so initiate would not block and stats lists no plugins;
    // only the named command fails.
    charon_->setCommandHandler([command = command.toStdString()](const FakeRequest &request) {
        return request.command == command ? FakeAnswer::failure("bad things") : FakeAnswer::success();
    });
    backend_ = makeBackend();
    const std::optional<std::string> refusal = backend_->start(configuration());
    QVERIFY(refusal);
    QCOMPARE(QString::fromStdString(*refusal), expected);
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
    // Each server row fails alone, from a valid baseline, with the same text for every way a
    // server address can be wrong.
    QTest::newRow("empty server") << "server" << QByteArray() << badServer;
    QTest::newRow("wildcard server") << "server" << QByteArray("%any") << badServer;
    QTest::newRow("address range") << "server" << QByteArray("10.0.0.0/8") << badServer;
    QTest::newRow("two servers") << "server" << QByteArray("a.test,b.test") << badServer;
    QTest::newRow("server with space") << "server" << QByteArray("vpn1.test ") << badServer;
    // 64 characters is one more than the 63 a DNS label may have.
    QTest::newRow("label too long") << "server" << QByteArray(64, 'a') << badServer;
    QTest::newRow("empty label") << "server" << QByteArray("vpn..test") << badServer;
    QTest::newRow("wildcard identity") << "id" << QByteArray("*.test") << badId;
    QTest::newRow("any identity") << "id" << QByteArray("%any") << badId;
    QTest::newRow("DN identity") << "id" << QByteArray("CN=vpn1.test") << badId;
    QTest::newRow("email identity") << "id" << QByteArray("vpn@vpn1.test") << badId;
    QTest::newRow("empty user") << "user" << QByteArray() << "The VPN user name is empty.";
    // The explicit length keeps the NUL inside the QByteArray and, via toStdString, in the user
    // name.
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
    // The conversion keeps embedded NULs, since QByteArray carries its own length.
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
    // Only listings reached charon: the input is judged before any command is sent.
    QVERIFY(commandsBesideListings().empty());
}

void TstStrongSwanBackend::unreadableCaRefusesStart()
{
    StrongSwanSettings settings;
    settings.socketPath = charon_->path();
    settings.extraCaFiles = {dir_->filePath("missing-ca.crt").toStdString()};
    // This backend is not attached to log_, so it is never opened and no status is checked.
    auto backend = makeStrongSwanBackend(settings);
    const std::optional<std::string> refusal = backend->start(configuration());
    QVERIFY(refusal);
    // Only the start of the text is checked; on failure the whole refusal is printed.
    QVERIFY2(refusal->starts_with("The CA certificate file " + settings.extraCaFiles[0] + " cannot be read"),
             refusal->c_str());
    QCOMPARE(requestsOf("initiate").size(), 0u);
}

void TstStrongSwanBackend::adoptsTunnelLeftByEarlierRun_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("childState");
    QTest::addColumn<int>("adopted");
    // An SA found established is adopted as Connected; one still CONNECTING without a child, as
    // Connecting.
    QTest::newRow("established") << "ESTABLISHED"
                                 << "INSTALLED" << Connected;
    QTest::newRow("being set up") << "CONNECTING"
                                  << "" << Connecting;
}

void TstStrongSwanBackend::adoptsTunnelLeftByEarlierRun()
{
    QFETCH(QString, state);
    QFETCH(QString, childState);
    QFETCH(int, adopted);
    FakeCharon *charon = charon_.get();
    const ViciMessage sa = listedSa("7", state.toStdString(), childState.toStdString());
    // The handler sends the listed SA as a list-sa event before answering list-sas. It uses a raw
    // pointer, since the handler belongs to the charon it points to.
    charon_->setCommandHandler([charon, sa](const FakeRequest &request) {
        if (request.command == "list-sas")
            charon->emitEvent("list-sa", sa);
        return FakeAnswer::success();
    });
    backend_ = makeBackend();
    QTRY_COMPARE(log_.statuses(), QList<int>{adopted});
    QCOMPARE(*requestsOf("list-sas").at(0).arguments.value("ike"), connectionName);

    // A start is answered from that state: no second SA.
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    // start is answered with the adopted state again, without loading the secret or initiating a
    // second SA.
    QTRY_COMPARE(log_.statuses(), (QList<int>{adopted, adopted}));
    QVERIFY(requestsOf("initiate").empty());
    QVERIFY(requestsOf("load-shared").empty());

    // And a stop takes it down.
    QVERIFY(backend_->stop());
    // stop() gives true and terminates the adopted SA by connection name.
    QVERIFY(charon_->waitForCommand("terminate"));
    QCOMPARE(*requestsOf("terminate").at(0).arguments.value("ike"), connectionName);
    QTRY_COMPARE(log_.statuses(), (QList<int>{adopted, adopted, Disconnecting, Disconnected}));
}

void TstStrongSwanBackend::adoptsAgainWhenItReachesCharonAgain()
{
    FakeCharon *charon = charon_.get();
    const ViciMessage sa = listedSa("7", "ESTABLISHED", "INSTALLED");
    charon_->setCommandHandler([charon, sa](const FakeRequest &request) {
        if (request.command == "list-sas")
            charon->emitEvent("list-sa", sa);
        return FakeAnswer::success();
    });
    backend_ = makeBackend();
    QTRY_COMPARE(log_.statuses(), QList<int>{Connected});
    // The socket closes (as when charon restarts); the tunnel counts as gone
    // until the backend is back on the socket and finds it again.
    charon_->dropConnections();
    // After the drop the tunnel is reported gone, then Connected once the backend is back on the
    // socket and lists the SA again.
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connected, Disconnecting, Disconnected, Connected}));
    // At least two listings, one before the drop and one after; more are allowed.
    QVERIFY(requestsOf("list-sas").size() >= 2u);
}

void TstStrongSwanBackend::stopWhileStartWaitsForCharonReturnsAtOnce()
{
    // charon takes its time over the password.
    auto held = std::make_shared<Gate>();
    charon_->setCommandHandler([held](const FakeRequest &request) {
        if (request.command == "load-shared")
            return held->wait();
        return FakeAnswer::success();
    });
    backend_ = makeBackend();
    // Starts as a refusal text, so a start that never returned would not pass for nullopt.
    std::optional<std::string> refusal = "not answered";
    // start() blocks on load-shared, so it runs on its own thread; it captures locals by reference
    // and is joined before they go out of scope.
    std::thread starter([&] { refusal = backend_->start(configuration()); });
    QVERIFY(charon_->waitForCommand("load-shared"));

    QElapsedTimer timer;
    timer.start();
    QVERIFY(backend_->stop());
    // stop() returns within 100 ms even though start is still waiting for charon.
    QVERIFY2(timer.elapsed() < 100, qPrintable(QString::number(timer.elapsed())));
    // Disconnecting comes with no Connecting before it, since start never reached initiate.
    QTRY_COMPARE(log_.statuses(), QList<int>{Disconnecting});

    held->open(FakeAnswer::success());
    starter.join();
    // The stopped start returns no refusal, and afterwards the secret is unloaded without any
    // initiate.
    QCOMPARE(refusal, std::nullopt);
    QTRY_COMPARE(log_.statuses(), (QList<int>{Disconnecting, Disconnected}));
    QVERIFY(requestsOf("initiate").empty());
    QVERIFY(charon_->waitForCommand("unload-shared"));
}

void TstStrongSwanBackend::failureReasonIsPrinted()
{
    QStringList printed;
    std::mutex printedMutex;
    // Lines printed by the backend are collected under a mutex, since printing may come from
    // another thread.
    setPrintHandler([&](std::string_view line) {
        std::lock_guard lock(printedMutex);
        printed << QString::fromUtf8(line.data(), qsizetype(line.size()));
    });
    FakeCharon *charon = charon_.get();
    charon_->setCommandHandler([charon](const FakeRequest &request) {
        if (request.command != "initiate")
            return FakeAnswer::success();
        // Three control-log lines precede the failure; only the one naming the EAP method failure
        // is joined to the errmsg as the printed reason, as "charon: <errmsg>: <line>".
        for (const char *line : {"establishing CHILD_SA bf-test{1}", "EAP_MSCHAPV2 method failed",
                                 "generating INFORMATIONAL request 4 [ N(AUTH_FAILED) ]"})
            charon->emitEvent("control-log",
                              ViciMessage().add("group", "IKE").add("level", "1").add("msg", line));
        return FakeAnswer::failure("establishing CHILD_SA 'bf-test' failed");
    });
    backend_ = makeBackend();
    QCOMPARE(backend_->start(configuration()), std::nullopt);
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connecting, Disconnected}));
    // Copies the list under the lock, so QTRY_COMPARE never reads it while the print handler
    // appends.
    const auto lines = [&] {
        std::lock_guard lock(printedMutex);
        return printed;
    };
    QTRY_COMPARE(lines(),
                 QStringList{"charon: establishing CHILD_SA 'bf-test' failed: EAP_MSCHAPV2 method failed"});
    // Restores the default print handler; the lambda above refers to locals of this test.
    setPrintHandler({});
}

void TstStrongSwanBackend::silentServerEndsTheSa()
{
    // The SA is up, but an exchange stays unanswered.
    FakeCharon *charon = charon_.get();
    // The listed SA carries IKE_DPD as an active task, an exchange that stays pending for the
    // whole test.
    const ViciMessage sa = listedSa("7", "ESTABLISHED", "INSTALLED", {"IKE_DPD"});
    charon_->setCommandHandler([charon, sa](const FakeRequest &request) {
        if (request.command == "list-sas")
            charon->emitEvent("list-sa", sa);
        return FakeAnswer::success();
    });
    StrongSwanSettings settings;
    settings.socketPath = charon_->path();
    settings.connectionName = connectionName;
    // No extra CA files are set; the SA is only adopted, never loaded.
    settings.peerTimeout = std::chrono::milliseconds(300);
    settings.watchInterval = std::chrono::milliseconds(50);
    backend_ = makeStrongSwanBackend(settings);
    log_.attach(*backend_);
    QTRY_COMPARE(log_.statuses(), QList<int>{Connected});
    QElapsedTimer timer;
    timer.start();
    QVERIFY(charon_->waitForCommand("terminate"));
    // The timer starts only once Connected is seen, after the backend is already watching, so the
    // bound lies below the 300 ms peerTimeout.
    QVERIFY(timer.elapsed() >= 200);
    const ViciMessage terminate = requestsOf("terminate").at(0).arguments;
    // terminate names the SA by its unique id, 7 from the listing, not by connection name.
    QCOMPARE(*terminate.value("ike-id"), "7");
    QCOMPARE(*terminate.value("force"), "yes");
    // charon's own event then tells that the SA is gone.
    charon_->emitEvent("ike-updown", ikeUpDown(connectionName, "7", false, "DELETING"));
    // Connected stays until charon's own down event; only then come Disconnecting and
    // Disconnected.
    QTRY_COMPARE(log_.statuses(), (QList<int>{Connected, Disconnecting, Disconnected}));
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TstStrongSwanBackend)
#include "tst_strongswan_backend.moc"
