// The VPN manager over the real channels, against a fake host end: what
// "startVpn" and "stopVpn" carry, how failures read, and how status words and
// log lines become elements. Credentials come from real preferences.

#include "app_testing/fake_vpn_host.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/application_channels.h"
#include "engine/flutter_engine.h"
#include "managers/vpn_manager_mac_ikev2.h"
#include "preferences/shared_preferences.h"
#include "services/preferences_manager.h"

#include <QJsonObject>
#include <QDir>
#include <QtTest>

#include <memory>
#include <optional>

// Both types are registered as metatypes so they can serve as data-driven columns read with
// QFETCH.
Q_DECLARE_METATYPE(EncodableValue)
Q_DECLARE_METATYPE(VpnStatus)

namespace {

// Builds a server from the JSON fields VpnServer reads. Only main_domain varies, and it is the
// value sent as "server" in startVpn.
std::shared_ptr<const VpnServer> server(const QString &mainDomain = "de1.vpn.brightfern.test")
{
    return VpnServer::fromJson(QJsonObject{{"name", "Frankfurt"},
                                           {"main_ip", "198.51.100.11"},
                                           {"main_domain", mainDomain},
                                           {"country_code", "de"},
                                           {"city_string", "Frankfurt"},
                                           {"country_string", "Germany"}});
}

QString name(VpnStatus status)
{
    return QString::fromLatin1(vpnStatusName(status));
}

// The text form of what the task failed with; empty when it completed.
QString failureOf(QCoro::Task<> &&task)
{
    // An ExceptionBase failure becomes its toString text, which starts with "Exception: ".
    // Exceptions of other types are not caught here.
    try {
        awaitTask(std::move(task));
    } catch (const ExceptionBase &e) {
        return QString::fromStdString(e.toString());
    }
    return {};
}

// Everything still in flight on the messenger has been delivered once a round
// trip made now is back: the messenger keeps the order of what was posted.
void drain()
{
    // The probe accepts a missing handler: a MissingPluginException still marks the round trip as
    // finished and is swallowed.
    const MethodChannel probe("test/drain");
    try {
        awaitTask(probe.invokeMethod("drain"));
    } catch (const MissingPluginException &) {
    }
}

}  // namespace

class TestVpnManagerMacIkev2 : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPreferences> prefs;
    // The engine is given a path that does not exist; the tests use only its messenger and
    // channels.
    std::unique_ptr<FlutterEngine> engine;
    std::unique_ptr<FakeVpnHost> host;
    std::unique_ptr<PrintedLines> printed;

    // Credentials go through the same PreferencesManager the VPN manager reads, so they reach
    // startVPN by way of the real preferences store.
    void saveCredentials(const QString &username, const QString &password)
    {
        awaitTask(PreferencesManager().saveCredentials(username, password));
    }

