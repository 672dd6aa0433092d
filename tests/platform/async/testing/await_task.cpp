#include "async_testing/await_task.h"

#include <QEventLoop>
#include <QTimer>

#include <stdexcept>
#include <string>

void awaitTask(QCoro::Task<> &&task, std::chrono::milliseconds timeout)
{
    auto state = std::make_shared<await_detail::AwaitState<void>>();
    await_detail::runAwaited<void>(std::move(task), state);
    await_detail::runUntilDone(state, timeout);
    if (state->error)
        std::rethrow_exception(state->error);
}

namespace await_detail {

void finishAwait(AwaitStateBase &state)
{
    state.done = true;
    if (state.loop)
        static_cast<QEventLoop *>(state.loop)->quit();
}

void runUntilDone(const std::shared_ptr<AwaitStateBase> &state, std::chrono::milliseconds timeout)
{
    if (state->done)
        return;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    state->loop = &loop;
    // A quit meant for this loop may be consumed by a nested loop that the task
    // runs; looping until done or timed out makes that harmless.
    while (!state->done && timer.isActive())
        loop.exec();
    state->loop = nullptr;
    if (!state->done)
        throw std::runtime_error("awaitTask: the task did not finish within " +
                                 std::to_string(timeout.count()) + " ms");
}

}  // namespace await_detail
