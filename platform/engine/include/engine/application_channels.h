#pragma once
// The application code's end of method and event channels.

#include "async/exception.h"
#include "async/stream.h"
#include "codec/standard_codec.h"
#include "engine/binary_messenger.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>

// An error answered by the other end. Text form:
// "PlatformException(code, message, details, stacktrace)" with "null" for absent parts.
class PlatformException : public ExceptionBase {
public:
    PlatformException(std::string code, std::optional<std::string> message = {}, EncodableValue details = {},
                      std::optional<std::string> stacktrace = {});
    const std::string &code() const { return code_; }
    const std::optional<std::string> &message() const { return message_; }
    const EncodableValue &details() const { return details_; }
    const std::optional<std::string> &stacktrace() const { return stacktrace_; }
    std::string toString() const override;

private:
    std::string code_;
    std::optional<std::string> message_;
    EncodableValue details_;
    std::optional<std::string> stacktrace_;
};

// No handler on the channel, or the method is not implemented there.
// Text form: "MissingPluginException(message)".
class MissingPluginException : public ExceptionBase {
public:
    explicit MissingPluginException(std::string message)
        : message_(std::move(message))
    {
    }
    const std::string &message() const { return message_; }
    std::string toString() const override { return "MissingPluginException(" + message_ + ")"; }

private:
    std::string message_;
};

// The messenger the application code uses when none is given: the application
// end of the running engine. nullptr before an engine runs.
BinaryMessenger *defaultBinaryMessenger();

class MethodChannel {
public:
    explicit MethodChannel(std::string name, BinaryMessenger *messenger = nullptr);

    // The answer's value; throws PlatformException for an error envelope and
    // MissingPluginException for an empty reply.
    QCoro::Task<EncodableValue> invokeMethod(std::string method, EncodableValue arguments = {}) const;

    // Host-to-application calls (plugins). The handler's value is the success
    // answer; a PlatformException it throws becomes an error envelope and a
    // MissingPluginException an empty ("not implemented") reply. An empty handler clears.
    using Handler = std::function<QCoro::Task<EncodableValue>(MethodCall call)>;
    void setMethodCallHandler(Handler handler) const;

    const std::string &name() const { return name_; }
    BinaryMessenger *messenger() const;

private:
    std::string name_;
    BinaryMessenger *messenger_;
};

class EventChannel {
public:
    explicit EventChannel(std::string name, BinaryMessenger *messenger = nullptr);

    // A broadcast stream: its first listener installs the channel's handler and
    // sends "listen" (with the arguments); its last cancelled listener sends
    // "cancel" and removes the handler. Events become elements, error envelopes
    // PlatformException errors, the empty message the end of the stream. A failed
    // "listen" is reported with reportUnhandledError; the stream stays open.
    Stream<EncodableValue> receiveBroadcastStream(EncodableValue arguments = {}) const;

    const std::string &name() const { return name_; }

private:
    std::string name_;
    BinaryMessenger *messenger_;
};
