// "startVpn" and "stopVpn" from the application end: for each outcome, the log
// lines and status words in order, and the answer; the configuration saved; the
// keychain paths; and a window that goes away while a start is under way.

#include "bridge_fixture.h"

#include "network_extension_testing/ne_testing.h"
#include "network_extension/ne_vpn_manager.h"
#include "network_extension/simulated_vpn_backend.h"
#include "security/keychain_backend.h"
#include "security/sec_item.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <future>

// Lets data rows carry method arguments of any shape, including absent, list and map.
Q_DECLARE_METATYPE(EncodableValue)

namespace {

// Contains non-ASCII UTF-8 bytes, so the tests see the password pass unchanged through the
// keychain and the backend.
const std::string kPassword = "p\xC3\xA4ssw\xC3\xB6rd";

// A map with all three text keys that a start needs; tests vary only the server and password.
EncodableValue startArguments(const std::string &server = "de1.example.test",
                              const std::string &password = kPassword)
{
    return EncodableMap{{"server", server}, {"username", "alice"}, {"password", password}};
}

SecData bytes(const std::string &text)
{
    return SecData(text.begin(), text.end());
}

// The item a previous run left in the keychain.
SecData addExistingItem()
{
    // Stores an item under the same account and access group the window uses, asking for its
    // persistent reference back. A start then finds it and takes the update path. The unchecked
    // dereference at the end requires the add to succeed.
    SecValue ref;
    SecItemAdd({{kSecClass, kSecClassGenericPassword},
                {kSecAttrAccount, "VPNCredentials"},
                {kSecValueData, bytes("old password")},
                {kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlock},
                {kSecAttrAccessGroup, "K4082617WT.vor.idevuzezuduzo.rov.keychain-group"},
                {kSecReturnPersistentRef, true}},
               &ref);
    return *ref.data();
}

}  // namespace

class TestVpnControl : public QObject {
    Q_OBJECT

    BridgeFixture f;

private slots:
    // Both event channels listen before each test, and the lines printed while listening are
    // dropped, so each test sees only its own request's events and lines.
    void init()
    {
        f.setUp();
        QCOMPARE(f.listen(kStatusChannel), QString("ok"));
        QCOMPARE(f.listen(kLogChannel), QString("ok"));
        f.takePrinted();
    }
    void cleanup() { f.tearDown(); }

