/*
 * Starts a coroutine task by moving it into detail::runDetached<void>.
 */
#include "async/coroutines.h"

void startWithoutWaiting(QCoro::Task<> &&task)
{
    detail::runDetached<void>(std::move(task));
}
