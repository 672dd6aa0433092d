#pragma once
// A one-shot result that coroutines wait for with `co_await completer.future()`
// and that other code completes later. Main thread only.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

template <typename T>
class Completer {
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    class Awaiter {
    public:
        bool await_ready() const noexcept { return state_->done; }
        void await_suspend(std::coroutine_handle<> waiter) { state_->waiters.push_back(waiter); }
        T await_resume() const
        {
            if (state_->error)
                std::rethrow_exception(state_->error);
            return *state_->value;
        }

    private:
        friend class Completer;
        explicit Awaiter(std::shared_ptr<State> state)
            : state_(std::move(state))
        {
        }
        std::shared_ptr<State> state_;
    };

    Completer()
        : state_(std::make_shared<State>())
    {
    }

    // The first outcome stands; later ones are ignored and give false.
    bool complete(T value)
    {
        if (state_->done)
            return false;
        state_->value.emplace(std::move(value));
        finish();
        return true;
    }
    bool completeError(std::exception_ptr error)
    {
        if (state_->done)
            return false;
        state_->error = std::move(error);
        finish();
        return true;
    }
    bool isCompleted() const { return state_->done; }

    Awaiter future() const { return Awaiter(state_); }

private:
    // Waiters resume from the event loop, never inside the completing call, so
    // the code that completes (a button handler, say) runs to its end first.
    void finish()
    {
        state_->done = true;
        for (std::coroutine_handle<> waiter : std::exchange(state_->waiters, {})) {
            if (QCoreApplication *app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
            else
                waiter.resume();
        }
    }

    std::shared_ptr<State> state_;
};
