#pragma once
// A thread of its own that runs posted tasks one after the other, in the order
// they were posted. The destructor runs what is still queued, then joins: a
// write that was asked for is never dropped.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace preferences {

class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void post(std::function<void()> task);
    // Runs the task at once on the calling thread when nothing is queued or
    // running, else queues it like post. Only for the queue's one poster: no
    // task can be posted while this one runs.
    void runNowOrPost(std::function<void()> task);

private:
    void run();
    // A task's error is reported, never thrown into the queue.
    static void runTask(const std::function<void()> &task);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    bool busy_ = false;  // a task is running
    std::thread thread_;
};

}  // namespace preferences
