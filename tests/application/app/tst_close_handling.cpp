// Closing the window: the close request reaches the app's window listener
// (prevent-close on, as start-up leaves it), which asks with the close prompt;
// Exit stops an active connection (by the status at the request) and destroys
// the window, Cancel and a click outside keep it.

#include "async_testing/await_task.h"
#include "material/elevated_button.h"
#include "material/text_button.h"
#include "providers/vpn_manager_provider.h"
#include "screens/home_screen.h"
#include "toolkit/async.h"
#include "ui_testing/app_harness.h"
#include "widgets/disconnect_prompt.h"
#include "window_manager/window_manager.h"
#include "window_manager/window_manager_plugin.h"

#include <QtTest>

namespace {

// Collects only visible prompts under the navigator, so a prompt that has been dismissed but still
// exists is not counted.
QList<DisconnectPrompt *> prompts(AppHarness &harness)
{
    QList<DisconnectPrompt *> found;
    for (DisconnectPrompt *prompt : harness.navigator()->findChildren<DisconnectPrompt *>()) {
        if (prompt->isVisible())
            found.append(prompt);
    }
    // Bottom first, as the navigator stacks them.
    std::sort(found.begin(), found.end(), [&](DisconnectPrompt *a, DisconnectPrompt *b) {
        // Stacking order is each prompt's parent position among the navigator's direct children,
        // so the topmost prompt sorts last.
        const QWidgetList children = harness.navigator()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        return children.indexOf(a->parentWidget()) < children.indexOf(b->parentWidget());
    });
    return found;
}

// Prevent-close on, as the start-up's ready callback leaves it.
bool preventClose(AppHarness &harness)
{
    // awaitTask blocks until the request completes, and the plugin's state is read back so callers
    // can check that it took effect.
    awaitTask(windowManager.setPreventClose(true));
    return WindowManagerPlugin::forView(harness.view())->isPreventClose();
}

DisconnectPrompt *requestClose(AppHarness &harness, int expectedPrompts = 1)
{
    // The close request goes to the window, and the listener answers by pushing a prompt rather
    // than closing.
    harness.view()->window()->close();
    QDeadlineTimer deadline(std::chrono::seconds(5));
    // Polls in 20 ms frames for up to five seconds until enough prompts are visible.
    while (prompts(harness).size() < expectedPrompts && !deadline.hasExpired())
        pumpFrames(std::chrono::milliseconds(20));
    const QList<DisconnectPrompt *> shown = prompts(harness);
    // Returns the topmost prompt only when the count matches exactly, so an extra prompt also
    // gives nullptr.
    return shown.size() == expectedPrompts ? shown.last() : nullptr;
}

bool windowDestroyed(AppHarness &harness)
{
    // Both conditions are required: the plugin must have recorded a destroy operation and the
    // window must be hidden.
    return WindowManagerPlugin::recordedOperationNames().contains("destroy") &&
           !harness.view()->window()->isVisible();
}

struct HomeApp {
    AppHarness harness;
    bool ready = false;
    // The && short-circuits, so a failed start skips sign-in, and each test reports
    // harness.errorString() when ready is false.
    HomeApp() { ready = harness.start() && harness.signInAsDemoUser() && preventClose(harness); }
    // Brings the VPN holder to a status as the host would.
    bool setStatus(const std::string &word)
    {
        // The status is sent on the host's channel, then the provider is polled for up to five
        // seconds until it reports the same word.
        if (!harness.vpnHost().sendStatus(EncodableValue(word)))
            return false;
        QDeadlineTimer deadline(std::chrono::seconds(5));
        while (vpnStatusName(harness.container().read(vpnManagerProvider).vpnStatus) != word &&
               !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Compared once more after the loop, so a timeout gives false. Words such as "error" or
        // "unknown" pass only when vpnStatusName returns that same word.
        return vpnStatusName(harness.container().read(vpnManagerProvider).vpnStatus) == word;
    }
};

}  // namespace

class TestCloseHandling : public QObject {
    Q_OBJECT
private slots:
    void thePromptsTexts()
    {
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        DisconnectPrompt *prompt = requestClose(app.harness);
        QVERIFY(prompt);
        QCOMPARE(prompt->title(), QString("Closure confirmation"));
        QCOMPARE(prompt->message(), QString("Any active connections will be closed."));
        // The window stays while the prompt is open.
        QVERIFY(app.harness.view()->window()->isVisible());
        // Prevent-close stays on while the prompt is open.
        QVERIFY(WindowManagerPlugin::forView(app.harness.view())->isPreventClose());
    }

