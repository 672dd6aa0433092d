// Starting and stopping the tunnel of the saved configuration: what a start
// needs, what reaches the backend, and the status notifications that follow.

#include "ne_test_helpers.h"
#include "status_recorder.h"

#include "network_extension_testing/ne_testing.h"
#include "network_extension/ne_vpn_manager.h"
#include "network_extension/simulated_vpn_backend.h"
#include "security_testing/in_memory_keychain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <thread>

namespace {

// The escaped bytes lie outside ASCII, so the byte-for-byte comparison with what the backend
// receives also covers non-ASCII data.
const std::string kPassword = "p\xC3\xA4ssw\xC3\xB6rd";

// Records what the connection asks of it and reports nothing by itself.
class RecordingBackend : public VpnBackend {
public:
    // When set, start returns this text and the connection reports it as
    // NEVPNErrorConnectionFailed, as backendRefusal shows; nullopt lets the start succeed.
    std::optional<std::string> refusal;

    std::optional<std::string> start(const VpnTunnelConfiguration &configuration) override
    {
        std::lock_guard lock(mutex);
        starts.push_back(configuration);
        return refusal;
    }
    // Always succeeds, so stop tests only count the calls.
    bool stop() override
    {
        std::lock_guard lock(mutex);
        ++stops;
        return true;
    }

    std::mutex mutex;
    std::vector<VpnTunnelConfiguration> starts;
    int stops = 0;
};

// Stores the password as a generic-password keychain item and returns its persistent reference,
// which configurations keep instead of the password. An empty SecData comes back if the add yields
// no data.
SecData addPassword(const std::string &password)
{
    SecValue ref;
    SecItemAdd({{kSecClass, kSecClassGenericPassword},
                {kSecAttrAccount, "VPNCredentials"},
                {kSecValueData, SecData(password.begin(), password.end())},
                {kSecReturnPersistentRef, true}},
               &ref);
    return ref.data() ? *ref.data() : SecData();
}

}  // namespace

class TestVpnConnection : public QObject {
    Q_OBJECT

    QTemporaryDir config;
    // A new keychain in each init, so items and injected failures never carry over from one test
    // to the next.
    std::shared_ptr<InMemoryKeychain> keychain;
    // Persistent reference to kPassword in the current keychain, added in init.
    SecData reference;
    // Non-owning view of the RecordingBackend handed to NEVPNTesting in init; tests that install
    // another backend stop using it.
    RecordingBackend *backend = nullptr;

    // Saves an IKEv2 configuration as the host does.
    void saveConfiguration(const std::string &server, std::optional<SecData> ref, bool enabled)
    {
        auto protocol = std::make_shared<NEVPNProtocolIKEv2>();
        protocol->serverAddress = server;
        protocol->remoteIdentifier = server;
        protocol->username = "alice";
        // nullopt saves a configuration with no password reference, a case refusedStarts expects
        // to fail.
        protocol->passwordReference = ref;
        protocol->useExtendedAuthentication = true;
        NEVPNManager::sharedManager()->setProtocolConfiguration(protocol);
        NEVPNManager::sharedManager()->setEnabled(enabled);
        // On failure QVERIFY returns only from this helper. The caller goes on running, but the
        // test is already marked failed.
        QVERIFY(!savePreferences().error);
    }

