// From sign-in to a connected tunnel: the three state holders against the
// substitute account service and the real host window (offscreen), with its
// preferences plugin, the simulated VPN service and an in-memory keychain.

#include "account_service_fixture.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "appkit/geometry.h"
#include "async/coroutines.h"
#include "async_testing/await_task.h"
#include "main_flutter_window.h"
#include "managers/vpn_manager_mac_ikev2.h"
#include "network_extension_testing/ne_testing.h"
#include "network_extension/simulated_vpn_backend.h"
#include "providers/login_provider.h"
#include "providers/server_list_provider.h"
#include "providers/vpn_manager_provider.h"
#include "security_testing/in_memory_keychain.h"
#include "security/keychain_backend.h"
#include "toolkit/material_app.h"
#include "toolkit_testing/widget_tester.h"

#include <QLabel>
#include <QtTest>

#include <memory>

namespace {

// Statuses are compared as their name text, so a failing QCOMPARE shows both sides as words.
QString name(VpnStatus status)
{
    return QString::fromLatin1(vpnStatusName(status));
}

}  // namespace

class TestSignInToConnected : public QObject {
    Q_OBJECT

    AccountServiceFixture service;

private slots:
    // The account service fixture is started once for every test function in this class; if it
    // fails to start, its errorString becomes the failure message.
    void initTestCase() { QVERIFY2(service.start(), qPrintable(service.errorString())); }

    void signInPickAServerAndConnect()
    {
        const AccountServiceSettings settings{service.host(), service.port(), service.caFile()};
        TestPreferences prefs;  // the window registers the store on this folder
        PrintedLines printed;
        UnhandledErrors unhandled;
        // The VPN testing state is cleared before the simulated backend is installed. That backend
        // answers after 50 milliseconds, so every status change below is awaited with QTRY instead
        // of being checked at once.
        NEVPNTesting::reset();
        NEVPNTesting::setBackend(makeSimulatedVpnBackend(std::chrono::milliseconds(50)));
        auto keychain = std::make_shared<InMemoryKeychain>();
        // The keychain becomes the process-wide backend. The shared pointer is kept here so its
        // items can be read after connecting. It is unset again at the end of the test.
        setKeychainBackend(keychain);

        auto window = std::make_unique<MainFlutterWindow>();
        // The content rect is 500 by 580, the same size the start-up sequence sets on the real
        // window.
        window->initWithContentRect(NSMakeRect(0, 0, 500, 580), NSWindowStyleMaskTitled,
                                    NSBackingStoreBuffered, false);
        window->awakeFromNib();
        window->makeKeyAndOrderFront();

        auto *app = new MaterialApp;
        app->setRoutes({
            {"/login", [](BuildContext c) { return new QLabel("login page", c.widget()); }},
            {"/home", [](BuildContext c) { return new QLabel("home page", c.widget()); }},
        });
        app->setInitialRoute("/login");
        // The app has only the two routes the sign-in flow moves between. pumpFrames must succeed
        // so the login page exists before the notifier signs in.
        runApp(app);
        QVERIFY(pumpFrames());

        // Sign in.
        auto login = std::make_shared<LoginNotifier>(AuthService(settings));
        // QTRY waits for the notifier's state to read rememberMe false before the test changes it
        // to true.
        QTRY_COMPARE(login->debugState().rememberMe, false);
        login->updateRememberMe(true);
        login->debugState().usernameController->setText("demo");
        login->debugState().passwordController->setText("brightfern-demo");
        // signIn gets the current page as its context. Afterwards the navigator holds only /home,
        // so the login route was replaced, not covered.
        awaitTask(login->signIn(app->navigator()->currentPage()));
        QCOMPARE(app->navigator()->routeNames(), QStringList{"/home"});

        // The VPN state first, as the home screen reads it, then the list.
        auto vpn = std::make_shared<VPNManagerNotifier>(std::make_shared<VPNManagerMacIkev2>());
        // The list and its first selection arrive later, so QTRY waits for Frankfurt. Berlin, at
        // index 1, is then selected, and that selection is what startVPN receives.
        auto servers = std::make_shared<ServerListNotifier>(PreferencesManager(), ApiService(settings));
        QTRY_VERIFY(servers->debugState().selectedServer);
        QCOMPARE(servers->debugState().selectedServer->name(), QString("Frankfurt"));
        const auto berlin = servers->debugState().serverList[1];
        QCOMPARE(berlin->name(), QString("Berlin"));
        awaitTask(servers->selectServer(berlin));

        // Connect.
        StateRecorder statuses(*vpn);
        // The recorder is attached before the start, so it sees every state from disconnected
        // onward.
        awaitTask(vpn->startVPN(servers->debugState().selectedServer));
        QTRY_COMPARE(name(vpn->debugState().vpnStatus), name(VpnStatus::connected));
        const QString log = vpn->debugState().vpnLog;
        // Only the first line, the last line and the keychain line are pinned, so other log lines
        // may sit between them.
        QVERIFY2(log.startsWith("\nConnecting to Berlin (203.0.113.12)\n"), qPrintable(log));
        QVERIFY2(log.endsWith("\nVPN connected successfully."), qPrintable(log));
        QVERIFY2(log.contains("\nPassword stored successfully in the Keychain.\n"), qPrintable(log));
        QVERIFY(!log.contains("Error"));
        // Runs of equal statuses are collapsed into one, because states that differ only in other
        // fields, such as the log, repeat a status. Only the order of distinct statuses is
        // compared.
        QStringList seen;
        for (const auto &state : statuses.values) {
            if (seen.isEmpty() || seen.last() != name(state.vpnStatus))
                seen << name(state.vpnStatus);
        }
        QCOMPARE(seen, (QStringList{"disconnected", "connecting", "connected"}));

        // The password went to the keychain and to the secret store, never to a file.
        const auto items = keychain->items();
        // Exactly one keychain item is expected, stored under the VPNCredentials account, with the
        // password bytes as its data.
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].attributes.account, std::string("VPNCredentials"));
        QCOMPARE(std::string(items[0].attributes.data.begin(), items[0].attributes.data.end()),
                 std::string("brightfern-demo"));
        // everyFile covers everything in the preferences folder. The server domain shows the store
        // was written. The password must appear neither there nor in any printed line.
        const QByteArray files = prefs.everyFile();
        QVERIFY(files.contains("de2.vpn.brightfern.test"));  // the VPN configuration and the last selection
        QVERIFY(!files.contains("brightfern-demo"));
        for (const QString &line : printed.lines)
            QVERIFY2(!line.contains("brightfern-demo"), qPrintable(line));

        // And down again.
        awaitTask(vpn->stopVPN());
        // Stopping is awaited with QTRY too, because the simulated backend's delay applies on the
        // way down.
        QTRY_COMPARE(name(vpn->debugState().vpnStatus), name(VpnStatus::disconnected));
        QCOMPARE(unhandled.texts, QStringList());

        // Teardown: the window goes first, then the VPN testing state and the keychain backend set
        // up above.
        window.reset();
        NEVPNTesting::reset();
        setKeychainBackend(nullptr);
    }
};

QTEST_MAIN(TestSignInToConnected)
#include "tst_sign_in_to_connected.moc"
