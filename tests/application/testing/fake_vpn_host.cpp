/*
 * Plays the host side of three channels. A method channel records every call and then answers it:
 * results are held while holdAnswers is set, passed to answer when it is set, or handled by the
 * defaults. Two event channels use Channel as their stream handler, which records each listen and
 * cancel and keeps the sink while a listener exists. sendStatus and sendLog deliver only through a
 * kept sink. The destructor removes all three handlers from the messenger.
 */
#include "app_testing/fake_vpn_host.h"

#include "engine/flutter_engine.h"

namespace {
constexpr const char *kServiceChannel = "vor.idevuzezuduzo.rov/ikev2service";
constexpr const char *kStatusChannel = "vor.idevuzezuduzo.rov/ikev2status";
constexpr const char *kLogChannel = "vor.idevuzezuduzo.rov/ikev2log";
}  // namespace

// Stream handler for one event channel: it reports listen and cancel to the host's subscriptions
// under its name.
class FakeVpnHost::Channel : public FlutterStreamHandler {
public:
    Channel(FakeVpnHost &host, std::string name)
        : host_(host)
        , name_(std::move(name))
    {
    }

    std::optional<FlutterError> onListenWithArguments(const EncodableValue &,
                                                      FlutterEventSink events) override
    {
        host_.subscriptions.push_back(name_);
        // A later listen replaces the sink, and events then go to the newest listener.
        sink = std::move(events);
        return std::nullopt;
    }
    std::optional<FlutterError> onCancelWithArguments(const EncodableValue &) override
    {
        host_.subscriptions.push_back("cancel " + name_);
        // Clearing the sink makes sendStatus or sendLog return false after a cancel.
        sink = nullptr;
        return std::nullopt;
    }

    FlutterEventSink sink;

private:
    FakeVpnHost &host_;
    std::string name_;
};

FakeVpnHost::FakeVpnHost(FlutterEngine &engine)
    : messenger_(engine.binaryMessenger())
    , status_(std::make_unique<Channel>(*this, kStatusChannel))
    , log_(std::make_unique<Channel>(*this, kLogChannel))
{
    FlutterMethodChannel::methodChannelWithName(kServiceChannel, messenger_)
        ->setMethodCallHandler([this](const FlutterMethodCall &call, FlutterResult result) {
            // Every call is recorded first, so held calls and calls answered as not implemented
            // still appear in calls.
            calls.push_back({call.method, call.arguments});
            // holdAnswers takes precedence over answer, and answer over the defaults; a held
            // result stays unanswered until the test calls it.
            if (holdAnswers) {
                held.push_back(std::move(result));
            } else if (answer) {
                answer(call, std::move(result));
            } else if (call.method == "startVpn") {
                result(EncodableValue("connecting"));
            } else if (call.method == "stopVpn") {
                result(EncodableValue("disconnecting"));
            } else {
                result(FlutterMethodNotImplemented);
            }
        });
    FlutterEventChannel::eventChannelWithName(kStatusChannel, messenger_)->setStreamHandler(status_.get());
    FlutterEventChannel::eventChannelWithName(kLogChannel, messenger_)->setStreamHandler(log_.get());
}

// The handlers capture this and point to the Channel objects, so they are removed before those are
// destroyed.
FakeVpnHost::~FakeVpnHost()
{
    messenger_->setMessageHandler(kServiceChannel, {});
    messenger_->setMessageHandler(kStatusChannel, {});
    messenger_->setMessageHandler(kLogChannel, {});
}

bool FakeVpnHost::sendStatus(const FlutterEventValue &event)
{
    // False when no listener has subscribed or the last one cancelled; no event is sent then.
    if (!status_->sink)
        return false;
    status_->sink(event);
    return true;
}

bool FakeVpnHost::sendLog(const FlutterEventValue &event)
{
    if (!log_->sink)
        return false;
    log_->sink(event);
    return true;
}
