#pragma once
// The host's end of method and event channels, named as the embedding names them.

#include "async/lifetime.h"
#include "codec/standard_codec.h"
#include "engine/binary_messenger.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct FlutterError {
    std::string code;
    std::optional<std::string> message;
    EncodableValue details;  // null when there are none
};

struct FlutterMethodNotImplementedType {
    bool operator==(const FlutterMethodNotImplementedType &) const = default;
};
inline constexpr FlutterMethodNotImplementedType FlutterMethodNotImplemented{};

struct FlutterEndOfEventStreamType {};
inline constexpr FlutterEndOfEventStreamType FlutterEndOfEventStream{};

struct FlutterMethodCall {
    std::string method;
    EncodableValue arguments;
};

using FlutterResultValue = std::variant<EncodableValue, FlutterError, FlutterMethodNotImplementedType>;
// Answers a call: from any thread, at most once (a second answer is ignored).
using FlutterResult = std::function<void(const FlutterResultValue &)>;
using FlutterMethodCallHandler = std::function<void(const FlutterMethodCall &call, FlutterResult result)>;

using FlutterEventValue = std::variant<EncodableValue, FlutterError, FlutterEndOfEventStreamType>;
// Sends one event to the listening application stream. Any thread.
using FlutterEventSink = std::function<void(const FlutterEventValue &)>;

class FlutterMethodChannel {
public:
    static std::shared_ptr<FlutterMethodChannel> methodChannelWithName(const std::string &name,
                                                                       BinaryMessenger *messenger);
    // The handler stays installed on the messenger after the channel object is gone.
    void setMethodCallHandler(FlutterMethodCallHandler handler);
    // Host-to-application call (used by plugins). The result gets the decoded
    // answer, a FlutterError, or FlutterMethodNotImplemented.
    void invokeMethod(const std::string &method, const EncodableValue &arguments, FlutterResult result = {});
    const std::string &name() const { return name_; }

    FlutterMethodChannel(std::string name, BinaryMessenger *messenger);

private:
    std::string name_;
    BinaryMessenger *messenger_;
};

// The FlutterStreamHandler protocol. The channel holds the handler weakly: once
// the handler object is destroyed, listen and cancel are answered with an error
// and never reach it.
class FlutterStreamHandler {
public:
    virtual ~FlutterStreamHandler() = default;
    virtual std::optional<FlutterError> onListenWithArguments(const EncodableValue &arguments,
                                                              FlutterEventSink events) = 0;
    virtual std::optional<FlutterError> onCancelWithArguments(const EncodableValue &arguments) = 0;

    // For the channel: expires when the handler is destroyed.
    std::weak_ptr<void> lifetimeToken() const { return lifetime_.watch(); }

private:
    Lifetime lifetime_;
};

class FlutterEventChannel {
public:
    static std::shared_ptr<FlutterEventChannel> eventChannelWithName(const std::string &name,
                                                                     BinaryMessenger *messenger);
    // nullptr clears. Stays installed after the channel object is gone.
    void setStreamHandler(FlutterStreamHandler *handler);
    const std::string &name() const { return name_; }

    FlutterEventChannel(std::string name, BinaryMessenger *messenger);

private:
    std::string name_;
    BinaryMessenger *messenger_;
};
