// The whole host with a real tunnel: "startVpn" and "stopVpn" over the host's
// channels, the password through a real Secret Service, the strongSwan
// backend driving the client's charon against a strongSwan responder in
// network namespaces of the test's own (tests/platform/vici/fixture).

#include "account_service_fixture.h"
#include "bridge_fixture.h"
#include "private_secret_service.h"
#include "tunnel_fixture.h"

#include "codec/standard_codec.h"
#include "network_extension_testing/ne_testing.h"
#include "security/keychain_backend.h"
#include "vici/strongswan_backend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

// Charon's failure paths take up to the server's MSCHAPv2 retry delay (2 s).
constexpr int tunnelTimeoutMs = 20000;

// The status words of a timeline, each repeat of the word before dropped: the
// host sends "connecting" itself and again for the system's notification.
QStringList statusWords(const QStringList &events)
{
    QStringList words;
    for (const QString &event : events) {
        if (event.startsWith("status: ")) {
            const QString word = event.mid(8);
            if (words.isEmpty() || words.last() != word)
                words << word;
        }
    }
    return words;
}

QStringList logLines(const QStringList &events)
{
    QStringList lines;
    for (const QString &event : events) {
        if (event.startsWith("log: "))
            lines << event.mid(5);
    }
    return lines;
}

// Whether `wanted` appears in `lines` in this order (others may come between).
bool inOrder(const QStringList &lines, const QStringList &wanted)
{
    qsizetype next = 0;
    for (const QString &line : lines) {
        if (next < wanted.size() && line == wanted[next])
            ++next;
    }
    return next == wanted.size();
}

// Takes the server's link down for a scope when asked: charon's DELETE then
// goes unanswered, and charon holds the SA until its 3 s wait ends.
class SilentServer {
public:
    SilentServer(const TunnelFixture &tunnel, bool silent)
        : tunnel_(tunnel)
        , silent_(silent && tunnel.setServerLinkUp(false))
    {
    }
    ~SilentServer()
    {
        if (silent_)
            tunnel_.setServerLinkUp(true);
    }
    SilentServer(const SilentServer &) = delete;
    SilentServer &operator=(const SilentServer &) = delete;
    bool isSilent() const { return silent_; }

private:
    const TunnelFixture &tunnel_;
    bool silent_;
};

}  // namespace

class TestHostStrongSwanTunnel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startVpnConnectsAndStopVpnDisconnects();
    void wrongPasswordEndsDisconnected();
    void wrongServerIdentityEndsDisconnected();
    void charonNotRunningRefusesStart();
    void aStopAfterARefusedStartEndsDisconnected();
    void charonsReasonsArePrinted();
    void aKilledClientsTunnelIsAdoptedAndStopped();
    void sigtermWhileConnectedLeavesNoSa_data();
    void sigtermWhileConnectedLeavesNoSa();
    void exitFromTheClosePromptWhileConnectedLeavesNoSa_data();
    void exitFromTheClosePromptWhileConnectedLeavesNoSa();
    void aStopWhileCharonStallsReturnsAtOnce();

private:
    EncodableValue startArguments(const std::string &server, const std::string &password) const;
    // Collects the timeline until `event` is in it.
    QStringList eventsUntil(const QString &event);
    // Starts a client of the tunnel in a process of its own and waits until it is connected.
    bool startClient(QProcess &client);

    // The program keeps one keychain item; in the test session's shared
    // keyring other tests write it too, with other passwords.
    PrivateSecretService secrets_;
    TunnelFixture tunnel_;
    BridgeFixture bridge_;
    bool connected_ = false;
};

void TestHostStrongSwanTunnel::initTestCase()
{
    QVERIFY(secrets_.startBus());
    QVERIFY(secrets_.startKeyring());
    QVERIFY(tunnel_.up());
}

void TestHostStrongSwanTunnel::cleanupTestCase()
{
    QVERIFY(tunnel_.down());
    secrets_.stopBus();
}

