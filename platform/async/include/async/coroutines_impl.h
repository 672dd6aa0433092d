#pragma once
// Template parts of coroutines.h.

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace detail {

// Owns the task in its own frame until the task is done. The wrapper's Task is
// discarded at once, so QCoro destroys the frame itself at its final suspend:
// neither frame leaks nor is destroyed while running.
template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

struct AwaitStateBase {
    bool done = false;
    std::exception_ptr error;
    void *loop = nullptr;  // the QEventLoop that waits, while it waits
};

template <typename T>
struct AwaitState : AwaitStateBase {
    std::optional<T> value;
};
template <>
struct AwaitState<void> : AwaitStateBase {
};

// Marks the state done and ends the waiting loop, if any.
void finishAwait(AwaitStateBase &state);
// Runs an event loop until the state is done; throws std::runtime_error on time-out.
void runUntilDone(const std::shared_ptr<AwaitStateBase> &state, std::chrono::milliseconds timeout);

// The state is shared: after a time-out the task may still finish later.
template <typename T>
QCoro::Task<> runAwaited(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await task;
        else
            state->value.emplace(co_await task);
    } catch (...) {
        state->error = std::current_exception();
    }
    finishAwait(*state);
}

}  // namespace detail

template <typename T>
void startWithoutWaiting(QCoro::Task<T> &&task)
{
    detail::runDetached<T>(std::move(task));
}

template <typename T>
T awaitTask(QCoro::Task<T> &&task, std::chrono::milliseconds timeout)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    detail::runAwaited<T>(std::move(task), state);
    detail::runUntilDone(state, timeout);
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}
