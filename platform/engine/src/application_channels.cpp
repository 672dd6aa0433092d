/*
 * Application-side method and event channels over a BinaryMessenger, using the running engine's
 * application end when none is given. invokeMethod encodes a call, sends it, suspends on
 * ReplyAwaiter until the reply comes back through the event loop, then turns the bytes into a
 * value or an exception. An installed method handler runs as its own coroutine per incoming call,
 * and its result or exception becomes the reply envelope. Each event stream owns a shared
 * EventStreamState: the first listen installs a messenger handler holding that state and sends
 * "listen", and the last cancel removes the handler and sends "cancel".
 */
#include "engine/application_channels.h"

#include "async/coroutines.h"
#include "engine/flutter_engine.h"
#include "messenger_hub.h"

#include <coroutine>

// ---- exceptions --------------------------------------------------------------

PlatformException::PlatformException(std::string code, std::optional<std::string> message,
                                     EncodableValue details, std::optional<std::string> stacktrace)
    : code_(std::move(code))
    , message_(std::move(message))
    , details_(std::move(details))
    , stacktrace_(std::move(stacktrace))
{
}

std::string PlatformException::toString() const
{
    // Absent message and stacktrace print as "null", as the header's text form describes.
    return "PlatformException(" + code_ + ", " + message_.value_or("null") + ", " + details_.toString() +
           ", " + stacktrace_.value_or("null") + ")";
}

BinaryMessenger *defaultBinaryMessenger()
{
    FlutterEngine *engine = FlutterEngine::current();
    // Resolved at each call, so channels without their own messenger follow whichever engine was
    // made last.
    return engine ? engine->applicationMessenger() : nullptr;
}

namespace {

MissingPluginException missingPlugin(const std::string &method, const std::string &channel)
{
    return MissingPluginException("No implementation found for method " + method + " on channel " + channel);
}

// Awaits the reply to one sent message. The reply arrives on the main thread
// through the event loop and resumes the waiting coroutine there.
class ReplyAwaiter {
public:
    struct State {
        // Empty until the reply callback runs; an empty ByteBuffer inside it is a real "not
        // implemented" reply, not a missing one.
        std::optional<ByteBuffer> reply;
        std::coroutine_handle<> waiting;
    };

    ReplyAwaiter(BinaryMessenger *messenger, const std::string &channel, ByteBuffer message)
        : state_(std::make_shared<State>())
    {
        // Sent at once, so messages leave in the order their calls were made.
        messenger->send(channel, std::move(message), [state = state_](ByteBuffer reply) {
            // The callback shares State through the shared_ptr, so it can still store the reply
            // after the awaiter itself is gone.
            state->reply = std::move(reply);
            // Clearing waiting before resuming means a second callback finds nothing to resume.
            if (auto waiting = std::exchange(state->waiting, {}))
                waiting.resume();
        });
    }

    // Covers a reply that was stored before the coroutine got to suspend.
    bool await_ready() const noexcept { return state_->reply.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { state_->waiting = handle; }
    ByteBuffer await_resume() { return std::move(*state_->reply); }

private:
    std::shared_ptr<State> state_;
};

EncodableValue valueOfReply(const ByteBuffer &reply, const std::string &method, const std::string &channel)
{
    // Empty reply means no handler on the other end or a not-implemented answer.
    if (reply.empty())
        throw missingPlugin(method, channel);
    auto envelope = StandardMethodCodec::decodeEnvelope(reply);
    if (auto *value = std::get_if<EncodableValue>(&envelope))
        return std::move(*value);
    auto &error = std::get<ErrorEnvelope>(envelope);
    throw PlatformException(std::move(error.code), std::move(error.message), std::move(error.details),
                            std::move(error.stackTrace));
}

QCoro::Task<EncodableValue> invoke(BinaryMessenger *messenger, std::string channel, std::string method,
                                   EncodableValue arguments)
{
    // With no engine running, the call fails just as it would if nothing answered on the channel.
    if (!messenger)
        throw missingPlugin(method, channel);
    ByteBuffer message = StandardMethodCodec::encodeMethodCall({method, std::move(arguments)});
    ByteBuffer reply = co_await ReplyAwaiter(messenger, channel, std::move(message));
    co_return valueOfReply(reply, method, channel);
}

// Answers one call from the host with what the handler gives or throws.
QCoro::Task<> answerCall(MethodChannel::Handler handler, MethodCall call, BinaryReply reply)
{
    try {
        // The handler is a copy held by this coroutine frame, so it stays alive until the answer
        // is sent.
        EncodableValue value = co_await handler(std::move(call));
        reply(StandardMethodCodec::encodeSuccessEnvelope(value));
    } catch (const PlatformException &e) {
        // Only code, message and details go into the envelope; the stacktrace is not passed on.
        reply(StandardMethodCodec::encodeErrorEnvelope(e.code(), e.message(), e.details()));
    } catch (const MissingPluginException &) {
        reply({});
    } catch (...) {
        // Any other exception is answered as an error envelope with code "error" and the
        // exception's text as the message.
        reply(StandardMethodCodec::encodeErrorEnvelope("error", errorText(std::current_exception()),
                                                       EncodableValue()));
    }
}

}  // namespace

// ---- method channel ----------------------------------------------------------

MethodChannel::MethodChannel(std::string name, BinaryMessenger *messenger)
    : name_(std::move(name))
    , messenger_(messenger)
{
}

BinaryMessenger *MethodChannel::messenger() const
{
    // An explicit messenger wins; otherwise the current engine's application end, which may be
    // null.
    return messenger_ ? messenger_ : defaultBinaryMessenger();
}

QCoro::Task<EncodableValue> MethodChannel::invokeMethod(std::string method, EncodableValue arguments) const
{
    // Not a coroutine itself: nothing of this channel object is used after the call.
    return invoke(messenger(), name_, std::move(method), std::move(arguments));
}

void MethodChannel::setMethodCallHandler(Handler handler) const
{
    BinaryMessenger *target = messenger();
    // Without a messenger the handler is dropped with no error.
    if (!target)
        return;
    if (!handler) {
        target->setMessageHandler(name_, {});
        return;
    }
    target->setMessageHandler(
        name_, [handler = std::move(handler)](const ByteBuffer &message, BinaryReply reply) {
            MethodCall call;
            try {
                call = StandardMethodCodec::decodeMethodCall(message);
            } catch (const DecodeError &e) {
                // A call that cannot be decoded is answered with an "error" envelope and never
                // reaches the handler.
                reply(StandardMethodCodec::encodeErrorEnvelope(
                    "error", std::string("Malformed method call: ") + e.what(), EncodableValue()));
                return;
            }
            startWithoutWaiting(answerCall(handler, std::move(call), std::move(reply)));
        });
}

// ---- event channel -----------------------------------------------------------

EventChannel::EventChannel(std::string name, BinaryMessenger *messenger)
    : name_(std::move(name))
    , messenger_(messenger)
{
}

namespace {

// One broadcast stream of an event channel. While it listens, the messenger's
// handler holds it; the stream object holds it too. The controller's own
// callbacks hold it weakly, so nothing holds itself.
struct EventStreamState : std::enable_shared_from_this<EventStreamState> {
    EventStreamState(BinaryMessenger *messenger, std::string channel, EncodableValue arguments)
        : messenger(messenger)
        , channel(std::move(channel))
        , arguments(std::move(arguments))
    {
    }