void TestHostStrongSwanTunnel::init()
{
    bridge_.setUp();
    // The user's own keychain: the Secret Service, here the test's own.
    setKeychainBackend(nullptr);
    NEVPNTesting::setBackend(makeStrongSwanBackend(tunnel_.settings()));
    QCOMPARE(bridge_.listen(kStatusChannel), QString("ok"));
    QCOMPARE(bridge_.listen(kLogChannel), QString("ok"));
    bridge_.takeEvents();
    bridge_.takePrinted();
    connected_ = false;
}

void TestHostStrongSwanTunnel::cleanup()
{
    if (connected_) {
        bridge_.invoke("stopVpn");
        eventsUntil("status: disconnected");
    }
    bridge_.tearDown();
}

EncodableValue TestHostStrongSwanTunnel::startArguments(const std::string &server,
                                                        const std::string &password) const
{
    return EncodableMap{{"server", server},
                        {"username", tunnel_.value("FIXTURE_USER").toStdString()},
                        {"password", password}};
}

QStringList TestHostStrongSwanTunnel::eventsUntil(const QString &event)
{
    QStringList events;
    const bool arrived = QTest::qWaitFor(
        [&] {
            events += bridge_.takeEvents();
            return events.contains(event);
        },
        tunnelTimeoutMs);
    if (!arrived)
        qWarning("\"%s\" never came; the timeline:\n%s", qPrintable(event), qPrintable(events.join('\n')));
    return events;
}

void TestHostStrongSwanTunnel::startVpnConnectsAndStopVpnDisconnects()
{
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    QVERIFY(!tunnel_.pingInner());

    QCOMPARE(bridge_.invoke("startVpn", startArguments(server, TunnelFixture::password)),
             QString("connecting"));
    connected_ = true;
    const QStringList up = eventsUntil("status: connected");
    QCOMPARE(statusWords(up), (QStringList{"connecting", "connected"}));
    QVERIFY2(inOrder(logLines(up),
                     {"Password stored successfully in the Keychain.", "VPN connected successfully."}),
             qPrintable(up.join('\n')));
    QVERIFY(tunnel_.pingInner());

    QCOMPARE(bridge_.invoke("stopVpn"), QString("disconnecting"));
    const QStringList down = eventsUntil("status: disconnected");
    connected_ = false;
    QCOMPARE(statusWords(down), (QStringList{"disconnecting", "disconnected"}));
    QVERIFY2(inOrder(logLines(down), {"VPN disconnecting.", "VPN disconnected."}),
             qPrintable(down.join('\n')));
    QVERIFY(!tunnel_.pingInner());
    QCOMPARE(tunnel_.activeSas(), 0);

    // The password went to the keychain and charon, never to a line.
    for (const QString &line : up + down + bridge_.takePrinted())
        QVERIFY2(!line.contains(QString::fromStdString(TunnelFixture::password)), qPrintable(line));
}

void TestHostStrongSwanTunnel::wrongPasswordEndsDisconnected()
{
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    QCOMPARE(bridge_.invoke("startVpn", startArguments(server, "not the password")), QString("connecting"));
    connected_ = true;
    const QStringList events = eventsUntil("status: disconnected");
    connected_ = false;
    QCOMPARE(statusWords(events), (QStringList{"connecting", "disconnected"}));
    QVERIFY2(logLines(events).contains("VPN disconnected."), qPrintable(events.join('\n')));
    QCOMPARE(tunnel_.activeSas(), 0);
}

void TestHostStrongSwanTunnel::wrongServerIdentityEndsDisconnected()
{
    // Resolves to the same server, whose certificate names another host.
    const std::string other = tunnel_.value("FIXTURE_OTHER_NAME").toStdString();
    QCOMPARE(bridge_.invoke("startVpn", startArguments(other, TunnelFixture::password)),
             QString("connecting"));
    connected_ = true;
    const QStringList events = eventsUntil("status: disconnected");
    connected_ = false;
    QCOMPARE(statusWords(events), (QStringList{"connecting", "disconnected"}));
    QCOMPARE(tunnel_.activeSas(), 0);
}

