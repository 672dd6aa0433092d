/*
 * Runs the whole application in a test and drives it. The constructor registers the host halves of
 * the plugins and the fake VPN host on the test engine. start() then chooses where the account
 * requests go, runs VPNClientApp in a ProviderScope whose sign-in and server-list providers use
 * those settings, waits for the first frames and the title-bar request, and makes the window
 * active. signInAsDemoUser needs start() to have succeeded and the sign-in screen to be showing.
 * The destructor closes open prompts and removes the app before the members it talks to are
 * destroyed.
 */
#include "ui_testing/app_harness.h"

#include "material/elevated_button.h"
#include "material/text_field.h"
#include "preferences/preferences_plugin.h"
#include "providers/login_provider.h"
#include "providers/server_list_provider.h"
#include "screen_retriever/screen_retriever_plugin.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/server_list_model.h"
#include "window_manager/window_manager_plugin.h"

#include <QApplication>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>

namespace {

// A loopback port where nothing listens: bound, then let go.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The probe closes when it goes out of scope, so
    // the port returned is one where nothing listens any more.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

}  // namespace

AppHarness::AppHarness()
    : AppHarness(Options())
{
}

// options_ is declared before engine_, so it is already moved in when the engine reads its size.
// preferences_ is also built first, so XDG_CONFIG_HOME already points to the temporary folder.
AppHarness::AppHarness(Options options)
    : options_(std::move(options))
    , engine_(options_.size)
{
    FlutterEngine &engine = engine_.engine();
    // The host's order: screen information, preferences, window manager.
    ScreenRetrieverPlugin::registerWithRegistrar(engine.registrarForPlugin("ScreenRetrieverPlugin"));
    preferences_.registerOn(engine);
    WindowManagerPlugin::registerWithRegistrar(engine.registrarForPlugin("WindowManagerPlugin"));
    // The recorded operations are cleared here so that start() only sees the title-bar request
    // made by this app.
    WindowManagerPlugin::clearRecordedOperations();
    vpnHost_ = std::make_unique<FakeVpnHost>(engine);
}

AppHarness::~AppHarness()
{
    // Prompts still open are dismissed, so the handlers waiting for them end.
    if (app_ && navigator()) {
        // Every route above the current page is popped. Each pop finishes a dialog whose awaiting
        // code then resumes, and pumpFrames lets that code run.
        while (navigator()->topRoute() && navigator()->topRoute() != navigator()->currentPage())
            NavigatorState::fromWidget(navigator()).pop();
        pumpFrames();
    }
    // The app goes before the service and the fake host it talks to.
    engine_.view()->setRootWidget(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool AppHarness::start()
{
    if (options_.startService) {
        if (!service_.start(options_.serviceArguments)) {
            error_ = "The account service did not start: " + service_.errorString();
            return false;
        }
        // With the service running, requests go to its host and port and are checked against its
        // CA file. Without it, they go to a closed loopback port with no CA file. Explicit
        // settings in the options replace either choice.
        settings_ = {service_.host(), service_.port(), service_.caFile()};
    } else {
        settings_ = {QStringLiteral("127.0.0.1"), closedPort(), QString()};
    }
    if (options_.settings)
        settings_ = *options_.settings;

    app_ = new VPNClientApp;
    scope_ = new ProviderScope(app_);
    // The settings are copied so that the factories capture a value instead of this. Each time a
    // provider is built, its notifier gets fresh services made from the same settings.
    const AccountServiceSettings settings = settings_;
    scope_->container().overrideWith(
        loginProvider, [settings](Ref &) { return std::make_shared<LoginNotifier>(AuthService(settings)); });
    scope_->container().overrideWith(serverListProvider, [settings](Ref &) {
        return std::make_shared<ServerListNotifier>(PreferencesManager(), ApiService(settings));
    });
    runApp(scope_);
    if (!pumpFrames()) {
        error_ = "The first frames did not settle";
        return false;
    }
    // The sign-in screen's title-bar request makes the window anew; keyboard
    // focus needs it active after that.
    QDeadlineTimer deadline(std::chrono::seconds(5));
    // The loop polls in 20 ms steps for up to 5 s. If the request never comes, start() still goes
    // on and tries to activate the window.
    while (!WindowManagerPlugin::recordedOperationNames().contains("setTitleBarStyle") &&
           !deadline.hasExpired())
        pumpFrames(std::chrono::milliseconds(20));
    if (!activate())
        return false;
    // Message bars are recorded only from here on.
    QObject::connect(messenger(), &ScaffoldMessenger::snackBarShown,
                     [this](const QString &text) { snackBars_.append(text); });
    return true;
}

bool AppHarness::activate()
{
    QWidget *window = view()->window();
    window->activateWindow();
    // The offscreen platform does not always tell the widgets that their
    // re-created window is active.
    QApplication::setActiveWindow(window);
    // Both checks must pass: the wait can succeed while the application still reports another
    // active window.
    if (!QTest::qWaitForWindowActive(window) || QApplication::activeWindow() != window) {
        error_ = "The window did not become active";
        return false;
    }
    return true;
}

LoginScreen *AppHarness::loginScreen() const
{
    // Null when the app has not started or when the current page is of another kind.
    return app_ && navigator() ? qobject_cast<LoginScreen *>(navigator()->currentPage()) : nullptr;
}

HomeScreen *AppHarness::homeScreen() const
{
    return app_ && navigator() ? qobject_cast<HomeScreen *>(navigator()->currentPage()) : nullptr;
}

bool AppHarness::signInAsDemoUser()
{
    LoginScreen *login = loginScreen();
    if (!login) {
        error_ = "Not on the sign-in screen";
        return false;
    }
    typeText(login->usernameField()->lineEdit(), "demo");
    typeText(login->passwordField()->lineEdit(), "brightfern-demo");
    tap(login->loginButton());
    // The home screen's first build makes the server-list holder, which fetches
    // once: the list, then the selection, each a new state value.
    std::unique_ptr<StateRecorder<ServerListState>> replacements;
    // The server-list provider exists only once the home screen has built it. Its state is either
    // already complete, or its later values are recorded from the first call on, and two published
    // values, the list and then the selection, count as fetched.
    const auto fetched = [&] {
        if (!container().exists(serverListProvider))
            return false;
        const ServerListState state = container().read(serverListProvider);
        if (!state.serverList.empty() && state.selectedServer)
            return true;
        if (!replacements)
            replacements = std::make_unique<StateRecorder<ServerListState>>(
                container().read(serverListProvider.notifier()));
        return replacements->values.size() >= 2;
    };
    // The wait lasts up to 20 s; on timeout the reason lists the texts visible on screen to show
    // where the app stopped.
    QDeadlineTimer deadline(std::chrono::seconds(20));
    while (!homeScreen() || !fetched()) {
        if (deadline.hasExpired()) {
            error_ = "No home screen with its server list; shown: " + visibleTexts(view()).join(" | ");
            return false;
        }
        // Events are handled for up to 20 ms per round, so the fetch and the rebuilds can proceed
        // between checks.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return pumpFrames();
}

QImage AppHarness::grab() const
{
    return engine_.view()->window()->grab().toImage();
}

void typeText(QWidget *field, const QString &text)
{
    // Sends one key click per character, so the field sees typing rather than a text set directly.
    QTest::keyClicks(field, text);
}
