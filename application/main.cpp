// The application's entry, run once by the engine inside the host's window:
// binds the toolkit, sets the window up and runs the app in the provider scope.

#include "app/vpn_client_app.h"
#include "toolkit/async.h"
#include "toolkit/binding.h"
#include "toolkit/provider_scope.h"
#include "window_manager/window_manager.h"

namespace {

// Called when the window is ready and its options are applied: show it, then
// keep every close request for the close handler.
QCoro::Task<> readyToShow()
{
    co_await windowManager.show();
    co_await windowManager.focus();
    co_await windowManager.setPreventClose(true);
}

WindowOptions windowOptions()
{
    WindowOptions options;
    options.titleBarStyle = TitleBarStyle::hidden;
    options.windowButtonVisibility = true;
    options.size = QSizeF(500, 580);
    options.center = true;
    options.minimumSize = QSizeF(600, 600);
    options.maximumSize = QSizeF(600, 600);
    options.backgroundColor = QColor::fromRgba(0x00000000);
    options.skipTaskbar = false;
    options.title = QString();
    return options;
}

QCoro::Task<> main()
{
    WidgetsFlutterBinding::ensureInitialized();
    co_await windowManager.ensureInitialized();

    // Only issued here, in this order, before any answer is taken in.
    startWithoutWaiting(windowManager.waitUntilReadyToShow(windowOptions(), readyToShow));
    startWithoutWaiting(windowManager.setFullScreen(false));
    startWithoutWaiting(windowManager.setResizable(false));

    runApp(new ProviderScope(new VPNClientApp));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void brightfern_application_main(void)
{
    startWithoutWaiting(main());
}