void TestHostStrongSwanTunnel::charonNotRunningRefusesStart()
{
    StrongSwanSettings settings = tunnel_.settings();
    settings.socketPath += ".absent";
    NEVPNTesting::setBackend(makeStrongSwanBackend(settings));
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    const QString reason =
        QString::fromStdString("The IKEv2 service (charon) is not reachable: cannot connect to " +
                               settings.socketPath + ": No such file or directory");

    QCOMPARE(bridge_.invoke("startVpn", startArguments(server, TunnelFixture::password)),
             "VPN_ERROR / Failed to start VPN / " + reason);
    const QStringList events = bridge_.takeEvents();
    QVERIFY2(events.contains("log: Failed to start VPN: " + reason), qPrintable(events.join('\n')));
    QCOMPARE(statusWords(events), QStringList{"error"});
}

bool TestHostStrongSwanTunnel::startClient(QProcess &client)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(BF_TUNNEL_CLIENT,
                 {QString::fromStdString(tunnel_.clientSocket()), tunnel_.value("FIXTURE_CA"),
                  tunnel_.value("FIXTURE_SERVER_NAME"), tunnel_.value("FIXTURE_USER")});
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    while (!output.contains("connected\n") && timer.elapsed() < tunnelTimeoutMs) {
        if (client.state() == QProcess::NotRunning)
            return false;
        client.waitForReadyRead(100);
        output += client.readAllStandardOutput();
    }
    return output.contains("connected\n");
}

void TestHostStrongSwanTunnel::aStopAfterARefusedStartEndsDisconnected()
{
    StrongSwanSettings settings = tunnel_.settings();
    settings.socketPath += ".absent";
    NEVPNTesting::setBackend(makeStrongSwanBackend(settings));
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    QVERIFY(
        bridge_.invoke("startVpn", startArguments(server, TunnelFixture::password)).startsWith("VPN_ERROR"));
    QCOMPARE(statusWords(bridge_.takeEvents()), QStringList{"error"});

    QCOMPARE(bridge_.invoke("stopVpn"), QString("disconnecting"));
    const QStringList events = eventsUntil("status: disconnected");
    QCOMPARE(statusWords(events), (QStringList{"disconnecting", "disconnected"}));
    QVERIFY2(inOrder(logLines(events), {"VPN disconnecting.", "VPN disconnected."}),
             qPrintable(events.join('\n')));
}

void TestHostStrongSwanTunnel::charonsReasonsArePrinted()
{
    // A wrong password and a server that is not the one asked for both end
    // "disconnected"; the printed reasons tell them apart.
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    const std::string other = tunnel_.value("FIXTURE_OTHER_NAME").toStdString();
    QStringList reasons;
    for (const auto &[address, password] :
         {std::pair{server, std::string("not the password")}, std::pair{other, TunnelFixture::password}}) {
        QCOMPARE(bridge_.invoke("startVpn", startArguments(address, password)), QString("connecting"));
        eventsUntil("status: disconnected");
        QStringList printed;
        QTRY_VERIFY_WITH_TIMEOUT(
            (printed += bridge_.takePrinted(), !printed.filter(QRegularExpression("^charon: ")).isEmpty()),
            tunnelTimeoutMs);
        const QStringList lines = printed.filter(QRegularExpression("^charon: "));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(!lines[0].contains(QString::fromStdString(TunnelFixture::password)), qPrintable(lines[0]));
        QVERIFY2(!lines[0].contains("not the password"), qPrintable(lines[0]));
        reasons << lines[0];
    }
    QVERIFY2(reasons[0] != reasons[1], qPrintable(reasons.join('\n')));
    QVERIFY2(reasons[0].contains("EAP"), qPrintable(reasons[0]));
}

