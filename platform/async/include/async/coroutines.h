#pragma once
// Coroutine helpers over QCoro.

#include "async/exception.h"

#include <QCoroTask>

#include <chrono>

// Work "started without waiting": the task runs on; an exception it ends with is
// reported with reportUnhandledError instead of being lost.
void startWithoutWaiting(QCoro::Task<> &&task);
template <typename T>
void startWithoutWaiting(QCoro::Task<T> &&task);

// For tests: runs the event loop until the task is done and gives its value, or
// rethrows its exception; throws std::runtime_error after the time-out.
// (QCoro 0.8's waitFor never returns when the task throws.)
template <typename T>
T awaitTask(QCoro::Task<T> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void awaitTask(QCoro::Task<> &&task, std::chrono::milliseconds timeout = std::chrono::seconds(20));

#include "async/coroutines_impl.h"
