// The VPN connection state over the real channels, against a fake host end and
// real preferences: what each start, stop, status word and log line does to
// the state, and how many replacements the watchers see.

#include "app_testing/fake_vpn_host.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "engine/flutter_engine.h"
#include "managers/vpn_manager_mac_ikev2.h"
#include "providers/vpn_manager_provider.h"
#include "services/preferences_manager.h"
#include "toolkit/provider.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

namespace {

// The line a start adds to the log: a line break, then the server's name and main IP. Every log
// entry starts with "\n", so an empty log followed by one line reads "\nline".
const QString connectingLine = "\nConnecting to Frankfurt (198.51.100.11)";

// The server every start test uses. Its name and main IP are the ones connectingLine expects, and
// its main domain is the one the fixture data puts first.
std::shared_ptr<const VpnServer> frankfurt()
{
    return VpnServer::fromJson(QJsonObject{{"name", "Frankfurt"},
                                           {"main_ip", "198.51.100.11"},
                                           {"main_domain", "de1.vpn.brightfern.test"},
                                           {"country_code", "de"},
                                           {"city_string", "Frankfurt"},
                                           {"country_string", "Germany"}});
}

// Turns a status into its Latin-1 name, so a failed QCOMPARE prints the status words rather than
// enum values.
QString name(VpnStatus status)
{
    return QString::fromLatin1(vpnStatusName(status));
}

}  // namespace

class TestVpnManagerProvider : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPreferences> prefs;
    std::unique_ptr<FlutterEngine> engine;
    std::unique_ptr<FakeVpnHost> host;
    std::unique_ptr<PrintedLines> printed;
    std::unique_ptr<UnhandledErrors> unhandled;
    // Shared with the provider-free tests through makeNotifier, and reset first in cleanup.
    std::shared_ptr<VPNManagerNotifier> notifier;

    // Valid only after makeNotifier; before that the notifier pointer is null.
    const VpnManagerState &state() const { return notifier->debugState(); }

    // A notifier whose two subscriptions have reached the host.
    void makeNotifier()
    {
        // The notifier subscribes to the status channel and the log channel when it is built. QTRY
        // waits until both subscriptions have reached the host, so events sent afterwards are not
        // lost.
        notifier = std::make_shared<VPNManagerNotifier>(std::make_shared<VPNManagerMacIkev2>());
        QTRY_COMPARE(host->subscriptions.size(), size_t(2));
    }

    // A failed send marks the test as failed, but QVERIFY returns only from this helper, so the
    // calling test goes on.
    void sendStatus(const FlutterEventValue &event) { QVERIFY(host->sendStatus(event)); }