    NEVPNConnection *connection() { return NEVPNManager::sharedManager()->connection(); }

private slots:
    void initTestCase()
    {
        QVERIFY(config.isValid());
        // Points the configuration directory at the temporary one, so saved files land in config,
        // where the password check later reads them.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    }

    void init()
    {
        NEVPNTesting::reset();
        keychain = std::make_shared<InMemoryKeychain>();
        // The SecItem calls and the connection's password lookup go to this in-memory keychain, so
        // addPassword must come after this line.
        setKeychainBackend(keychain);
        reference = addPassword(kPassword);
        auto recording = std::make_unique<RecordingBackend>();
        // Take the raw pointer before the move; after std::move, recording is empty.
        backend = recording.get();
        NEVPNTesting::setBackend(std::move(recording));
    }

    void cleanup()
    {
        NEVPNTesting::reset();
        setKeychainBackend(nullptr);
    }

    // Each row gives a setup, the NEVPNError code the start must report and its exact description;
    // in every row the backend must never be called.
    void refusedStarts_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("nothing saved")
            << "none" << int(NEVPNErrorConfigurationInvalid) << "No VPN configuration has been saved.";
        QTest::newRow("disabled") << "disabled" << int(NEVPNErrorConfigurationDisabled)
                                  << "The saved VPN configuration is disabled.";
        QTest::newRow("no server address") << "empty server" << int(NEVPNErrorConfigurationInvalid)
                                           << "The saved VPN configuration has no server address.";
        QTest::newRow("no password reference") << "no reference" << int(NEVPNErrorConfigurationInvalid)
                                               << "The saved VPN configuration has no password reference.";
        // A reference that matches no keychain item; the description quotes the keychain's failure
        // status.
        QTest::newRow("reference resolves to nothing")
            << "unknown reference" << int(NEVPNErrorConfigurationInvalid)
            << "The VPN password could not be read from the keychain (status -25300).";
        QTest::newRow("keychain locked")
            << "locked" << int(NEVPNErrorConfigurationInvalid)
            << "The VPN password could not be read from the keychain (status -25308).";
        QTest::newRow("refused by the test interface")
            << "injected" << int(NEVPNErrorConnectionFailed) << "The test refuses.";
    }
    void refusedStarts()
    {
        QFETCH(QString, setup);
        QFETCH(int, code);
        QFETCH(QString, description);
        // Every setup except none saves a configuration. The first four vary the saved
        // configuration itself, and the rest save a valid, enabled one and then break something
        // else.
        if (setup == "disabled")
            saveConfiguration("vpn.example.test", reference, false);
        else if (setup == "empty server")
            saveConfiguration("", reference, true);
        else if (setup == "no reference")
            saveConfiguration("vpn.example.test", std::nullopt, true);
        else if (setup == "unknown reference")
            saveConfiguration("vpn.example.test", SecData{'n', 'o', 'n', 'e'}, true);
        else if (setup != "none")
            saveConfiguration("vpn.example.test", reference, true);
        if (setup == "locked")
            keychain->setFailure(InMemoryKeychain::Operation::Find, errSecInteractionNotAllowed);
        if (setup == "injected")
            NEVPNTesting::setStartError("The test refuses.");

        // Starts from a sentinel code and text, so the comparisons show that the failed start
        // wrote the error and did not leave it as it was.
        NEVPNError error(NEVPNErrorConfigurationUnknown, "untouched");
        QVERIFY(!connection()->startVPNTunnelAndReturnError(&error));
        QCOMPARE(int(error.code()), code);
        QCOMPARE(QString::fromStdString(error.localizedDescription()), description);
        // The refusal must happen before the backend; an entry here means a bad configuration
        // still reached start.
        QVERIFY(backend->starts.empty());
    }

