// Status and log events: the status observer, the senders, and the stream
// handler of both event channels, which pairs them by the order of listening.

#include "main_flutter_window.h"

#include "appkit/dispatch.h"
#include "async/print.h"
#include "network_extension/ne_vpn_manager.h"

namespace {

struct StatusText {
    const char *word;
    const char *line;
};

StatusText textFor(NEVPNStatus status)
{
    switch (status) {
    case NEVPNStatusInvalid:
        return {"invalid", "VPN connection is invalid."};
    case NEVPNStatusDisconnected:
        return {"disconnected", "VPN disconnected."};
    case NEVPNStatusConnecting:
        return {"connecting", "VPN is connecting..."};
    case NEVPNStatusConnected:
        return {"connected", "VPN connected successfully."};
    case NEVPNStatusReasserting:
        return {"reasserting", "VPN is reasserting connection."};
    case NEVPNStatusDisconnecting:
        return {"disconnecting", "VPN is disconnecting..."};
    }
    return {"unknown", "Unknown VPN status."};
}

// Hands the text to the sink on the main queue; both are copied now.
void deliver(FlutterEventSink sink, const std::string &text)
{
    if (!sink)
        return;  // nobody listens: the text is lost
    dispatch_async_main([sink = std::move(sink), text] { sink(EncodableValue(text)); });
}

}  // namespace

void MainFlutterWindow::vpnStatusDidChange()
{
    const StatusText text = textFor(NEVPNManager::sharedManager()->connection()->status());
    sendVpnStatus(text.word);
    sendVpnLog(text.line);
}

void MainFlutterWindow::sendVpnStatus(const std::string &status)
{
    print("Sending VPN status: " + status);
    deliver(statusEventSink(), status);
}

void MainFlutterWindow::sendVpnLog(const std::string &message)
{
    print("Sending VPN log: " + message);
    deliver(logEventSink(), message);
}

std::optional<FlutterError> MainFlutterWindow::onListenWithArguments(const EncodableValue &, FlutterEventSink events)
{
    if (!statusEventSink()) {
        setStatusEventSink(std::move(events));
        print("Listening to VPN status updates");
    } else if (!logEventSink()) {
        setLogEventSink(std::move(events));
        print("Listening to VPN log updates");
    }
    return std::nullopt;
}

std::optional<FlutterError> MainFlutterWindow::onCancelWithArguments(const EncodableValue &)
{
    if (statusEventSink()) {
        setStatusEventSink(nullptr);
        print("Stopped listening to VPN status updates");
    } else if (logEventSink()) {
        setLogEventSink(nullptr);
        print("Stopped listening to VPN log updates");
    }
    return std::nullopt;
}
