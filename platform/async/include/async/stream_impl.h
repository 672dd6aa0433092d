/*
 * Implements the templates of stream.h. A StreamSource per controller holds the listener list and
 * delivers add, addError and close to it, while a Stream is only a shared listen function.
 * StreamController::stream wraps a source in such a function and map wraps another stream's, so
 * every subscription ends up at a StreamSource. Subscriptions hold weak pointers to the source and
 * the listener, so cancelling after either is gone does nothing. Handlers run inside guarded, so
 * one that throws is reported and delivery to the others continues.
 */
#pragma once
// Template parts of stream.h.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace detail {

// The listeners of one broadcast controller. Dispatch works on a snapshot, so a
// listener may cancel itself or others, or add new ones, from inside a handler:
// a cancelled listener gets nothing more, a new one only later events.
template <typename T>
class StreamSource : public std::enable_shared_from_this<StreamSource<T>> {
public:
    struct Listener {
        typename Stream<T>::DataHandler onData;
        typename Stream<T>::ErrorHandler onError;
        typename Stream<T>::DoneHandler onDone;
        // Cleared on cancel or close, so a snapshot taken earlier skips this listener from then
        // on.
        bool active = true;
    };

    StreamSource(std::function<void()> onListen, std::function<void()> onCancel)
        : onListen_(std::move(onListen))
        , onCancel_(std::move(onCancel))
    {
    }

    StreamSubscription listen(typename Stream<T>::DataHandler onData,
                              typename Stream<T>::ErrorHandler onError,
                              typename Stream<T>::DoneHandler onDone)
    {
        // After close, a new listener gets onDone at once and is never stored; its subscription
        // has nothing to cancel.
        if (closed_) {
            if (onDone)
                guarded([&] { onDone(); });
            return StreamSubscription([] {});
        }
        auto listener =
            std::make_shared<Listener>(Listener{std::move(onData), std::move(onError), std::move(onDone)});
        listeners_.push_back(listener);
        std::weak_ptr<StreamSource> weakSource = this->shared_from_this();
        std::weak_ptr<Listener> weakListener = listener;
        // onListen fires only when the count goes from zero to one; a second listener triggers
        // nothing.
        if (listeners_.size() == 1 && onListen_)
            guarded(onListen_);
        // Holds only weak pointers, so the subscription keeps neither the source nor the listener
        // alive.
        return StreamSubscription([weakSource, weakListener] {
            auto source = weakSource.lock();
            auto listener = weakListener.lock();
            if (source && listener)
                source->remove(listener);
        });
    }

    void add(const T &value)
    {
        for (const auto &listener : snapshot()) {
            if (listener->active && listener->onData)
                guarded([&] { listener->onData(value); });
        }
    }

    void addError(std::exception_ptr error)
    {
        for (const auto &listener : snapshot()) {
            if (!listener->active)
                continue;
            // Each listener without onError reports the error separately, so three such listeners
            // give three reports.
            if (listener->onError)
                guarded([&] { listener->onError(error); });
            else
                reportUnhandledError(error);
        }
    }

    void close()
    {
        if (closed_)
            return;
        closed_ = true;
        // Moved out before any onDone runs, so a handler that cancels finds nothing to remove, and
        // onCancel does not fire twice.
        auto listeners = std::move(listeners_);
        // A moved-from vector is valid but unspecified; clear makes sure it is empty.
        listeners_.clear();
        for (const auto &listener : listeners) {
            listener->active = false;
            if (listener->onDone)
                guarded([&] { listener->onDone(); });
        }
        // The stream lost its listeners by ending.
        if (!listeners.empty() && onCancel_)
            guarded(onCancel_);
    }