    void startHandsTheConfigurationAndPasswordToTheBackend()
    {
        saveConfiguration("vpn.example.test", reference, true);
        NEVPNError error(NEVPNErrorConfigurationUnknown, "untouched");
        QVERIFY(connection()->startVPNTunnelAndReturnError(&error));
        // A successful start leaves the error object as it was.
        QCOMPARE(error.localizedDescription(), std::string("untouched"));
        QCOMPARE(backend->starts.size(), size_t(1));
        const VpnTunnelConfiguration &tunnel = backend->starts.front();
        QCOMPARE(tunnel.serverAddress, std::string("vpn.example.test"));
        QCOMPARE(tunnel.remoteIdentifier, std::string("vpn.example.test"));
        QCOMPARE(tunnel.username, std::string("alice"));
        QCOMPARE(tunnel.password, kPassword);
        QVERIFY(tunnel.useExtendedAuthentication);
        // saveConfiguration never sets disconnectOnSleep, and the tunnel receives it as false.
        QVERIFY(!tunnel.disconnectOnSleep);

        // The saved file must hold only the reference, never the password itself; the check
        // searches the raw file bytes for kPassword.
        QFile file(config.filePath("brightfern/vpn-configuration.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(QByteArray::fromStdString(kPassword)));
    }

    void startUsesTheSavedConfigurationNotTheOneInMemory()
    {
        saveConfiguration("saved.example.test", reference, true);
        // Changes the protocol object in memory through the shared pointer after saving, without
        // saving again; the start must still use the saved server address.
        NEVPNManager::sharedManager()->protocolConfiguration()->serverAddress = "unsaved.example.test";
        QVERIFY(connection()->startVPNTunnelAndReturnError());
        QCOMPARE(backend->starts.front().serverAddress, std::string("saved.example.test"));
    }

    void backendRefusal()
    {
        saveConfiguration("vpn.example.test", reference, true);
        backend->refusal = "The VPN server cannot be reached.";
        // The description starts empty, so the backend's text must arrive unchanged.
        NEVPNError error(NEVPNErrorConfigurationUnknown, "");
        QVERIFY(!connection()->startVPNTunnelAndReturnError(&error));
        QCOMPARE(error.code(), NEVPNErrorConnectionFailed);
        QCOMPARE(error.localizedDescription(), std::string("The VPN server cannot be reached."));
    }

    void stopReachesTheBackend()
    {
        // Nothing is saved here, yet the stop still reaches the backend exactly once.
        connection()->stopVPNTunnel();
        QCOMPARE(backend->stops, 1);
    }

    void simulatedServiceGoesUpAndDown()
    {
        // The simulated backend posts status changes on its own, paced by the given duration;
        // RecordingBackend never does, so every status test installs the simulated one.
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(50)));
        saveConfiguration("vpn.example.test", reference, true);
        // Created after the save, so the recorded list begins with the start's notifications.
        StatusRecorder recorder;
        QVERIFY(connection()->startVPNTunnelAndReturnError());
        // QTRY_COMPARE keeps processing events and retries until its timeout, because the
        // notifications arrive asynchronously.
        QTRY_COMPARE(recorder.statuses(), (std::vector<int>{NEVPNStatusConnecting, NEVPNStatusConnected}));
        QCOMPARE(connection()->status(), NEVPNStatusConnected);

        connection()->stopVPNTunnel();
        QTRY_COMPARE(recorder.statuses(),
                     (std::vector<int>{NEVPNStatusConnecting, NEVPNStatusConnected, NEVPNStatusDisconnecting,
                                       NEVPNStatusDisconnected}));
        QCOMPARE(connection()->status(), NEVPNStatusDisconnected);
        // Each notification must come from a thread other than the test's.
        QVERIFY(!recorder.postedOnMainThread());
    }

