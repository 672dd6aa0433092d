#pragma once
// Coroutine helpers over QCoro.

#include "async/exception.h"

#include <QCoroTask>

// Work "started without waiting": the task runs on; an exception it ends with is
// reported with reportUnhandledError instead of being lost.
void startWithoutWaiting(QCoro::Task<> &&task);
template <typename T>
void startWithoutWaiting(QCoro::Task<T> &&task);

#include "async/coroutines_impl.h"