    void cancelKeepsTheWindowAndTheConnection()
    {
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        QVERIFY(app.setStatus("connected"));
        DisconnectPrompt *prompt = requestClose(app.harness);
        QVERIFY(prompt);
        tap(prompt->cancelButton());
        QTRY_VERIFY(prompts(app.harness).isEmpty());
        QVERIFY(pumpFrames());
        QVERIFY(app.harness.view()->window()->isVisible());
        QVERIFY(!WindowManagerPlugin::recordedOperationNames().contains("destroy"));
        // No call reached the host, so Cancel sent no stopVpn.
        QVERIFY(app.harness.vpnHost().calls.empty());
        QVERIFY(WindowManagerPlugin::forView(app.harness.view())->isPreventClose());
        // Only the home route is left, so the prompt's route was popped.
        QCOMPARE(app.harness.navigator()->routeNames(), QStringList{"/home"});
    }

    void aClickOutsideDismissesWithoutAStop()
    {
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        QVERIFY(app.setStatus("connected"));
        QVERIFY(requestClose(app.harness));
        // The tap lands near the top-left corner of the top route, outside the dialog.
        tapAt(app.harness.navigator()->topRoute(), QPoint(5, 5));
        QTRY_VERIFY(prompts(app.harness).isEmpty());
        QVERIFY(pumpFrames());
        QVERIFY(app.harness.view()->window()->isVisible());
        QVERIFY(app.harness.vpnHost().calls.empty());
    }

    // Only connected, connecting and disconnecting count as active, and every other status,
    // including unrecognised words, closes without a stop.
    void exitStopsOnlyAnActiveConnection_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("stops");
        QTest::newRow("connected") << "connected" << true;
        QTest::newRow("connecting") << "connecting" << true;
        QTest::newRow("disconnecting") << "disconnecting" << true;
        QTest::newRow("disconnected") << "disconnected" << false;
        QTest::newRow("reasserting") << "reasserting" << false;
        QTest::newRow("invalid") << "invalid" << false;
        QTest::newRow("error") << "error" << false;
        QTest::newRow("unknown") << "unknown" << false;
    }

    void exitStopsOnlyAnActiveConnection()
    {
        QFETCH(QString, status);
        QFETCH(bool, stops);
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        QVERIFY(app.setStatus(status.toStdString()));
        // Whether the window was still there when the stop arrived.
        bool destroyedBeforeStop = false;
        // Records at the moment the host receives a call whether the destroy was already recorded,
        // and answers stopVpn with "disconnecting".
        app.harness.vpnHost().answer = [&](const FlutterMethodCall &call, FlutterResult result) {
            destroyedBeforeStop = WindowManagerPlugin::recordedOperationNames().contains("destroy");
            result(EncodableValue(call.method == "stopVpn" ? "disconnecting" : "connecting"));
        };
        DisconnectPrompt *prompt = requestClose(app.harness);
        QVERIFY(prompt);
        tap(prompt->exitButton());
        QTRY_VERIFY(windowDestroyed(app.harness));
        QVERIFY(pumpFrames());
        if (stops) {
            QTRY_COMPARE(app.harness.vpnHost().calls.size(), size_t(1));
            QCOMPARE(app.harness.vpnHost().calls[0].method, std::string("stopVpn"));
            // The stop was sent while the window still existed, so the stop comes before the
            // destroy.
            QVERIFY(!destroyedBeforeStop);
        } else {
            QVERIFY(app.harness.vpnHost().calls.empty());
        }
        QCOMPARE(app.harness.unhandledErrors().texts, QStringList());
    }

    // The destroy does not wait for the stop's answer.
    void exitDestroysWithoutWaitingForTheStop()
    {
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        QVERIFY(app.setStatus("connected"));
        // The host keeps the result callbacks in held instead of answering, so the destroy happens
        // while the stop is still unanswered.
        app.harness.vpnHost().holdAnswers = true;
        DisconnectPrompt *prompt = requestClose(app.harness);
        QVERIFY(prompt);
        tap(prompt->exitButton());
        QTRY_VERIFY(windowDestroyed(app.harness));
        QCOMPARE(app.harness.vpnHost().held.size(), size_t(1));
        QCOMPARE(app.harness.vpnHost().calls[0].method, std::string("stopVpn"));
        // The answer comes after all, to a handler that is done.
        app.harness.vpnHost().held[0](EncodableValue("disconnecting"));
        QVERIFY(pumpFrames());
        QCOMPARE(app.harness.unhandledErrors().texts, QStringList());
    }