    bool hasListener() const { return !listeners_.empty(); }
    bool isClosed() const { return closed_; }

private:
    void remove(const std::shared_ptr<Listener> &listener)
    {
        for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
            if (*it == listener) {
                listener->active = false;
                listeners_.erase(it);
                // onCancel fires only when the last listener leaves; cancelling one of two
                // listeners does not fire it.
                if (listeners_.empty() && onCancel_)
                    guarded(onCancel_);
                // A second cancel of the same subscription finds nothing here, which makes
                // cancelling idempotent.
                return;
            }
        }
    }

    // Copies the shared pointers, so a listener removed during dispatch stays alive until the loop
    // ends.
    std::vector<std::shared_ptr<Listener>> snapshot() const { return listeners_; }

    // A throwing handler is an unhandled error; the other listeners still get the event.
    template <typename F>
    static void guarded(F &&fn)
    {
        try {
            fn();
        } catch (...) {
            reportUnhandledError(std::current_exception());
        }
    }

    std::function<void()> onListen_;
    std::function<void()> onCancel_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    bool closed_ = false;
};

}  // namespace detail

template <typename T>
Stream<T>::Stream(ListenFn listenFn)
    : listen_(std::make_shared<ListenFn>(std::move(listenFn)))
{
}

template <typename T>
bool Stream<T>::isValid() const
{
    // Both the pointer and the function it holds must be non-empty; a default-made Stream has
    // neither.
    return listen_ && *listen_;
}

template <typename T>
StreamSubscription Stream<T>::listen(DataHandler onData, ErrorHandler onError, DoneHandler onDone) const
{
    if (!isValid()) {
        // A default-made stream is empty: it ends at once.
        if (onDone)
            onDone();
        return StreamSubscription([] {});
    }
    // Holds the function itself: a handler may drop the last copy of this stream.
    auto listenFn = listen_;
    return (*listenFn)(std::move(onData), std::move(onError), std::move(onDone));
}

template <typename T>
template <typename F>
auto Stream<T>::map(F fn) const -> Stream<std::invoke_result_t<F, const T &>>
{
    using R = std::invoke_result_t<F, const T &>;
    // The copy shares listen_, so the source's listen function lives as long as the mapped stream.
    Stream<T> source = *this;
    auto shared = std::make_shared<F>(std::move(fn));
    return Stream<R>([source, shared](typename Stream<R>::DataHandler onData,
                                      typename Stream<R>::ErrorHandler onError,
                                      typename Stream<R>::DoneHandler onDone) {
        // Each listener of the mapped stream is its own listener of the source, so
        // fn runs once per listener and event.
        auto dataHandler = [shared, onData, onError](const T &value) {
            // The optional lets R lack a default constructor. Only a throw from fn becomes an
            // error event; a throw from onData propagates to the source's guarded.
            std::optional<R> mapped;
            try {
                mapped.emplace((*shared)(value));
            } catch (...) {
                if (onError)
                    onError(std::current_exception());
                else
                    reportUnhandledError(std::current_exception());
                return;
            }
            if (onData)
                onData(*mapped);
        };
        // onError and onDone pass through unchanged, so source errors and the end of the stream
        // reach the mapped listener as they are.
        return source.listen(std::move(dataHandler), onError, onDone);
    });
}

template <typename T>
StreamController<T>::StreamController(std::function<void()> onListen, std::function<void()> onCancel)
    : source_(std::make_shared<detail::StreamSource<T>>(std::move(onListen), std::move(onCancel)))
{
}

template <typename T>
Stream<T> StreamController<T>::stream() const
{
    // The stream shares the source, so listening still works after the controller is destroyed,
    // though no further events can then be added.
    auto source = source_;
    return Stream<T>([source](typename Stream<T>::DataHandler onData,
                              typename Stream<T>::ErrorHandler onError,
                              typename Stream<T>::DoneHandler onDone) {
        return source->listen(std::move(onData), std::move(onError), std::move(onDone));
    });
}

template <typename T>
void StreamController<T>::add(const T &value)
{
    source_->add(value);
}

template <typename T>
void StreamController<T>::addError(std::exception_ptr error)
{
    source_->addError(std::move(error));
}

template <typename T>
void StreamController<T>::close()
{
    source_->close();
}

template <typename T>
bool StreamController<T>::hasListener() const
{
    return source_->hasListener();
}

template <typename T>
bool StreamController<T>::isClosed() const
{
    return source_->isClosed();
}
