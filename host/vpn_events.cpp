// Status and log events: the status observer, the senders, and the stream
// handler of both event channels.

#include "main_flutter_window.h"

void MainFlutterWindow::vpnStatusDidChange() {}

void MainFlutterWindow::sendVpnStatus(const std::string &) {}

void MainFlutterWindow::sendVpnLog(const std::string &) {}

std::optional<FlutterError> MainFlutterWindow::onListenWithArguments(const EncodableValue &, FlutterEventSink)
{
    return std::nullopt;
}

std::optional<FlutterError> MainFlutterWindow::onCancelWithArguments(const EncodableValue &)
{
    return std::nullopt;
}
