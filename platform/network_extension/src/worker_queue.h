#pragma once
// A serial queue on a thread of its own: the VPN system's completions and
// notifications run there, one after the other, in the order they were posted.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace nevpn {

class WorkerQueue {
public:
    // The thread runs for the rest of the process.
    WorkerQueue();
    WorkerQueue(const WorkerQueue &) = delete;
    WorkerQueue &operator=(const WorkerQueue &) = delete;

    void post(std::function<void()> task);
    // Waits until every task posted so far has run. Never call it on the queue.
    void waitUntilIdle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
};

}  // namespace nevpn
