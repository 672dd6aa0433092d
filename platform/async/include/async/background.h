#pragma once
// Work for a thread of Qt's global thread pool, awaited from a coroutine on
// the thread that waits for it.

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

// Runs `work` on a thread of the global pool. The future finishes with what
// `work` returns, or with the exception it ends with; `co_await` on it (QCoro)
// resumes the coroutine on its own thread, with the result or the exception.
// A result is copied out of the future once more: hand a large one over in a
// shared pointer.
template <typename Work>
QFuture<std::invoke_result_t<Work>> runInBackground(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise->addResult(work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}
