#pragma once
// The host's end of the VPN channels, played by the test: records the calls on
// the service channel and answers them as told, and sends status words and log
// lines on whichever event channel has listened.

#include "engine/host_channels.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class FlutterEngine;

class FakeVpnHost {
public:
    explicit FakeVpnHost(FlutterEngine &engine);
    ~FakeVpnHost();
    FakeVpnHost(const FakeVpnHost &) = delete;
    FakeVpnHost &operator=(const FakeVpnHost &) = delete;

    struct Call {
        std::string method;
        EncodableValue arguments;
    };
    std::vector<Call> calls;

    // How calls are answered. Unset: "startVpn" gets "connecting", "stopVpn"
    // "disconnecting", anything else not-implemented.
    std::function<void(const FlutterMethodCall &call, FlutterResult result)> answer;
    // While set, calls are recorded and their results kept in `held` unanswered.
    bool holdAnswers = false;
    std::vector<FlutterResult> held;

    // The event channels' names in the order their "listen" came; "cancel" too,
    // as "cancel <name>".
    std::vector<std::string> subscriptions;

    // Events on the status and the log channel; false when it has no listener.
    bool sendStatus(const FlutterEventValue &event);
    bool sendLog(const FlutterEventValue &event);

private:
    class Channel;
    BinaryMessenger *messenger_;
    std::unique_ptr<Channel> status_;
    std::unique_ptr<Channel> log_;
};
