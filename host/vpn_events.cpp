// Status and log events: the status observer, the senders, and the stream
// handler of both event channels, which pairs them by the order of listening.

#include "main_flutter_window.h"

#include "appkit/dispatch.h"
#include "async/print.h"
#include "contracts/ikev2_channels.h"
#include "network_extension/ne_vpn_manager.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace {

struct StatusText {
    const char *word;
    const char *line;
};

StatusText textFor(NEVPNStatus status)
{
    switch (status) {
    case NEVPNStatusInvalid:
        return {ikev2::kInvalid, "VPN connection is invalid."};
    case NEVPNStatusDisconnected:
        return {ikev2::kDisconnected, "VPN disconnected."};
    case NEVPNStatusConnecting:
        return {ikev2::kConnecting, "VPN is connecting..."};
    case NEVPNStatusConnected:
        return {ikev2::kConnected, "VPN connected successfully."};
    case NEVPNStatusReasserting:
        return {ikev2::kReasserting, "VPN is reasserting connection."};
    case NEVPNStatusDisconnecting:
        return {ikev2::kDisconnecting, "VPN is disconnecting..."};
    }
    return {ikev2::kUnknown, "Unknown VPN status."};
}

// Counts the events handed to the main queue. Qt's queue already runs a task
// after its post, but race detectors cannot see inside Qt; this release and
// acquire pair shows them that the copies made here come before the task.
std::atomic<std::uint64_t> eventsHandedOver{0};

// Hands the text to the sink on the main queue; both are copied now.
void postEventToMainQueue(FlutterEventSink sink, const std::string &text)
{
    if (!sink)
        return;  // nobody listens: the text is lost
    std::function<void()> task = [sink = std::move(sink), text] {
        eventsHandedOver.load(std::memory_order_acquire);
        sink(EncodableValue(text));
    };
    eventsHandedOver.fetch_add(1, std::memory_order_release);
    dispatch_async_main(std::move(task));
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
    postEventToMainQueue(statusEventSink(), status);
}

void MainFlutterWindow::sendVpnLog(const std::string &message)
{
    print("Sending VPN log: " + message);
    postEventToMainQueue(logEventSink(), message);
}

std::optional<FlutterError> MainFlutterWindow::onListenWithArguments(const EncodableValue &,
                                                                     FlutterEventSink events)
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