private slots:
    void init()
    {
        prefs = std::make_unique<TestPreferences>();
        engine = std::make_unique<FlutterEngine>(QStringLiteral("/nonexistent"));
        prefs->registerOn(*engine);
        // The fake host is built on the engine after the preferences are registered, and it is
        // destroyed before the engine in cleanup.
        host = std::make_unique<FakeVpnHost>(*engine);
        printed = std::make_unique<PrintedLines>();
        unhandled = std::make_unique<UnhandledErrors>();
    }
    void cleanup()
    {
        // Calls a test left waiting are answered here, so their chains end now
        // rather than being dropped unanswered with the host.
        std::vector<FlutterResult> held = std::move(host->held);
        // Every result callback the host is still holding is answered with "connecting", so the
        // waiting start tasks can finish.
        for (const FlutterResult &result : held)
            result(EncodableValue("connecting"));
        // Delivers the queued continuations of those answers now, before the notifier and the host
        // are destroyed.
        QCoreApplication::sendPostedEvents();
        // The notifier goes first because it holds subscriptions on the host's channels; then the
        // host, the engine and the preferences.
        notifier.reset();
        unhandled.reset();
        printed.reset();
        host.reset();
        engine.reset();
        prefs.reset();
    }

    void aNewNotifierIsDisconnectedAndListensToStatusFirst()
    {
        makeNotifier();
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::disconnected));
        QCOMPARE(state().vpnLog, QString());
        // The status channel has to be subscribed before the log channel.
        QCOMPARE(host->subscriptions, (std::vector<std::string>{VPNManagerMacIkev2::kStatusChannel,
                                                                VPNManagerMacIkev2::kLogChannel}));
    }

    void theProviderMakesOneNotifierOnTheChannels()
    {
        // Reading the provider creates the notifier on first use.
        ProviderContainer container;
        QCOMPARE(name(container.read(vpnManagerProvider).vpnStatus), name(VpnStatus::disconnected));
        VPNManagerNotifier &created = container.read(vpnManagerProvider.notifier());
        // A second read returns the same object, so the container holds one notifier.
        QCOMPARE(&container.read(vpnManagerProvider.notifier()), &created);
        // The notifier the provider builds uses the IKEv2 manager.
        QVERIFY(dynamic_cast<VPNManagerMacIkev2 *>(created.vpnManager.get()));
        QTRY_COMPARE(host->subscriptions.size(), size_t(2));
        QCOMPARE(host->subscriptions[0], std::string(VPNManagerMacIkev2::kStatusChannel));
        // A status word sent to the host reaches the provider's state through the notifier's
        // subscription.
        QVERIFY(host->sendStatus(EncodableValue("connected")));
        QTRY_COMPARE(name(container.read(vpnManagerProvider).vpnStatus), name(VpnStatus::connected));
    }

    void aStartLogsAtOnceAndLeavesTheStatusToTheHost()
    {
        // Credentials are saved first so that the start passes its credential check and reaches
        // the host.
        awaitTask(PreferencesManager().saveCredentials("demo", "pw"));
        makeNotifier();
        StateRecorder recorder(*notifier);
        // The task is not awaited, yet the connecting line is already in the state: the log is
        // written before anything is waited for.
        QCoro::Task<> start = notifier->startVPN(frankfurt());
        QCOMPARE(recorder.values.size(), size_t(1));  // before anything is waited for
        QCOMPARE(state().vpnLog, connectingLine);
        awaitTask(std::move(start));
        // The host answered one call, but no further replacement followed and the status stayed
        // disconnected. A start never sets the status itself.
        QCOMPARE(host->calls.size(), size_t(1));
        QCOMPARE(recorder.values.size(), size_t(1));
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::disconnected));

        // The status word and the log line are one replacement each, which makes three together
        // with the connecting line.
        sendStatus(EncodableValue("connecting"));
        QVERIFY(host->sendLog(EncodableValue("VPN is connecting...")));
        QTRY_COMPARE(state().vpnLog, connectingLine + "\nVPN is connecting...");
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::connecting));
        QCOMPARE(recorder.values.size(), size_t(3));
    }

    void aStartWithoutCredentialsLogsTheErrorAndDisconnects()
    {
        makeNotifier();
        // This replacement happens before the recorder exists, so it is not counted in the two
        // below.
        sendStatus(EncodableValue("connected"));
        QTRY_COMPARE(name(state().vpnStatus), name(VpnStatus::connected));
        StateRecorder recorder(*notifier);
        // With no credentials the start fails before it calls the host. One replacement adds the
        // connecting line; the second adds the error line and sets disconnected together.
        awaitTask(notifier->startVPN(frankfurt()));
        QCOMPARE(state().vpnLog, connectingLine + "\nError connecting to Frankfurt: Exception: Failed to "
                                                  "start VPN: Missing username or password");
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::disconnected));
        QCOMPARE(recorder.values.size(), size_t(2));
        QVERIFY(host->calls.empty());
        QCOMPARE(unhandled->texts, QStringList());
    }

    void aRefusedStartKeepsTheLinesThatCameMeanwhile()
    {
        awaitTask(PreferencesManager().saveCredentials("demo", "pw"));
        makeNotifier();
        // With holdAnswers the host keeps each result callback in held instead of answering, so
        // the start stays waiting.
        host->holdAnswers = true;
        StateRecorder recorder(*notifier);
        QCoro::Task<> start = notifier->startVPN(frankfurt());
        // Waits until the call has reached the host, so held[0] exists.
        QTRY_COMPARE(host->held.size(), size_t(1));
        QVERIFY(host->sendLog(EncodableValue("Failed to start VPN: refused")));
        // A log line that arrives while the start waits is the second replacement.
        QTRY_COMPARE(recorder.values.size(), size_t(2));
        // The error's code, message and details end up in the log line as
        // PlatformException(VPN_ERROR, Failed to start VPN, refused, null).
        host->held[0](FlutterError{"VPN_ERROR", "Failed to start VPN", EncodableValue("refused")});
        awaitTask(std::move(start));

        // The line sent meanwhile stays before the error line; the error line and the disconnected
        // status come in one replacement.
        QCOMPARE(recorder.values.size(), size_t(3));  // status and line in one replacement
        QCOMPARE(state().vpnLog, connectingLine +
                                     "\nFailed to start VPN: refused"
                                     "\nError connecting to Frankfurt: Exception: Failed to start VPN: "
                                     "PlatformException(VPN_ERROR, Failed to start VPN, refused, null)");
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::disconnected));
    }

    void aSecondStartWhileTheFirstWaitsSendsAgain()
    {
        awaitTask(PreferencesManager().saveCredentials("demo", "pw"));
        makeNotifier();
        host->holdAnswers = true;
        QCoro::Task<> first = notifier->startVPN(frankfurt());
        QCoro::Task<> second = notifier->startVPN(frankfurt());
        // Both connecting lines are appended at once, before either call has been answered.
        QCOMPARE(state().vpnLog, connectingLine + connectingLine);
        QTRY_COMPARE(host->calls.size(), size_t(2));
        QCOMPARE(host->calls[1].method, std::string("startVpn"));

        // Each start ends with its own answer.
        host->held[1](EncodableValue("connecting"));
        awaitTask(std::move(second));
        QVERIFY(!first.isReady());
        host->held[0](EncodableValue("connecting"));
        awaitTask(std::move(first));
        // Successful answers add no lines.
        QCOMPARE(state().vpnLog, connectingLine + connectingLine);
        QCOMPARE(unhandled->texts, QStringList());
    }

    void aFailedStopSetsErrorWithoutALogLine()
    {
        makeNotifier();
        // Every call from now on is answered at once with an error.
        host->answer = [](const FlutterMethodCall &, FlutterResult result) {
            result(FlutterError{"VPN_ERROR", "no", EncodableValue()});
        };
        StateRecorder recorder(*notifier);
        awaitTask(notifier->stopVPN());
        // A failed stop sets the status to error without adding a log line, in one replacement,
        // and raises no unhandled error.
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::error));
        QCOMPARE(state().vpnLog, QString());
        QCOMPARE(recorder.values.size(), size_t(1));
        QCOMPARE(unhandled->texts, QStringList());

        // A later status word from the host replaces the error status.
        sendStatus(EncodableValue("disconnected"));
        QTRY_COMPARE(name(state().vpnStatus), name(VpnStatus::disconnected));
    }

    void aStopAnsweredChangesNothing()
    {
        makeNotifier();
        StateRecorder recorder(*notifier);
        // The host's default answer ends the stop after one call, and no replacement follows.
        awaitTask(notifier->stopVPN());
        QCOMPARE(host->calls.size(), size_t(1));
        QVERIFY(recorder.values.empty());
    }

    void theSameWordTwiceNotifiesTwice()
    {
        makeNotifier();
        StateRecorder recorder(*notifier);
        sendStatus(EncodableValue("connected"));
        // The same word twice makes two replacements, so equal states are not dropped.
        sendStatus(EncodableValue("connected"));
        QTRY_COMPARE(recorder.values.size(), size_t(2));
        QCOMPARE(name(recorder.values[1].vpnStatus), name(VpnStatus::connected));
    }

    void anEmptyLogLineAppendsABareLineBreak()
    {
        makeNotifier();
        // An empty string adds a bare line break. A non-string value such as 42 is added as its
        // text, also after a line break, which gives "\n" + "\n42".
        QVERIFY(host->sendLog(EncodableValue("")));
        QVERIFY(host->sendLog(EncodableValue(42)));
        QTRY_COMPARE(state().vpnLog, QString("\n\n42"));
    }

    void anErrorEventLeavesTheStatusAndTheSubscription()
    {
        makeNotifier();
        sendStatus(EncodableValue("connected"));
        // The error event is reported as unhandled with its text form. The status stays connected
        // and the subscription goes on, as the next word shows.
        sendStatus(FlutterError{"E", "broken", EncodableValue()});
        QTRY_COMPARE(unhandled->texts, QStringList{"PlatformException(E, broken, null, null)"});
        QCOMPARE(name(state().vpnStatus), name(VpnStatus::connected));
        sendStatus(EncodableValue("disconnecting"));
        QTRY_COMPARE(name(state().vpnStatus), name(VpnStatus::disconnecting));
    }

    void theEndOfAStreamKeepsTheLastState()
    {
        makeNotifier();
        sendStatus(EncodableValue("reasserting"));
        // After the status stream ends the status stays reasserting, and the separate log stream
        // still delivers lines.
        sendStatus(FlutterEndOfEventStream);
        QTRY_COMPARE(name(state().vpnStatus), name(VpnStatus::reasserting));
        QVERIFY(host->sendLog(EncodableValue("still here")));
        QTRY_COMPARE(state().vpnLog, QString("\nstill here"));
        QCOMPARE(unhandled->texts, QStringList());
    }
};

// QTEST_MAIN runs every private slot, calling init before each one and cleanup after it.
QTEST_MAIN(TestVpnManagerProvider)
#include "tst_vpn_manager_provider.moc"
