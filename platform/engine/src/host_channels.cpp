/*
 * Connects method and event channels to a BinaryMessenger, encoding everything with
 * StandardMethodCodec envelopes. For a method channel, setMethodCallHandler installs a messenger
 * handler that decodes each incoming call, passes it to the user's handler and encodes that
 * handler's result as the reply. invokeMethod encodes a call and turns the reply bytes back into a
 * value, an error or not-implemented for the caller's result. For an event channel, the installed
 * handler answers the "listen" and "cancel" calls through the stream handler, and on listen it
 * gives that handler a sink that sends each encoded event on the same channel name. With a null
 * messenger every setter and invocation does nothing, and a null handler removes the channel's
 * handler.
 */
#include "engine/host_channels.h"

#include "async/print.h"
#include "messenger_hub.h"

#include <string>

namespace {

// A result that is neither a value nor a FlutterError encodes to an empty buffer, which
// invokeMethod's reply treats as not implemented.
ByteBuffer encodeResult(const FlutterResultValue &value)
{
    if (const auto *success = std::get_if<EncodableValue>(&value))
        return StandardMethodCodec::encodeSuccessEnvelope(*success);
    if (const auto *error = std::get_if<FlutterError>(&value))
        return StandardMethodCodec::encodeErrorEnvelope(error->code, error->message, error->details);
    return {};  // not implemented
}

// Uses the same mapping as encodeResult; the empty buffer is sent as the event message itself.
ByteBuffer encodeEvent(const FlutterEventValue &value)
{
    if (const auto *event = std::get_if<EncodableValue>(&value))
        return StandardMethodCodec::encodeSuccessEnvelope(*event);
    if (const auto *error = std::get_if<FlutterError>(&value))
        return StandardMethodCodec::encodeErrorEnvelope(error->code, error->message, error->details);
    return {};  // the end of the stream
}

// Logs the failure and still returns an error envelope with code "error", so the sender gets an
// answer rather than none.
ByteBuffer malformedCall(const std::string &channel, const DecodeError &error)
{
    printToStandardError("Brightfern: malformed method call on channel " + channel + ": " + error.what());
    return StandardMethodCodec::encodeErrorEnvelope(
        "error", std::string("Malformed method call: ") + error.what(), EncodableValue());
}

}  // namespace

// ---- method channel ----------------------------------------------------------

std::shared_ptr<FlutterMethodChannel> FlutterMethodChannel::methodChannelWithName(const std::string &name,
                                                                                  BinaryMessenger *messenger)
{
    return std::make_shared<FlutterMethodChannel>(name, messenger);
}

FlutterMethodChannel::FlutterMethodChannel(std::string name, BinaryMessenger *messenger)
    : name_(std::move(name))
    , messenger_(messenger)
{
}

void FlutterMethodChannel::setMethodCallHandler(FlutterMethodCallHandler handler)
{
    if (!messenger_)
        return;
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    messenger_->setMessageHandler(
        name_, [name = name_, handler = std::move(handler)](const ByteBuffer &message, BinaryReply reply) {
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const DecodeError &e) {
                reply(malformedCall(name, e));
                return;
            }
            // The messenger's reply is thread-safe and once-only already.
            handler(FlutterMethodCall{std::move(call.method), std::move(call.arguments)},
                    [reply](const FlutterResultValue &value) { reply(encodeResult(value)); });
        });
}

void FlutterMethodChannel::invokeMethod(const std::string &method, const EncodableValue &arguments,
                                        FlutterResult result)
{
    if (!messenger_)
        return;
    // With no result callback the reply stays empty, and the hub's onceOnMainThread then drops any
    // answer.
    BinaryReply reply;
    if (result) {
        reply = [result = std::move(result)](ByteBuffer bytes) {
            // The hub's deliver answers with empty bytes when the channel has no handler or when
            // the handler threw; both cases reach the caller as not implemented.
            if (bytes.empty()) {
                result(FlutterMethodNotImplemented);
                return;
            }
            try {
                auto envelope = StandardMethodCodec::decodeEnvelope(bytes);
                if (auto *value = std::get_if<EncodableValue>(&envelope)) {
                    result(std::move(*value));
                } else {
                    // An envelope that is not a value is taken to be the ErrorEnvelope
                    // alternative.
                    auto &error = std::get<ErrorEnvelope>(envelope);
                    result(FlutterError{std::move(error.code), std::move(error.message),
                                        std::move(error.details)});
                }
            } catch (const DecodeError &e) {
                result(FlutterError{"error", std::string("Malformed reply: ") + e.what(), EncodableValue()});
            }
        };
    }
    messenger_->send(name_, StandardMethodCodec::encodeMethodCall({method, arguments}), std::move(reply));
}

// ---- event channel -----------------------------------------------------------

std::shared_ptr<FlutterEventChannel> FlutterEventChannel::eventChannelWithName(const std::string &name,
                                                                               BinaryMessenger *messenger)
{
    return std::make_shared<FlutterEventChannel>(name, messenger);
}

FlutterEventChannel::FlutterEventChannel(std::string name, BinaryMessenger *messenger)
    : name_(std::move(name))
    , messenger_(messenger)
{
}

void FlutterEventChannel::setStreamHandler(FlutterStreamHandler *handler)
{
    if (!messenger_)
        return;
    if (!handler) {
        messenger_->setMessageHandler(name_, {});
        return;
    }
    // The handler is captured as a raw pointer, so this weak token is checked before each use to
    // tell whether the handler still exists.
    std::weak_ptr<void> alive = handler->lifetimeToken();
    messenger_->setMessageHandler(name_, [name = name_, messenger = messenger_, handler,
                                          alive](const ByteBuffer &message, BinaryReply reply) {
        MethodCall call;
        try {
            call = StandardMethodCodec::decodeMethodCall(message);
        } catch (const DecodeError &e) {
            reply(malformedCall(name, e));
            return;
        }
        const bool listen = call.method == "listen";
        // A call other than listen or cancel gets an empty reply, which a method-style caller
        // reads as not implemented.
        if (!listen && call.method != "cancel") {
            reply({});
            return;
        }
        // The handler is held weakly: once destroyed it is never reached.
        if (alive.expired()) {
            reply(StandardMethodCodec::encodeErrorEnvelope(
                "error", std::string("No active stream handler on channel ") + name, EncodableValue()));
            return;
        }
        std::optional<FlutterError> error;
        if (listen) {
            // Sinks are kept and called from any thread, possibly after the engine has gone.
            FlutterEventSink sink = [messenger = MessengerRef(messenger),
                                     name](const FlutterEventValue &event) {
                if (auto target = messenger.lock())
                    target->send(name, encodeEvent(event));
            };
            error = handler->onListenWithArguments(call.arguments, std::move(sink));
        } else {
            error = handler->onCancelWithArguments(call.arguments);
        }
        // Success is answered with an envelope around an empty EncodableValue.
        if (error)
            reply(StandardMethodCodec::encodeErrorEnvelope(error->code, error->message, error->details));
        else
            reply(StandardMethodCodec::encodeSuccessEnvelope(EncodableValue()));
    });
}