private slots:
    // Each test function gets a fresh preferences folder, engine, fake host and print recorder.
    // The preferences and the host are both attached to the engine, so the engine must exist
    // first.
    void init()
    {
        prefs = std::make_unique<TestPreferences>();
        engine = std::make_unique<FlutterEngine>(QStringLiteral("/nonexistent"));
        prefs->registerOn(*engine);
        host = std::make_unique<FakeVpnHost>(*engine);
        printed = std::make_unique<PrintedLines>();
    }
    // Teardown runs in the reverse order of init, so the engine outlives the host and the
    // preferences that were registered on it.
    void cleanup()
    {
        printed.reset();
        host.reset();
        engine.reset();
        prefs.reset();
    }

    // These rows show that both values are sent exactly as saved, with surrounding blanks kept,
    // and that a single blank counts as a user name that is present.
    void startSendsServerUsernameAndPasswordInThatOrder_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "demo"
                               << "brightfern-demo";
        QTest::newRow("a blank user name is content") << " "
                                                      << "secret";
        QTest::newRow("blanks around are kept") << " demo "
                                                << "  pw  ";
    }
    void startSendsServerUsernameAndPasswordInThatOrder()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        saveCredentials(username, password);
        VPNManagerMacIkev2 manager;
        // An empty text means startVPN completed without an exception.
        QCOMPARE(failureOf(manager.startVPN(server("nl1.vpn.brightfern.test"))), QString());

        QCOMPARE(host->calls.size(), size_t(1));
        QCOMPARE(host->calls[0].method, std::string("startVpn"));
        const EncodableMap expected{{"server", "nl1.vpn.brightfern.test"},
                                    {"username", username.toStdString()},
                                    {"password", password.toStdString()}};
        // The arguments must be a map of exactly three entries. They are compared by position, so
        // the server, username, password order is checked as well as the values.
        const auto *arguments = host->calls[0].arguments.getIf<EncodableMap>();
        QVERIFY(arguments);
        QCOMPARE(arguments->size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) {
            QVERIFY(arguments->entries()[i].first == expected.entries()[i].first);
            QVERIFY(arguments->entries()[i].second == expected.entries()[i].second);
        }
        QCOMPARE(printed->lines, QStringList());  // nothing printed, the password least of all
    }

    // These rows show that an empty string counts as missing, unlike the single blank above. For
    // "nothing saved", no username is given, so nothing is written.
    void missingCredentialsNeverReachTheHost_data()
    {
        QTest::addColumn<std::optional<QString>>("username");
        QTest::addColumn<std::optional<QString>>("password");
        QTest::newRow("nothing saved") << std::optional<QString>() << std::optional<QString>();
        QTest::newRow("empty user name") << std::optional<QString>("") << std::optional<QString>("pw");
        QTest::newRow("empty password") << std::optional<QString>("demo") << std::optional<QString>("");
    }
    void missingCredentialsNeverReachTheHost()
    {
        QFETCH(std::optional<QString>, username);
        QFETCH(std::optional<QString>, password);
        if (username)
            saveCredentials(*username, *password);
        VPNManagerMacIkev2 manager;
        QCOMPARE(failureOf(manager.startVPN(server())),
                 QString("Exception: Failed to start VPN: Missing username or password"));
        // The printed line is the message without the "Exception: " prefix that the thrown value's
        // toString adds.
        QCOMPARE(printed->lines, QStringList{"Failed to start VPN: Missing username or password"});
        // Draining first ensures that a startVpn call, had one been posted, would already be in
        // calls before calls is checked to be empty.
        drain();
        QVERIFY(host->calls.empty());
    }

    void aUserNameWithoutPasswordNeverReachesTheHost()
    {
        // Only the username key is written, directly through SharedPreferences, so the password is
        // absent. The inner awaitTask gets the instance; the outer one awaits setString.
        awaitTask(awaitTask(SharedPreferences::getInstance()).setString("username", "demo"));
        VPNManagerMacIkev2 manager;
        QCOMPARE(failureOf(manager.startVPN(server())),
                 QString("Exception: Failed to start VPN: Missing username or password"));
        QVERIFY(host->calls.empty());
    }

    // Any result that is not an error, including null, empty text and a number, lets the start
    // complete.
    void anyAnswerThatIsNoErrorCompletesTheStart_data()
    {
        QTest::addColumn<EncodableValue>("answer");
        QTest::newRow("connecting") << EncodableValue("connecting");
        QTest::newRow("empty text") << EncodableValue("");
        QTest::newRow("null") << EncodableValue();
        QTest::newRow("a number") << EncodableValue(7);
    }
    void anyAnswerThatIsNoErrorCompletesTheStart()
    {
        QFETCH(EncodableValue, answer);
        saveCredentials("demo", "pw");
        host->answer = [answer](const FlutterMethodCall &, FlutterResult result) { result(answer); };
        VPNManagerMacIkev2 manager;
        QCOMPARE(failureOf(manager.startVPN(server())), QString());
        QCOMPARE(failureOf(manager.stopVPN()), QString());
        QCOMPARE(host->calls.size(), size_t(2));
        QCOMPARE(host->calls[1].method, std::string("stopVpn"));
        // stopVpn is sent with null arguments.
        QVERIFY(host->calls[1].arguments.isNull());
    }

    void aFailedStartIsPrintedAndWrapped_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        // The cause texts show how a host error is written: code, message, details, then a fourth
        // field. Absent values appear as null.
        QTest::newRow("VPN_ERROR")
            << "error"
            << "PlatformException(VPN_ERROR, Failed to start VPN, The tunnel was refused., null)";
        QTest::newRow("INVALID_ARGUMENTS")
            << "invalid"
            << "PlatformException(INVALID_ARGUMENTS, Invalid arguments for startVpn, "
               "null, null)";
        // A not-implemented answer and the absence of any handler read the same: a
        // MissingPluginException naming the method and the channel.
        QTest::newRow("not implemented")
            << "not implemented"
            << "MissingPluginException(No implementation found for method startVpn on "
               "channel vor.idevuzezuduzo.rov/ikev2service)";
        QTest::newRow("no handler")
            << "no handler"
            << "MissingPluginException(No implementation found for method startVpn on "
               "channel vor.idevuzezuduzo.rov/ikev2service)";
    }
    void aFailedStartIsPrintedAndWrapped()
    {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        saveCredentials("demo", "pw");
        host->answer = [how](const FlutterMethodCall &, FlutterResult result) {
            if (how == "error")
                result(FlutterError{"VPN_ERROR", "Failed to start VPN",
                                    EncodableValue("The tunnel was refused.")});
            else if (how == "invalid")
                result(FlutterError{"INVALID_ARGUMENTS", "Invalid arguments for startVpn", EncodableValue()});
            else
                result(FlutterMethodNotImplemented);
        };
        // The answer is set first and the host is then removed, so in this row the call finds no
        // handler at all.
        if (how == "no handler")
            host.reset();
        VPNManagerMacIkev2 manager;
        QCOMPARE(failureOf(manager.startVPN(server())), "Exception: Failed to start VPN: " + cause);
        QCOMPARE(printed->lines, QStringList{"Failed to start VPN: " + cause});
    }

    void aFailedStopIsWrappedWithoutAPrintedLine()
    {
        host->answer = [](const FlutterMethodCall &, FlutterResult result) {
            result(FlutterError{"VPN_ERROR", "stop refused", EncodableValue()});
        };
        VPNManagerMacIkev2 manager;
        QCOMPARE(
            failureOf(manager.stopVPN()),
            QString("Exception: Failed to stop VPN: PlatformException(VPN_ERROR, stop refused, null, null)"));
        // With the host removed, the second stop fails with MissingPluginException, wrapped the
        // same way.
        host.reset();
        QCOMPARE(
            failureOf(manager.stopVPN()),
            QString(
                "Exception: Failed to stop VPN: MissingPluginException(No implementation found for method "
                "stopVpn on channel vor.idevuzezuduzo.rov/ikev2service)"));
        QCOMPARE(printed->lines, QStringList());
    }

    // Reading the store fails with a PlatformException. That exception passes through as is, not
    // wrapped as "Failed to start VPN"; nothing is printed and no call is made.
    void aFailedReadOfThePreferencesIsNotWrapped()
    {
        // A folder in place of the file: it cannot be read, even by root.
        QVERIFY(QDir().mkpath(prefs->filePath()));
        VPNManagerMacIkev2 manager;
        QVERIFY_THROWS_EXCEPTION(PlatformException, awaitTask(manager.startVPN(server())));
        QCOMPARE(printed->lines, QStringList());
        QVERIFY(host->calls.empty());
    }

    // Only the eight exact lower-case words map to their statuses. Other case, surrounding blanks,
    // empty text and non-text values all become unknown. The printed line uses the event's text
    // form, such as null for an absent value or [connected] for a one-element list.
    void statusWordsAreMatchedExactly_data()
    {
        QTest::addColumn<EncodableValue>("event");
        QTest::addColumn<VpnStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("connected") << EncodableValue("connected") << VpnStatus::connected << "connected";
        QTest::newRow("disconnected")
            << EncodableValue("disconnected") << VpnStatus::disconnected << "disconnected";
        QTest::newRow("connecting") << EncodableValue("connecting") << VpnStatus::connecting << "connecting";
        QTest::newRow("disconnecting")
            << EncodableValue("disconnecting") << VpnStatus::disconnecting << "disconnecting";
        QTest::newRow("reasserting") << EncodableValue("reasserting") << VpnStatus::reasserting
                                     << "reasserting";
        QTest::newRow("invalid") << EncodableValue("invalid") << VpnStatus::invalid << "invalid";
        QTest::newRow("error") << EncodableValue("error") << VpnStatus::error << "error";
        QTest::newRow("unknown") << EncodableValue("unknown") << VpnStatus::unknown << "unknown";
        QTest::newRow("other case") << EncodableValue("Connected") << VpnStatus::unknown << "Connected";
        QTest::newRow("blanks around")
            << EncodableValue(" connected ") << VpnStatus::unknown << " connected ";
        QTest::newRow("empty") << EncodableValue("") << VpnStatus::unknown << "";
        QTest::newRow("absent") << EncodableValue() << VpnStatus::unknown << "null";
        QTest::newRow("a number") << EncodableValue(3) << VpnStatus::unknown << "3";
        QTest::newRow("a flag") << EncodableValue(true) << VpnStatus::unknown << "true";
        QTest::newRow("a list") << EncodableValue(EncodableList{"connected"}) << VpnStatus::unknown
                                << "[connected]";
    }
    void statusWordsAreMatchedExactly()
    {
        QFETCH(EncodableValue, event);
        QFETCH(VpnStatus, status);
        QFETCH(QString, text);
        VPNManagerMacIkev2 manager;
        std::vector<VpnStatus> received;
        manager.getVPNStatus().listen([&](const VpnStatus &value) { received.push_back(value); });
        // sendStatus is tried only after the fake host has seen the subscription, since listen
        // opens the channel after the call returns.
        QTRY_COMPARE(host->subscriptions.size(), size_t(1));
        QVERIFY(host->sendStatus(event));
        QTRY_COMPARE(received.size(), size_t(1));
        QCOMPARE(name(received[0]), name(status));
        QCOMPARE(printed->lines, QStringList{"Received VPN status: " + text});
    }

    // Each log event becomes its text form unchanged. For example, the number 42 arrives as "42",
    // and empty text as an empty line.
    void logEventsBecomeTheirTextForm_data()
    {
        QTest::addColumn<EncodableValue>("event");
        QTest::addColumn<QString>("line");
        QTest::newRow("a line") << EncodableValue("VPN connected successfully.")
                                << "VPN connected successfully.";
        QTest::newRow("empty") << EncodableValue("") << "";
        QTest::newRow("the number 42") << EncodableValue(42) << "42";
    }
    void logEventsBecomeTheirTextForm()
    {
        QFETCH(EncodableValue, event);
        QFETCH(QString, line);
        VPNManagerMacIkev2 manager;
        QStringList received;
        manager.getVPNLog().listen([&](const QString &value) { received.append(value); });
        QTRY_COMPARE(host->subscriptions.size(), size_t(1));
        QVERIFY(host->sendLog(event));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received, QStringList{line});
        QCOMPARE(printed->lines, QStringList{"Received VPN log: " + line});
    }

    // An error event goes to the error callback without being mapped or printed. The stream keeps
    // going, so the later "connected" still arrives, and end of stream calls the done callback.
    void errorsAndTheEndPassThrough()
    {
        VPNManagerMacIkev2 manager;
        std::vector<VpnStatus> received;
        QStringList errors;
        bool done = false;
        manager.getVPNStatus().listen(
            [&](const VpnStatus &value) { received.push_back(value); },
            [&](std::exception_ptr e) { errors.append(QString::fromStdString(errorText(e))); },
            [&] { done = true; });
        QTRY_COMPARE(host->subscriptions.size(), size_t(1));
        QVERIFY(host->sendStatus(FlutterError{"E", "broken", EncodableValue()}));
        host->sendStatus(EncodableValue("connected"));
        host->sendStatus(FlutterEndOfEventStream);
        QTRY_VERIFY(done);
        QCOMPARE(errors, QStringList{"PlatformException(E, broken, null, null)"});
        QCOMPARE(received.size(), size_t(1));
        QCOMPARE(name(received[0]), name(VpnStatus::connected));
        QCOMPARE(printed->lines, QStringList{"Received VPN status: connected"});  // errors are not mapped
    }

    // Getting a stream does not subscribe. Each stream opens its own channel only once it is
    // listened to, and the host sees the status channel, then the log channel.
    void eachStreamOpensItsOwnChannelWhenListenedTo()
    {
        VPNManagerMacIkev2 manager;
        Stream<VpnStatus> status = manager.getVPNStatus();
        Stream<QString> log = manager.getVPNLog();
        // Draining first ensures that any subscription already posted would have reached the host
        // before the empty check.
        drain();
        QVERIFY(host->subscriptions.empty());  // nothing until a listener comes
        status.listen([](const VpnStatus &) {});
        log.listen([](const QString &) {});
        QTRY_COMPARE(host->subscriptions.size(), size_t(2));
        QCOMPARE(host->subscriptions, (std::vector<std::string>{VPNManagerMacIkev2::kStatusChannel,
                                                                VPNManagerMacIkev2::kLogChannel}));
    }
};

QTEST_MAIN(TestVpnManagerMacIkev2)
#include "tst_vpn_manager_mac_ikev2.moc"
