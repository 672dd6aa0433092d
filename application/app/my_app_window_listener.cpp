#include "app/my_app_window_listener.h"

#include "app/vpn_client_app.h"
#include "providers/vpn_manager_provider.h"
#include "toolkit/async.h"
#include "toolkit/dialog.h"
#include "toolkit/provider_scope.h"
#include "widgets/disconnect_prompt.h"

void MyAppWindowListener::onWindowClose()
{
    startWithoutWaiting(handleWindowClose());
}

QCoro::Task<> MyAppWindowListener::handleWindowClose()
{
    startWithoutWaiting(windowManager.setPreventClose(true));

    // Reading creates the VPN holder when no screen has (closing from the
    // sign-in screen); its status is then disconnected. The status counts as
    // it is now, whatever it becomes while the prompt is open.
    ProviderContainer &container = ProviderScope::containerOf(navigatorKey.currentContext());
    const VpnStatus status = container.read(vpnManagerProvider).vpnStatus;
    VPNManagerNotifier *notifier = &container.read(vpnManagerProvider.notifier());

    const std::optional<bool> result =
        co_await showDialog<bool>(navigatorKey.currentContext(), [status, notifier](BuildContext context) {
            return new DisconnectPrompt([status, notifier] { return confirmClose(status, notifier); },
                                        QStringLiteral("Closure confirmation"),
                                        QStringLiteral("Any active connections will be closed."),
                                        context.widget());
        });
    if (result.value_or(false))
        co_await windowManager.destroy();
}

QCoro::Task<> MyAppWindowListener::confirmClose(VpnStatus status, VPNManagerNotifier *notifier)
{
    switch (status) {
    case VpnStatus::connected:
    case VpnStatus::connecting:
    case VpnStatus::disconnecting:
        co_await notifier->stopVPN();
        break;
    default:
        break;
    }
}
