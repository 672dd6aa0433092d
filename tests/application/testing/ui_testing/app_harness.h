#pragma once
// The whole application on a test engine, for GUI tests: the host halves of
// the screen-information, preferences and window-manager plugins on the
// engine's view, a fake host end of the VPN channels, the substitute account
// service, and VPNClientApp in a provider scope whose sign-in and server-list
// holders talk to that service.

#include "account_service_fixture.h"
#include "app/vpn_client_app.h"
#include "app_testing/fake_vpn_host.h"
#include "app_testing/recorders.h"
#include "app_testing/test_preferences.h"
#include "services/account_service_settings.h"
#include "toolkit/provider_scope.h"
#include "toolkit/scaffold_messenger.h"
#include "toolkit_testing/widget_tester.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class HomeScreen;
class LoginScreen;

class AppHarness {
public:
    struct Options {
        QSize size{600, 600};
        // Without the service, the holders talk to a port where nothing listens.
        bool startService = true;
        QStringList serviceArguments;
        // Where the holders send their requests instead, when set.
        std::optional<AccountServiceSettings> settings;
    };

    AppHarness();
    explicit AppHarness(Options options);
    ~AppHarness();
    AppHarness(const AppHarness &) = delete;
    AppHarness &operator=(const AppHarness &) = delete;

    // Starts the service (when asked for) and runs the app to its first frames.
    // False with a reason in errorString().
    bool start();
    QString errorString() const { return error_; }

    TestEngine &engine() { return engine_; }
    FlutterView *view() const { return engine_.view(); }
    AccountServiceFixture &service() { return service_; }
    FakeVpnHost &vpnHost() { return *vpnHost_; }
    TestPreferences &preferences() { return preferences_; }
    AccountServiceSettings settings() const { return settings_; }
    UnhandledErrors &unhandledErrors() { return errors_; }
    PrintedLines &printedLines() { return printed_; }

    ProviderScope *scope() const { return scope_; }
    ProviderContainer &container() const { return scope_->container(); }
    VPNClientApp *app() const { return app_; }
    Navigator *navigator() const { return app_->navigator(); }
    ScaffoldMessenger *messenger() const { return app_->scaffoldMessenger(); }
    // The page shown now, when it is of that kind.
    LoginScreen *loginScreen() const;
    HomeScreen *homeScreen() const;
    // The texts of the message bars shown so far, in order.
    const QStringList &snackBars() const { return snackBars_; }

    // Signs in as the demo user through the sign-in screen and waits for the
    // home screen and its server list (fetched, and the selection restored).
    // False with a reason in errorString().
    bool signInAsDemoUser();

    // Makes the window the active one, for keyboard focus.
    bool activate();

    // The view as drawn now.
    QImage grab() const;

private:
    Options options_;
    TestPreferences preferences_;
    TestEngine engine_;
    AccountServiceFixture service_;
    std::unique_ptr<FakeVpnHost> vpnHost_;
    AccountServiceSettings settings_;
    UnhandledErrors errors_;
    PrintedLines printed_;
    ProviderScope *scope_ = nullptr;
    VPNClientApp *app_ = nullptr;
    QStringList snackBars_;
    QString error_;
};

// Types text into a field as keystrokes.
void typeText(QWidget *field, const QString &text);