    void aStopIsUnderWayUntilTheTunnelReportsItsEnd()
    {
        // What the program's end waits for: a stop asked, not yet finished.
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(100)));
        saveConfiguration("vpn.example.test", reference, true);
        QVERIFY(connection()->startVPNTunnelAndReturnError());
        // Waits for connected first; a stop while still connecting takes a different path, tested
        // in simulatedStopWhileConnectingNeverConnects.
        QTRY_COMPARE(connection()->status(), NEVPNStatusConnected);
        QVERIFY(!connection()->isStopping());

        connection()->stopVPNTunnel();
        // isStopping is already true right after the call, before any status change has arrived.
        QVERIFY(connection()->isStopping());
        QTRY_COMPARE(connection()->status(), NEVPNStatusDisconnected);
        QVERIFY(!connection()->isStopping());

        // Nothing runs: nothing is on its way.
        connection()->stopVPNTunnel();
        QVERIFY(!connection()->isStopping());
        // Its notification, before the next test listens.
        QCoreApplication::processEvents();
        NEVPNTesting::waitUntilIdle();

        // A start after a stop that never ended is no longer a stop.
        NEVPNTesting::setBackend(std::make_unique<RecordingBackend>());
        // Forces connected with no running tunnel, so the RecordingBackend's stop never reports an
        // end and the stop stays under way until the start below.
        NEVPNTesting::setStatus(NEVPNStatusConnected);
        connection()->stopVPNTunnel();
        QVERIFY(connection()->isStopping());
        QVERIFY(connection()->startVPNTunnelAndReturnError());
        QVERIFY(!connection()->isStopping());
    }

    void stopWhileNothingRunsReportsTheStatus()
    {
        // Whoever announced the stop learns where it ended: one notification,
        // with the status as it is, and nothing else.
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(100)));
        saveConfiguration("vpn.example.test", reference, true);
        StatusRecorder recorder;
        connection()->stopVPNTunnel();
        // Exactly one notification, carrying disconnected as read when it is delivered.
        QTRY_COMPARE(recorder.statuses(), std::vector<int>{NEVPNStatusDisconnected});
        QVERIFY(!recorder.postedOnMainThread());

        QVERIFY(connection()->startVPNTunnelAndReturnError());
        // Waits for three entries, then lets the backend settle, so a stray late notification
        // would show up in the exact comparison below.
        QTRY_COMPARE(recorder.statuses().size(), size_t(3));
        NEVPNTesting::waitUntilIdle();
        QCOMPARE(recorder.statuses(),
                 (std::vector<int>{NEVPNStatusDisconnected, NEVPNStatusConnecting, NEVPNStatusConnected}));
    }

    void stopDoesNotWaitForAStartInTheBackend()
    {
        // A start that hangs in its service holds nothing a stop needs.
        class HangingBackend : public VpnBackend {
        public:
            // Signals started, then blocks this start until the test sets released; the predicate
            // covers spurious wakeups and a release that came first.
            std::optional<std::string> start(const VpnTunnelConfiguration &) override
            {
                std::unique_lock lock(mutex);
                started = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
                return std::nullopt;
            }
            bool stop() override { return true; }
            std::mutex mutex;
            std::condition_variable changed;
            bool started = false;
            bool released = false;
        };
        auto owned = std::make_unique<HangingBackend>();
        HangingBackend *hanging = owned.get();
        NEVPNTesting::setBackend(std::move(owned));
        saveConfiguration("vpn.example.test", reference, true);
        // The start runs on its own thread because it blocks inside the backend until it is
        // released.
        std::thread starter([this] { connection()->startVPNTunnelAndReturnError(); });
        {
            std::unique_lock lock(hanging->mutex);
            // Waits until the backend is inside start, so the stop below overlaps a start in
            // progress; the ten-second bound keeps a start that never arrives from hanging the
            // test.
            QVERIFY(
                hanging->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hanging->started; }));
        }
        QElapsedTimer timer;
        timer.start();
        connection()->stopVPNTunnel();
        // A stop that waited for the blocked start would take far longer than 100 ms, because the
        // start stays blocked until it is released below.
        QVERIFY(timer.elapsed() < 100);
        {
            std::lock_guard lock(hanging->mutex);
            // released is set under the mutex, so the waiting start cannot miss it between its
            // predicate check and its wait.
            hanging->released = true;
        }
        hanging->changed.notify_all();
        // Joined before the test returns, because destroying a joinable std::thread terminates the
        // program.
        starter.join();
    }

    void simulatedStopWhileConnectingNeverConnects()
    {
        // The two-second pace leaves time to stop while the start is still connecting.
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::seconds(2)));
        saveConfiguration("vpn.example.test", reference, true);
        StatusRecorder recorder;
        QVERIFY(connection()->startVPNTunnelAndReturnError());
        QTRY_COMPARE(recorder.statuses(), std::vector<int>{NEVPNStatusConnecting});
        connection()->stopVPNTunnel();
        // "connected" was due before "disconnected": it would show up in between.
        QTRY_COMPARE(recorder.statuses(), (std::vector<int>{NEVPNStatusConnecting, NEVPNStatusDisconnecting,
                                                            NEVPNStatusDisconnected}));
    }

    void anyStatusValue_data()
    {
        QTest::addColumn<int>("status");
        // Each value, -1 included, must come back unchanged, both in the notification and from
        // status().
        for (int s : {0, 1, 2, 3, 4, 5, 7, -1})
            QTest::addRow("%d", s) << s;
    }
    void anyStatusValue()
    {
        QFETCH(int, status);
        StatusRecorder recorder;
        // setStatus alone must post the notification; no start and no backend call is involved.
        NEVPNTesting::setStatus(status);
        QTRY_COMPARE(recorder.statuses(), std::vector<int>{status});
        QCOMPARE(int(connection()->status()), status);
        QVERIFY(!recorder.postedOnMainThread());
    }

    void savedConfigurationMakesAnInvalidConnectionDisconnected()
    {
        // After init nothing is saved, so the status starts as invalid; the save alone, with no
        // start, moves it to disconnected.
        QCOMPARE(connection()->status(), NEVPNStatusInvalid);
        saveConfiguration("vpn.example.test", reference, true);
        QCOMPARE(connection()->status(), NEVPNStatusDisconnected);
    }
};

// The GUI-less main creates a QCoreApplication, whose event loop QTRY_COMPARE and processEvents
// run.
QTEST_GUILESS_MAIN(TestVpnConnection)
#include "tst_vpn_connection.moc"
