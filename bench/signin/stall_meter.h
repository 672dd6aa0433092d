#pragma once
// Measures from outside how long a program's main thread stops answering: a
// thread of its own, on a connection of its own to the X server, sends the
// window the window manager's _NET_WM_PING about every millisecond and times
// each answer. Qt answers a ping on the main thread, when it handles the
// window's events, so an answer is late by as long as that thread is busy; the
// program carries no hook for it. For each ping it also reads how long the
// program's main thread ran on a CPU meanwhile and how long it was ready but
// waited for one (/proc/PID/task/PID/schedstat): the rest of a wait the thread
// was blocked or idle. A wait spent waiting for a CPU is the machine's, not the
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

    // How many pings were answered in all.
    // The longest wait of a ping sent in [from, to] and, within it, how long
    // the main thread ran and how long it waited for a CPU, in ms (0 where the
    // kernel keeps no schedstat).
    struct Stall {
        double waitMs = 0;
        double runningMs = 0;
        double queuedMs = 0;
    };
    Stall longestStall(Clock::time_point from, Clock::time_point to) const;
    int answered() const;

private:
    struct Ping {
        Clock::time_point sent;
        double waitMs;
        double runningMs;
        double queuedMs;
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
