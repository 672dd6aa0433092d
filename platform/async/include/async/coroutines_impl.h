#pragma once
// Template parts of coroutines.h.

#include <QCoroTask>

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

}  // namespace detail

template <typename T>
void startWithoutWaiting(QCoro::Task<T> &&task)
{
    detail::runDetached<T>(std::move(task));
}
