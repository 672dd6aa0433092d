/*
 * Runs tasks one at a time on a worker thread, with the mutex guarding the deque, stopping_ and
 * busy_. busy_ is held by whichever side is running a task, the worker or runNowOrPost's caller,
 * so two tasks never overlap.
 */
#include "serial_queue.h"

#include "async/exception.h"

namespace preferences {

// thread_ is declared last, so every other member exists before run() starts on the new thread.
SerialQueue::SerialQueue()
    : thread_([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialQueue::runNowOrPost(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        if (!tasks_.empty() || busy_) {
            tasks_.push_back(std::move(task));
            wake_.notify_one();
            return;
        }
        busy_ = true;
    }
    runTask(task);
    std::lock_guard lock(mutex_);
    busy_ = false;
    // Anything queued meanwhile waits for the worker.
    if (!tasks_.empty())
        wake_.notify_one();
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // On stopping, queued tasks still run; the loop ends only once the deque is empty.
            wake_.wait(lock, [this] { return stopping_ || (!tasks_.empty() && !busy_); });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = true;
        }
        runTask(task);
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}

void SerialQueue::runTask(const std::function<void()> &task)
{
    // An exception leaving the worker's function would terminate the program.
    try {
        task();
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

}  // namespace preferences