    void requests_data()
    {
        // Each row gives a setup word that requests turns into a fault or an earlier item, the
        // method and arguments, the expected timeline in order, and the expected answer.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("answer");

        const QString stored = "log: Password stored successfully in the Keychain.";
        const QString exists = "log: Password already exists in Keychain. Attempting to update...";
        const QString updated = "log: Password updated successfully in the Keychain.";
        const QString failedStore = "log: Failed to store password in Keychain.";
        const QString storeError = "VPN_ERROR / Failed to store password in Keychain / null";

        QTest::newRow("start accepted, first add")
            << ""
            << "startVpn" << startArguments() << QStringList{stored, "status: connecting"} << "connecting";
        // With an item already present, the add gives way to an update, which logs two lines.
        QTest::newRow("start accepted, item already there")
            << "existing item"
            << "startVpn" << startArguments() << QStringList{exists, updated, "status: connecting"}
            << "connecting";
        QTest::newRow("start refused")
            << "start refused"
            << "startVpn" << startArguments()
            << QStringList{stored, "log: Failed to start VPN: The VPN server refused the connection.",
                           "status: error"}
            << "VPN_ERROR / Failed to start VPN / The VPN server refused the connection.";
        // An empty server passes the argument checks and the keychain store; only the system's
        // start refuses it.
        QTest::newRow("empty server, refused by the system")
            << ""
            << "startVpn" << startArguments("")
            << QStringList{stored,
                           "log: Failed to start VPN: The saved VPN configuration has no server address.",
                           "status: error"}
            << "VPN_ERROR / Failed to start VPN / The saved VPN configuration has no server address.";
        // Saving fails after the keychain step, so the stored line comes first and no status word
        // follows.
        QTest::newRow("saving refused")
            << "save refused"
            << "startVpn" << startArguments()
            << QStringList{stored, "log: Error saving preferences: The VPN preferences are read-only."}
            << "VPN_ERROR / Error saving preferences / The VPN preferences are read-only.";
        // Loading fails before any keychain call, so not even the stored line appears.
        QTest::newRow("loading refused")
            << "load refused"
            << "startVpn" << startArguments()
            << QStringList{"log: Error loading preferences: The VPN preferences are unavailable."}
            << "VPN_ERROR / Error loading preferences / The VPN preferences are unavailable.";

        // The keychain's own paths; every failure ends in no reference.
        QTest::newRow("add fails, with a system text")
            << "add locked"
            << "startVpn" << startArguments()
            << QStringList{"log: Error storing password in Keychain: -25308 - The secret store is locked.",
                           failedStore}
            << storeError;
        QTest::newRow("add fails, without a system text")
            << "add odd status"
            << "startVpn" << startArguments()
            << QStringList{"log: Error storing password in Keychain: -12345 - Unknown error", failedStore}
            << storeError;
        QTest::newRow("update fails")
            << "update fails"
            << "startVpn" << startArguments()
            << QStringList{exists, "log: Error updating password in Keychain: -25293", failedStore}
            << storeError;
        // The update succeeds, but the fetch of the updated item fails, so no reference results.
        QTest::newRow("fetch fails") << "fetch fails"
                                     << "startVpn" << startArguments()
                                     << QStringList{exists, updated,
                                                    "log: Error fetching updated item: -25300", failedStore}
                                     << storeError;

        // Every malformed-argument row gets this one answer and no events. The arguments have to
        // be a map in which every key is a text and server, username and password are all texts.
        const QString invalid = "INVALID_ARGUMENTS / Invalid arguments for startVpn / null";
        QTest::newRow("arguments absent") << ""
                                          << "startVpn" << EncodableValue() << QStringList() << invalid;
        QTest::newRow("arguments not a map")
            << ""
            << "startVpn" << EncodableValue("de1.example.test") << QStringList() << invalid;
        QTest::newRow("a number as server")
            << ""
            << "startVpn"
            << EncodableValue(EncodableMap{{"server", int32_t(1)}, {"username", "alice"}, {"password", "x"}})
            << QStringList() << invalid;
        QTest::newRow("password missing")
            << ""
            << "startVpn" << EncodableValue(EncodableMap{{"server", "s"}, {"username", "alice"}})
            << QStringList() << invalid;
        QTest::newRow("a key that is not a text")
            << ""
            << "startVpn"
            << EncodableValue(
                   EncodableMap{{"server", "s"}, {"username", "u"}, {"password", "p"}, {int32_t(4), "extra"}})
            << QStringList() << invalid;
        QTest::newRow("a list of the three texts")
            << ""
            << "startVpn" << EncodableValue(EncodableList{"s", "u", "p"}) << QStringList() << invalid;
        // Key order does not matter, and an unknown text key is ignored.
        QTest::newRow("keys in another order, and a fourth")
            << ""
            << "startVpn"
            << EncodableValue(EncodableMap{
                   {"password", kPassword}, {"extra", "ignored"}, {"username", "alice"}, {"server", "de1"}})
            << QStringList{stored, "status: connecting"} << "connecting";

        // A stop sends its status word before its log line, the reverse of a start.
        QTest::newRow("stop") << ""
                              << "stopVpn" << EncodableValue()
                              << QStringList{"status: disconnecting", "log: VPN disconnecting."}
                              << "disconnecting";
        QTest::newRow("stop with arguments")
            << ""
            << "stopVpn" << startArguments()
            << QStringList{"status: disconnecting", "log: VPN disconnecting."} << "disconnecting";
        // Method names match case-sensitively, and arguments are not looked at for an unknown
        // method.
        QTest::newRow("method name in another case")
            << ""
            << "StartVpn" << startArguments() << QStringList() << "not implemented";
        QTest::newRow("unknown method")
            << ""
            << "restartVpn" << EncodableValue() << QStringList() << "not implemented";
    }
    void requests()
    {
        QFETCH(QString, setup);
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(QStringList, events);
        QFETCH(QString, answer);

        // Each setup word arms one fault or adds one item before the call; an empty setup arms
        // nothing.
        if (setup == "existing item" || setup == "update fails" || setup == "fetch fails")
            addExistingItem();
        if (setup == "start refused")
            NEVPNTesting::setStartError("The VPN server refused the connection.");
        if (setup == "save refused")
            NEVPNTesting::setSaveError("The VPN preferences are read-only.");
        if (setup == "load refused")
            NEVPNTesting::setLoadError("The VPN preferences are unavailable.");
        // The status set here is the code that appears in the expected log line of its row.
        if (setup == "add locked")
            f.keychain->setFailure(InMemoryKeychain::Operation::Add, errSecInteractionNotAllowed);
        if (setup == "add odd status")
            f.keychain->setFailure(InMemoryKeychain::Operation::Add, -12345);
        if (setup == "update fails")
            f.keychain->setFailure(InMemoryKeychain::Operation::Update, -25293);
        if (setup == "fetch fails")
            f.keychain->setFailure(InMemoryKeychain::Operation::Find, errSecItemNotFound);
        // Read after setup, so calls made by addExistingItem do not count as the request's.
        const int keychainCallsBefore = f.keychain->callCount();

        QCOMPARE(f.invoke(method.toStdString(), arguments), answer);
        QCOMPARE(f.takeEvents(), events);
        // A rejected request touches nothing: no keychain call, no start or stop, and no
        // configuration file.
        if (answer.startsWith("INVALID_ARGUMENTS") || answer == "not implemented") {
            QCOMPARE(f.keychain->callCount(), keychainCallsBefore);
            QCOMPARE(f.backend->starts(), 0);
            QCOMPARE(f.backend->stops(), 0);
            QVERIFY(!QFile::exists(f.preferencesPath()));
        }
        // stopVpn reaches the backend once, whether or not it carries arguments.
        if (method == "stopVpn")
            QCOMPARE(f.backend->stops(), 1);
        if (answer == "connecting") {
            QCOMPARE(f.backend->starts(), 1);
            // An accepted start hands the backend exactly the bytes given as the password.
            QCOMPARE(f.backend->lastPassword(), kPassword);
        }
    }