    // Takes its own weak_ptr because shared_from_this cannot be used in the constructor; weak
    // captures keep the controller from holding the state alive.
    void start(const std::weak_ptr<EventStreamState> &self)
    {
        controller = StreamController<EncodableValue>(
            [self] {
                if (auto state = self.lock())
                    state->onListen();
            },
            [self] {
                if (auto state = self.lock())
                    state->onCancel();
            });
    }

    // A failed "listen" or "cancel" (no engine, no handler, an error answer) is
    // reported; the stream stays open.
    void onListen()
    {
        auto target = messenger.lock();
        if (target) {
            // Installed before "listen" is sent, so events the host sends while answering listen
            // already have a handler. The captured shared_ptr keeps the state alive until onCancel
            // clears the handler.
            target->setMessageHandler(
                channel, [state = shared_from_this()](const ByteBuffer &message, BinaryReply reply) {
                    state->onMessage(message);
                    // Every event is acknowledged with an empty reply once it has been handed to
                    // the controller.
                    reply({});
                });
        }
        // A null target makes invoke fail with MissingPluginException, so a missing engine
        // surfaces as a failed listen.
        startWithoutWaiting(invoke(target.get(), channel, "listen", arguments));
    }

    void onCancel()
    {
        auto target = messenger.lock();
        // Clearing the handler drops the reference taken in onListen.
        if (target)
            target->setMessageHandler(channel, {});
        startWithoutWaiting(invoke(target.get(), channel, "cancel", arguments));
    }

    void onMessage(const ByteBuffer &message)
    {
        if (message.empty()) {
            // The empty message marks the end of the stream, for example when the host's sink
            // sends end-of-stream.
            controller.close();
            return;
        }
        try {
            auto envelope = StandardMethodCodec::decodeEnvelope(message);
            if (auto *value = std::get_if<EncodableValue>(&envelope)) {
                controller.add(*value);
            } else {
                auto &error = std::get<ErrorEnvelope>(envelope);
                controller.addError(std::make_exception_ptr(
                    PlatformException(std::move(error.code), std::move(error.message),
                                      std::move(error.details), std::move(error.stackTrace))));
            }
        } catch (const DecodeError &) {
            // Undecodable events become stream errors instead of stopping the stream.
            controller.addError(std::current_exception());
        }
    }

    MessengerRef messenger;  // the application may outlive the engine
    std::string channel;
    EncodableValue arguments;
    StreamController<EncodableValue> controller;
};

}  // namespace

Stream<EncodableValue> EventChannel::receiveBroadcastStream(EncodableValue arguments) const
{
    BinaryMessenger *target = messenger_ ? messenger_ : defaultBinaryMessenger();
    // A fresh state for each call; the messenger is fixed here, at creation rather than at first
    // listen.
    auto state = std::make_shared<EventStreamState>(target, name_, std::move(arguments));
    state->start(state);
    // The Stream's listen function captures state, so the stream object keeps it alive even while
    // nobody listens.
    return Stream<EncodableValue>([state](Stream<EncodableValue>::DataHandler onData,
                                          Stream<EncodableValue>::ErrorHandler onError,
                                          Stream<EncodableValue>::DoneHandler onDone) {
        return state->controller.stream().listen(std::move(onData), std::move(onError), std::move(onDone));
    });
}
