#pragma once
// Broadcast streams: any number of listeners, onListen when the first
// subscribes and onCancel when the last one leaves.
// Main-thread only; events are delivered synchronously to current listeners.
// An error that reaches a subscription without an error handler is reported
// with reportUnhandledError and the subscription stays open.

#include "async/exception.h"

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class StreamSubscription {
public:
    StreamSubscription() = default;
    explicit StreamSubscription(std::function<void()> cancel);
    // Idempotent.
    void cancel();
    bool isCanceled() const;

private:
    std::shared_ptr<std::function<void()>> cancel_;
};

template <typename T>
class Stream;

namespace detail {
template <typename T>
class StreamSource;  // shared state behind Stream/StreamController
}

template <typename T>
class Stream {
public:
    using DataHandler = std::function<void(const T &)>;
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    using DoneHandler = std::function<void()>;

    Stream() = default;

    StreamSubscription listen(DataHandler onData, ErrorHandler onError = {}, DoneHandler onDone = {}) const;

    // A derived broadcast stream; fn runs once per listener and event. An
    // exception thrown by fn becomes an error event.
    template <typename F>
    auto map(F fn) const -> Stream<std::invoke_result_t<F, const T &>>;

    bool isBroadcast() const { return true; }
    bool isValid() const;

    // For the implementation: a stream whose listen is given as a function.
    using ListenFn = std::function<StreamSubscription(DataHandler, ErrorHandler, DoneHandler)>;
    explicit Stream(ListenFn listenFn);

private:
    std::shared_ptr<ListenFn> listen_;
};

// A broadcast controller: add, addError and close reach every current listener.
template <typename T>
class StreamController {
public:
    explicit StreamController(std::function<void()> onListen = {}, std::function<void()> onCancel = {});

    Stream<T> stream() const;
    void add(const T &value);
    void addError(std::exception_ptr error);
    // Ends the stream: every listener gets onDone, later listeners get onDone at once.
    void close();
    bool hasListener() const;
    bool isClosed() const;

private:
    std::shared_ptr<detail::StreamSource<T>> source_;
};

#include "async/stream_impl.h"
