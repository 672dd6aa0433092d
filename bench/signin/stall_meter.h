#pragma once
// Measures from outside how long a program's main thread stops answering: a
// thread of its own, on a connection of its own to the X server, sends the
// window the window manager's _NET_WM_PING about every millisecond and times
// each answer. Qt answers a ping on the main thread, when it handles the
// window's events, so an answer is late by as long as that thread is busy; the
// program carries no hook for it. For each ping it also reads how long the
// program's main thread ran on a CPU meanwhile (/proc/PID/task/PID/schedstat):
// a wait that is mostly time waiting for a CPU is the machine's, not the
// program's.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

class StallMeter {
public:
    using Clock = std::chrono::steady_clock;

    StallMeter() = default;
    StallMeter(const StallMeter &) = delete;
    StallMeter &operator=(const StallMeter &) = delete;
    ~StallMeter();

    // Starts pinging `window` of process `pid` on `display`; false with the
    // reason when it cannot.
    bool start(const std::string &display, xcb_window_t window, int pid, std::string &whyNot);
    // Stops pinging; an answer still missing counts as waited for until now.
    void stop();

    // The longest wait for an answer to a ping sent in [from, to], in ms, and
    // how many pings were answered in all.
    double longestWaitMs(Clock::time_point from, Clock::time_point to) const;
    // The longest time the main thread ran on a CPU while one such ping waited,
    // in ms (0 where the kernel keeps no schedstat).
    double longestBusyMs(Clock::time_point from, Clock::time_point to) const;
    int answered() const;

private:
    struct Ping {
        Clock::time_point sent;
        double waitMs;
        double busyMs;
    };
    void run();

    xcb_connection_t *connection_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_window_t root_ = 0;
    std::string schedstat_;
    xcb_atom_t protocols_ = 0;
    xcb_atom_t ping_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Ping> pings_;
};
