#include "app/vpn_client_app.h"

#include "app/app_theme.h"
#include "app/my_app_window_listener.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "window_manager/window_manager.h"

GlobalKey<NavigatorState> navigatorKey;

namespace {

// The builder runs at every build of the app. One listener is enough for every
// close request (a second would open a second prompt for each), so it is
// registered once; adding it again keeps the plugin listening on the engine
// that runs now.
QWidget *registerWindowListener(BuildContext, QWidget *child)
{
    static MyAppWindowListener listener;
    windowManager.removeListener(&listener);
    windowManager.addListener(&listener);
    return child;
}

}  // namespace

VPNClientApp::VPNClientApp(QWidget *parent)
    : MaterialApp(parent)
{
    setNavigatorKey(&navigatorKey);
    setTitle(QStringLiteral("VPN Client"));
    setRoutes({
        {QStringLiteral("/login"), [](BuildContext context) { return new LoginScreen(context.widget()); }},
        {QStringLiteral("/home"), [](BuildContext context) { return new HomeScreen(context.widget()); }},
    });
    setInitialRoute(QStringLiteral("/login"));
    setBuilder(registerWindowListener);
}

void VPNClientApp::rebuild()
{
    applyTheme(AppTheme::lightTheme());
    MaterialApp::rebuild();
}