void TestHostStrongSwanTunnel::aKilledClientsTunnelIsAdoptedAndStopped()
{
    // This host sits out the first run: its backend would follow that run's
    // tunnel as well.
    NEVPNTesting::setBackend(std::make_unique<QuietBackend>());
    QProcess client;
    QVERIFY(startClient(client));
    QCOMPARE(tunnel_.activeSas(), 1);
    ::kill(pid_t(client.processId()), SIGKILL);
    QVERIFY(client.waitForFinished(10000));
    // charon keeps the tunnel, and the traffic goes through it.
    QCOMPARE(tunnel_.activeSas(), 1);
    QVERIFY(tunnel_.pingInner());

    // A new run of the program finds it: "connected", the usual way.
    bridge_.takeEvents();
    NEVPNTesting::setBackend(makeStrongSwanBackend(tunnel_.settings()));
    connected_ = true;
    const QStringList found = eventsUntil("status: connected");
    QCOMPARE(statusWords(found), QStringList{"connected"});
    QVERIFY2(logLines(found).contains("VPN connected successfully."), qPrintable(found.join('\n')));

    // A start is answered from that state, with no second SA.
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    QCOMPARE(bridge_.invoke("startVpn", startArguments(server, TunnelFixture::password)),
             QString("connecting"));
    QCOMPARE(statusWords(eventsUntil("status: connected")), (QStringList{"connecting", "connected"}));
    QCOMPARE(tunnel_.activeSas(), 1);

    // DISCONNECT takes it down.
    QCOMPARE(bridge_.invoke("stopVpn"), QString("disconnecting"));
    const QStringList down = eventsUntil("status: disconnected");
    connected_ = false;
    QCOMPARE(statusWords(down), (QStringList{"disconnecting", "disconnected"}));
    QCOMPARE(tunnel_.activeSas(), 0);
    QVERIFY(!tunnel_.pingInner());
}

void TestHostStrongSwanTunnel::sigtermWhileConnectedLeavesNoSa_data()
{
    QTest::addColumn<bool>("serverAnswers");
    QTest::newRow("the server answers") << true;
    // A program that ended before the tunnel was down would leave the SA.
    QTest::newRow("the server is silent") << false;
}

void TestHostStrongSwanTunnel::sigtermWhileConnectedLeavesNoSa()
{
    QFETCH(bool, serverAnswers);
    QProcess client;
    QVERIFY(startClient(client));
    QCOMPARE(tunnel_.activeSas(), 1);
    const SilentServer silence(tunnel_, !serverAnswers);
    QVERIFY(serverAnswers || silence.isSilent());
    ::kill(pid_t(client.processId()), SIGTERM);
    QVERIFY(client.waitForFinished(tunnelTimeoutMs));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(tunnel_.activeSas(), 0);
}

void TestHostStrongSwanTunnel::exitFromTheClosePromptWhileConnectedLeavesNoSa_data()
{
    QTest::addColumn<bool>("serverAnswers");
    QTest::newRow("the server answers") << true;
    // A program that ended before the tunnel was down would leave the SA.
    QTest::newRow("the server is silent") << false;
}

