/*
 * Runs posted tasks one at a time on a detached thread: post appends under the mutex and wakes the
 * thread, run takes the front task and runs it outside the lock, and waitUntilIdle blocks until
 * the deque is empty and no task is running.
 */
#include "worker_queue.h"

#include <thread>

namespace nevpn {

WorkerQueue::WorkerQueue()
{
    // Detached: the queue belongs to the process-wide VPN system, which is never destroyed.
    std::thread([this] { run(); }).detach();
}

void WorkerQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerQueue::waitUntilIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return tasks_.empty() && !running_; });
}

void WorkerQueue::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // Set while still locked, because the deque may already be empty and waitUntilIdle
            // must not return while this task runs.
            running_ = true;
        }
        task();
        // Destroys the task's captures before it counts as finished.
        task = nullptr;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        idle_.notify_all();
    }
}

}  // namespace nevpn
