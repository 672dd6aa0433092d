#pragma once
// Runs the event loop until a task is done, for tests: gives the task's value,
// or rethrows its exception; throws std::runtime_error after the time-out.
// (QCoro 0.8's waitFor never returns when the task throws.)

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

template <typename T>
T awaitTask(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void awaitTask(QCoro::Task<> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(20));

namespace await_detail {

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

}  // namespace await_detail

template <typename T>
T awaitTask(QCoro::Task<T> &&task, std::chrono::milliseconds timeout)
{
    auto state = std::make_shared<await_detail::AwaitState<T>>();
    await_detail::runAwaited<T>(std::move(task), state);
    await_detail::runUntilDone(state, timeout);
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->value);
}