void TestHostStrongSwanTunnel::exitFromTheClosePromptWhileConnectedLeavesNoSa()
{
    QFETCH(bool, serverAnswers);
    // The program as a person uses it: sign in at the substitute service,
    // which lists the fixture's server, CONNECT, close the window, Exit.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString serverIp = QStringLiteral("10.99.0.1");
    const QJsonObject data{
        {"users", QJsonArray{QJsonObject{{"username", tunnel_.value("FIXTURE_USER")},
                                         {"password", QString::fromStdString(TunnelFixture::password)}}}},
        {"servers", QJsonArray{QJsonObject{{"name", "Fixture"},
                                           {"main_ip", serverIp},
                                           {"main_domain", tunnel_.value("FIXTURE_SERVER_NAME")},
                                           {"country_code", "de"},
                                           {"city_string", "Fixture"},
                                           {"country_string", "Germany"}}}}};
    QFile dataFile(home.filePath("data.json"));
    QVERIFY(dataFile.open(QIODevice::WriteOnly));
    dataFile.write(QJsonDocument(data).toJson());
    dataFile.close();
    AccountServiceFixture service(QStringLiteral(PROGRAM_CERTS));
    QVERIFY2(service.start({"--port", QString::number(PROGRAM_PORT), "--data", dataFile.fileName()}),
             qPrintable(service.errorString()));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(BF_TUNNEL_PROGRAM,
                  {QString::fromStdString(tunnel_.clientSocket()), tunnel_.value("FIXTURE_CA"),
                   tunnel_.value("FIXTURE_USER"), QString::fromStdString(TunnelFixture::password), serverIp});
    struct EndProgram {
        QProcess &program;
        ~EndProgram()
        {
            if (program.state() != QProcess::NotRunning) {
                program.kill();
                program.waitForFinished();
            }
        }
    } endProgram{program};
    QByteArray output;
    QVERIFY(QTest::qWaitFor(
        [&] {
            output += program.readAllStandardOutput();
            return output.contains("connected\n") || program.state() == QProcess::NotRunning;
        },
        tunnelTimeoutMs + 20000));
    QVERIFY2(output.contains("connected\n"), output.constData());
    QCOMPARE(tunnel_.activeSas(), 1);

    const SilentServer silence(tunnel_, !serverAnswers);
    QVERIFY(serverAnswers || silence.isSilent());

    // Exit stops the tunnel, and the program ends once charon has taken it
    // down, within its patience (5 s).
    QElapsedTimer exiting;
    exiting.start();
    program.write("exit\n");
    QVERIFY(program.waitForFinished(tunnelTimeoutMs));
    const qint64 took = exiting.elapsed();
    QCOMPARE(tunnel_.activeSas(), 0);
    output += program.readAllStandardOutput();
    QVERIFY2(output.contains("exiting\n"), output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(took < 8000, qPrintable(QString::number(took)));
    qInfo("Exit to the program's end: %lld ms", took);
}

void TestHostStrongSwanTunnel::aStopWhileCharonStallsReturnsAtOnce()
{
    const qint64 charon = tunnel_.clientCharonPid();
    QVERIFY(charon > 0);
    // Let the backend reach charon first, as it does at start-up.
    QTest::qWait(300);
    QCOMPARE(::kill(pid_t(charon), SIGSTOP), 0);
    struct Resume {
        qint64 pid;
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume{charon};

    // The start waits for charon on a worker thread...
    const std::string server = tunnel_.value("FIXTURE_SERVER_NAME").toStdString();
    bool startAnswered = false;
    bridge_.applicationMessenger()->send(
        kServiceChannel,
        StandardMethodCodec::encodeMethodCall({"startVpn", startArguments(server, TunnelFixture::password)}),
        [&startAnswered](ByteBuffer) { startAnswered = true; });
    QTest::qWait(500);
    QVERIFY(!startAnswered);

    // ...while the main thread keeps turning: the longest gap between two
    // ticks of a 1 ms timer while the stop is handled.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    QCOMPARE(bridge_.invoke("stopVpn"), QString("disconnecting"));
    QTest::qWait(200);
    ticker.stop();
    qInfo("longest main-thread stall during the stop: %lld ms", longest);
    QVERIFY2(longest < 100, qPrintable(QString::number(longest)));

    ::kill(pid_t(charon), SIGCONT);
    connected_ = true;
    const QStringList events = eventsUntil("status: disconnected");
    connected_ = false;
    QVERIFY(QTest::qWaitFor([&] { return startAnswered; }, tunnelTimeoutMs));
    QVERIFY2(statusWords(events).endsWith("disconnected"), qPrintable(events.join('\n')));
    QCOMPARE(tunnel_.activeSas(), 0);
}

int main(int argc, char **argv)
{
    if (const QString missing = TunnelFixture::missingPrerequisite(); !missing.isEmpty()) {
        std::printf("SKIP: host real-tunnel test not run: %s\n", qPrintable(missing));
        return TunnelFixture::skipReturnCode;
    }
    QApplication app(argc, argv);
    TestHostStrongSwanTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_strongswan_tunnel.moc"
