#pragma once
// The application's window listener. With prevent-close on, a close request
// reaches onWindowClose instead of closing the window: it asks for
// confirmation, stops an active VPN connection on Exit and destroys the window.

#include "managers/vpn_status.h"
#include "window_manager/window_manager.h"

#include <QCoroTask>

class VPNManagerNotifier;

class MyAppWindowListener : public WindowListener {
public:
    // Handles the request without the plugin waiting for it.
    void onWindowClose() override;

    // The whole handling of one close request.
    static QCoro::Task<> handleWindowClose();
    // Exit's callback: stops the connection for the status read at the request.
    static QCoro::Task<> confirmClose(VpnStatus status, VPNManagerNotifier *notifier);
};
