// The VPN service channel's handler and tunnel control.

#include "main_flutter_window.h"

void handleMethodCall(const QPointer<MainFlutterWindow> &, const FlutterMethodCall &, FlutterResult result)
{
    result(FlutterMethodNotImplemented);
}

void MainFlutterWindow::connectVpn(const std::string &, const std::string &, const std::string &,
                                   FlutterResult result)
{
    result(FlutterMethodNotImplemented);
}

void MainFlutterWindow::disconnectVpn(FlutterResult result)
{
    result(FlutterMethodNotImplemented);
}