    void theStatusAtTheRequestCounts_data()
    {
        QTest::addColumn<QString>("atRequest");
        QTest::addColumn<QString>("whileOpen");
        QTest::addColumn<bool>("stops");
        // The status when the close is requested decides whether Exit stops, not the status when
        // Exit is tapped.
        QTest::newRow("connected, then disconnected") << "connected"
                                                      << "disconnected" << true;
        QTest::newRow("disconnected, then connected") << "disconnected"
                                                      << "connected" << false;
    }

    void theStatusAtTheRequestCounts()
    {
        QFETCH(QString, atRequest);
        QFETCH(QString, whileOpen);
        QFETCH(bool, stops);
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        QVERIFY(app.setStatus(atRequest.toStdString()));
        DisconnectPrompt *prompt = requestClose(app.harness);
        QVERIFY(prompt);
        // The status changes while the prompt is already open.
        QVERIFY(app.setStatus(whileOpen.toStdString()));
        QVERIFY(pumpFrames());
        tap(prompt->exitButton());
        QTRY_VERIFY(windowDestroyed(app.harness));
        QVERIFY(pumpFrames());
        QCOMPARE(app.harness.vpnHost().calls.size(), size_t(stops ? 1 : 0));
    }

    void twoRequestsGiveTwoPrompts()
    {
        HomeApp app;
        QVERIFY2(app.ready, qPrintable(app.harness.errorString()));
        QVERIFY(app.setStatus("connected"));
        QVERIFY(requestClose(app.harness, 1));
        // A second request while the first prompt is open stacks another one, so two unnamed
        // prompt routes sit above "/home".
        DisconnectPrompt *second = requestClose(app.harness, 2);
        QVERIFY(second);
        QCOMPARE(app.harness.navigator()->routeNames(), QStringList({"/home", "", ""}));

        // Cancel in the upper one leaves the other open.
        tap(second->cancelButton());
        QTRY_COMPARE(prompts(app.harness).size(), 1);
        QVERIFY(pumpFrames());
        QVERIFY(app.harness.view()->window()->isVisible());
        QVERIFY(app.harness.vpnHost().calls.empty());

        // The remaining prompt still acts on the connected status, so its Exit sends one stop.
        tap(prompts(app.harness).first()->exitButton());
        QTRY_VERIFY(windowDestroyed(app.harness));
        QTRY_COMPARE(app.harness.vpnHost().calls.size(), size_t(1));
    }

    // The VPN holder does not exist before; the close request makes it, and it
    // listens to the status channel, then to the log channel.
    void closingFromTheSignInScreen()
    {
        AppHarness harness;
        QVERIFY2(harness.start(), qPrintable(harness.errorString()));
        QVERIFY(preventClose(harness));
        // On the sign-in screen the VPN provider has not been created yet.
        QVERIFY(!harness.container().exists(vpnManagerProvider));
        DisconnectPrompt *prompt = requestClose(harness);
        QVERIFY(prompt);
        QVERIFY(harness.container().exists(vpnManagerProvider));
        QVERIFY(harness.container().read(vpnManagerProvider).vpnStatus == VpnStatus::disconnected);
        // The subscriptions are compared in order: the status channel first, then the log channel.
        QTRY_COMPARE(harness.vpnHost().subscriptions,
                     (std::vector<std::string>{"vor.idevuzezuduzo.rov/ikev2status",
                                               "vor.idevuzezuduzo.rov/ikev2log"}));
        tap(prompt->exitButton());
        QTRY_VERIFY(windowDestroyed(harness));
        QVERIFY(pumpFrames());
        // A newly created holder starts disconnected, so Exit sends no stop.
        QVERIFY(harness.vpnHost().calls.empty());
    }
};

// QTEST_MAIN supplies main() and the application object the harness and widgets run in.
QTEST_MAIN(TestCloseHandling)
#include "tst_close_handling.moc"