    void theDiagnosticsOfAStartAreEveryLineAndWord()
    {
        QCOMPARE(f.invoke("startVpn", startArguments()), QString("connecting"));
        f.takeEvents();
        // Each status word and log line sent is also printed, prefixed by what kind it is, in the
        // same order.
        QCOMPARE(f.takePrinted(),
                 (QStringList{"Sending VPN log: Password stored successfully in the Keychain.",
                              "Sending VPN status: connecting"}));
    }

    void acceptedStartSavesTheConfigurationWithTheReferenceOnly()
    {
        // The saved result is checked by reloading: the VPN system is reset and the manager reads
        // the file, so the protocol compared comes from disk alone.
        QCOMPARE(f.invoke("startVpn", startArguments("nl2.example.test")), QString("connecting"));
        const auto items = f.keychain->items();
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].attributes.account, std::string("VPNCredentials"));
        QCOMPARE(items[0].attributes.accessGroup,
                 std::string("K4082617WT.vor.idevuzezuduzo.rov.keychain-group"));
        QCOMPARE(items[0].attributes.accessible, std::string(kSecAttrAccessibleAfterFirstUnlock));
        // The item is created under the fixed account and access group, readable after first
        // unlock, and holds the password bytes unchanged.
        QCOMPARE(items[0].attributes.data, bytes(kPassword));

        QFile file(f.preferencesPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The saved file must not contain the password's bytes, only the reference to them.
        QVERIFY(!file.readAll().contains(QByteArray::fromStdString(kPassword)));

        NEVPNTesting::reset();
        // Loading completes on the VPN system's side, so the test blocks on a promise instead of
        // the event loop.
        auto loaded = std::make_shared<std::promise<void>>();
        NEVPNManager::sharedManager()->loadFromPreferencesWithCompletionHandler(
            [loaded](const auto &) { loaded->set_value(); });
        QVERIFY(loaded->get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        auto protocol = NEVPNManager::sharedManager()->protocolConfiguration();
        QVERIFY(protocol);
        NEVPNProtocolIKEv2 expected;
        expected.serverAddress = "nl2.example.test";
        // The server address doubles as the remote identifier; authentication is by username and
        // the referenced password, with extended authentication on.
        expected.remoteIdentifier = "nl2.example.test";
        expected.authenticationMethod = NEVPNIKEAuthenticationMethodNone;
        expected.username = "alice";
        // The saved reference has to be the keychain item's own persistent reference.
        expected.passwordReference = items[0].persistentRef;
        expected.useExtendedAuthentication = true;
        expected.disconnectOnSleep = false;
        QCOMPARE(*protocol, expected);
        QVERIFY(NEVPNManager::sharedManager()->isEnabled());
    }

    // A saved configuration that cannot be used no longer blocks every start:
    // it is set aside, kept, and the start writes a fresh one.
    void aDamagedSavedConfigurationIsSetAsideAndTheStartGoesOn_data()
    {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("truncated") << QByteArray(
            "{\"version\": 1, \"enabled\": true, \"protocol\": {\"type\": \"ik");
        // The length of 24 is given explicitly because the literal starts with a zero byte, which
        // would otherwise end the array at once.
        QTest::newRow("garbage") << QByteArray("\x00\x01 not a configuration \xff", 24);
    }
    void aDamagedSavedConfigurationIsSetAsideAndTheStartGoesOn()
    {
        QFETCH(QByteArray, damaged);
        const QFileInfo saved(f.preferencesPath());
        // Writes the damaged bytes exactly where the fixture's configuration home puts the saved
        // configuration.
        QVERIFY(QDir().mkpath(saved.absolutePath()));
        QFile file(saved.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();

        QCOMPARE(f.invoke("startVpn", startArguments("nl2.example.test")), QString("connecting"));
        QCOMPARE(f.takeEvents(),
                 (QStringList{"log: Password stored successfully in the Keychain.", "status: connecting"}));
        QCOMPARE(f.backend->starts(), 1);

        QVERIFY(file.open(QIODevice::ReadOnly));
        // The live file now holds the new start's server.
        QVERIFY(file.readAll().contains("nl2.example.test"));
        // Exactly one file matching the set-aside pattern sits beside it, and it keeps the damaged
        // bytes unchanged.
        const QFileInfoList setAside =
            saved.dir().entryInfoList({"vpn-configuration.json.damaged-*"}, QDir::Files);
        QCOMPARE(setAside.size(), 1);
        QFile kept(setAside[0].filePath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), damaged);
    }

    void emptyTextsRunTheWholeChain()
    {
        const EncodableValue arguments =
            EncodableMap{{"server", "s.example.test"}, {"username", ""}, {"password", ""}};
        QCOMPARE(f.invoke("startVpn", arguments), QString("connecting"));
        QCOMPARE(f.takeEvents(),
                 (QStringList{"log: Password stored successfully in the Keychain.", "status: connecting"}));
        const auto items = f.keychain->items();
        QCOMPARE(items.size(), size_t(1));
        // The empty password is stored as an empty item, and the backend still gets it and starts.
        QCOMPARE(items[0].attributes.data, SecData());
        QCOMPARE(f.backend->starts(), 1);
        QCOMPARE(f.backend->lastPassword(), std::string());
    }

    void eachStartRunsTheWholeChainAgain()
    {
        // The earlier item's reference is kept, to check that both starts update that same item
        // instead of adding new ones.
        const SecData existing = addExistingItem();
        QCOMPARE(f.invoke("startVpn", startArguments("a.example.test", "first")), QString("connecting"));
        QCOMPARE(f.invoke("startVpn", startArguments("b.example.test", "second")), QString("connecting"));
        QCOMPARE(f.backend->starts(), 2);
        // The second start runs the whole chain again, so the backend sees the second password.
        QCOMPARE(f.backend->lastPassword(), std::string("second"));
        QCOMPARE(f.keychain->items().size(), size_t(1));
        QCOMPARE(f.keychain->items()[0].persistentRef, existing);
        QCOMPARE(f.takeEvents().count("status: connecting"), 2);
    }

    void theSimulatedServiceComesUp()
    {
        // Replaces the quiet backend with one that reports its own way up and down after 300 ms
        // steps.
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(300)));
        QCOMPARE(f.invoke("startVpn", startArguments()), QString("connecting"));
        QStringList events;
        // QTRY re-evaluates the comma expression, so events accumulate over several takeEvents
        // calls until the final log line arrives. The start's own "connecting" and the service's
        // both appear.
        QTRY_VERIFY_WITH_TIMEOUT(
            (events += f.takeEvents(), events.endsWith("log: VPN connected successfully.")), 20000);
        QCOMPARE(events, (QStringList{"log: Password stored successfully in the Keychain.",
                                      "status: connecting", "status: connecting", "log: VPN is connecting...",
                                      "status: connected", "log: VPN connected successfully."}));

        QCOMPARE(f.invoke("stopVpn"), QString("disconnecting"));
        events.clear();
        QTRY_VERIFY_WITH_TIMEOUT((events += f.takeEvents(), events.endsWith("log: VPN disconnected.")),
                                 20000);
        // The request's own word and line, and the system's, each pair in order.
        QStringList sorted = events;
        // The stop's own pair and the service's pair may interleave, so the lists are compared
        // sorted and the order that matters is checked after.
        sorted.sort();
        QStringList expected{"status: disconnecting", "log: VPN disconnecting.",
                             "status: disconnecting", "log: VPN is disconnecting...",
                             "status: disconnected",  "log: VPN disconnected."};
        expected.sort();
        QCOMPARE(sorted, expected);
        QVERIFY(events.indexOf("status: disconnecting") < events.indexOf("log: VPN disconnecting."));
        QVERIFY(events.indexOf("status: disconnecting") < events.indexOf("log: VPN is disconnecting..."));
        QVERIFY(events.indexOf("log: VPN is disconnecting...") < events.indexOf("status: disconnected"));
    }

    void aStopAfterARefusedStartEndsDisconnected()
    {
        // Nothing runs after the refusal: the stop's "disconnecting" is
        // followed by the status as it is, so the application leaves it.
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(50)));
        // Set after the backend is swapped, on the fresh simulated service, so the start is
        // refused.
        NEVPNTesting::setStartError("The VPN server refused the connection.");
        QCOMPARE(f.invoke("startVpn", startArguments()),
                 QString("VPN_ERROR / Failed to start VPN / The VPN server refused the connection."));
        QVERIFY(f.takeEvents().endsWith("status: error"));

        QCOMPARE(f.invoke("stopVpn"), QString("disconnecting"));
        QStringList events;
        QTRY_VERIFY_WITH_TIMEOUT((events += f.takeEvents(), events.endsWith("log: VPN disconnected.")),
                                 20000);
        QCOMPARE(events, (QStringList{"status: disconnecting", "log: VPN disconnecting.",
                                      "status: disconnected", "log: VPN disconnected."}));
    }

    void theSimulatedServiceComesUpWithThePasswordInTheSecretService()
    {
        // The test session's own gnome-keyring, as the program uses it.
        setKeychainBackend(makeSecretServiceKeychain());
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(100)));
        // A fresh value for each run, so the stored data cannot match an item left by an earlier
        // run.
        const std::string password = "secret-service " + QUuid::createUuid().toString().toStdString();
        const SecQuery itemQuery{{kSecClass, kSecClassGenericPassword},
                                 {kSecAttrAccount, "VPNCredentials"},
                                 {kSecAttrAccessGroup, "K4082617WT.vor.idevuzezuduzo.rov.keychain-group"},
                                 {kSecReturnPersistentRef, true}};
        // Whether an item already exists decides which keychain lines to expect; the query runs
        // off the main thread.
        const bool existed = std::async(std::launch::async, [&] {
                                 return SecItemCopyMatching(itemQuery, nullptr) == errSecSuccess;
                             }).get();

        QCOMPARE(f.invoke("startVpn", startArguments("de1.example.test", password)), QString("connecting"));
        QStringList events;
        QTRY_VERIFY_WITH_TIMEOUT(
            (events += f.takeEvents(), events.endsWith("log: VPN connected successfully.")), 20000);
        const QStringList keychainLines =
            existed ? QStringList{"log: Password already exists in Keychain. Attempting to update...",
                                  "log: Password updated successfully in the Keychain."}
                    : QStringList{"log: Password stored successfully in the Keychain."};
        const QStringList tunnelEvents{"status: connecting", "status: connecting",
                                       "log: VPN is connecting...", "status: connected",
                                       "log: VPN connected successfully."};
        QCOMPARE(events, keychainLines + tunnelEvents);

        // The secret store holds the password; the saved configuration only its reference.
        const SecValue stored =
            std::async(std::launch::async, [&] {
                // Looks up the item's persistent reference first, then reads the data through that
                // reference, the way the saved configuration would reach it.
                SecValue ref, data;
                SecItemCopyMatching(itemQuery, &ref);
                if (ref.data())
                    SecItemCopyMatching({{kSecValuePersistentRef, *ref.data()}, {kSecReturnData, true}},
                                        &data);
                return data;
            }).get();
        QCOMPARE(stored, SecValue(bytes(password)));
        QFile file(f.preferencesPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains(QByteArray::fromStdString(password)));
    }

    void windowGoneWhileThePreferencesLoad()
    {
        // Hold the VPN system's worker, so the start's load waits behind it.
        auto release = std::make_shared<std::promise<void>>();
        // The held load occupies the VPN system's worker until release is set, or for at most 30
        // seconds.
        std::shared_future<void> released = release->get_future().share();
        NEVPNManager::sharedManager()->loadFromPreferencesWithCompletionHandler(
            [released](const auto &) { released.wait_for(std::chrono::seconds(30)); });

        auto answered = std::make_shared<std::promise<FlutterResultValue>>();
        auto answer = answered->get_future();
        // Called directly with a QPointer, so the test can destroy the window between the call and
        // its completion.
        handleMethodCall(QPointer<MainFlutterWindow>(f.window()),
                         FlutterMethodCall{"startVpn", startArguments()},
                         [answered](const FlutterResultValue &value) { answered->set_value(value); });
        f.destroyWindow();
        // Released only after the window is gone, so the start's load completes with no window
        // left.
        release->set_value();

        QVERIFY(answer.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        const FlutterResultValue value = answer.get();
        const auto *error = std::get_if<FlutterError>(&value);
        QVERIFY(error);
        QCOMPARE(error->code, std::string("VPN_ERROR"));
        // With the window gone, the start answers with the keychain error and no details. It makes
        // no keychain call, prints nothing and never starts the tunnel.
        QCOMPARE(error->message, std::optional<std::string>("Failed to store password in Keychain"));
        QVERIFY(error->details.isNull());
        QCOMPARE(f.keychain->callCount(), 0);
        NEVPNTesting::waitUntilIdle();
        QCOMPARE(f.takePrinted(), QStringList());
        QCOMPARE(f.backend->starts(), 0);
    }

    void windowGoneBeforeTheCall_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<EncodableValue>("arguments");
        QTest::addColumn<QString>("answer");
        // "none" means no answer arrives at all; argument and method checks still answer with the
        // window gone.
        QTest::newRow("valid start") << "startVpn" << startArguments() << "none";
        QTest::newRow("stop") << "stopVpn" << EncodableValue() << "none";
        QTest::newRow("invalid start") << "startVpn" << EncodableValue() << "INVALID_ARGUMENTS";
        QTest::newRow("other method") << "connect" << EncodableValue() << "not implemented";
    }
    void windowGoneBeforeTheCall()
    {
        QFETCH(QString, method);
        QFETCH(EncodableValue, arguments);
        QFETCH(QString, answer);
        QPointer<MainFlutterWindow> gone(f.window());
        f.destroyWindow();
        // Stays "none" unless the result callback runs; any other value records the kind of
        // answer.
        QString got = "none";
        handleMethodCall(gone, FlutterMethodCall{method.toStdString(), arguments},
                         [&got](const FlutterResultValue &v) {
                             if (const auto *error = std::get_if<FlutterError>(&v))
                                 got = QString::fromStdString(error->code);
                             else if (std::holds_alternative<FlutterMethodNotImplementedType>(v))
                                 got = "not implemented";
                             else
                                 got = "value";
                         });
        // Waiting until the VPN system is idle lets any late completion run before the checks.
        NEVPNTesting::waitUntilIdle();
        QCOMPARE(got, answer);
        QCOMPARE(f.backend->stops(), 0);
        QCOMPARE(f.keychain->callCount(), 0);
    }
};

QTEST_MAIN(TestVpnControl)
#include "tst_vpn_control.moc"
