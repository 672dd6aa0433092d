#pragma once
// Watches an X server from outside a program with the Damage extension: when
// each of the program's top-level windows is mapped and painted, and how long
// the program takes to its first finished frame (a window whose pixels equal
// those it settles on). The program is stopped while its frame is read, so the
// reading costs it no time.

#include "child_process.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <xcb/xcb.h>

struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // RGB, one per pixel
    bool empty() const { return pixels.empty(); }
    // Pixels that differ; the whole size when the sizes differ.
    size_t difference(const WindowImage &other) const;
};

// Connects to `display` and readies its Damage extension, giving the number
// of its first event; false with the reason. `connection` is set either way,
// for the caller to end.
bool connectWithDamage(const std::string &display, xcb_connection_t *&connection, uint8_t &damageEvent,
                       std::string &whyNot);
// The pixels of a window of that size; empty when it cannot be read.
WindowImage grabWindow(xcb_connection_t *connection, xcb_window_t window, int width, int height);

struct StartUpRun {
    bool ok = false;
    std::string error;
    double mappedMs = 0;    // process start to the first window mapped
    double finishedMs = 0;  // process start to the first finished frame
    int framesBefore = 0;   // painted frames that were not the finished one
};

class FrameWatcher {
public:
    FrameWatcher() = default;
    FrameWatcher(const FrameWatcher &) = delete;
    FrameWatcher &operator=(const FrameWatcher &) = delete;
    ~FrameWatcher();

    // Connects to the display; false with the reason when it cannot watch.
    bool connect(const std::string &display, std::string &whyNot);

    // Runs the program until its window has settled (no change but a text
    // cursor's blink) and gives that frame.
    WindowImage settledFrame(const std::vector<std::string> &argv, const ChildProcess::Environment &env,
                             std::string &error);
    // Runs the program until its window shows `finished` (at most
    // `tolerance` pixels differ, for a blinking cursor) and ends it there.
    StartUpRun timeToFrame(const std::vector<std::string> &argv, const ChildProcess::Environment &env,
                           const WindowImage &finished, size_t tolerance);

    // Starts a program and gives its pid once its first window is mapped and
    // painted (the program keeps running), or -1.
    pid_t startAndWaitForWindow(const std::vector<std::string> &argv, const ChildProcess::Environment &env,
                                std::string &error);
    // The largest mapped top-level window, or XCB_NONE.
    xcb_window_t mainWindow() const;
    xcb_connection_t *connection() const { return connection_; }
    xcb_window_t root() const { return root_; }
    // Handles the server's events for up to `ms` milliseconds.
    void pump(int ms);

private:
    struct Window {
        xcb_window_t id = XCB_NONE;
        uint32_t damage = 0;
        bool mapped = false;
        int width = 0;
        int height = 0;
    };
    struct Damaged {
        xcb_window_t window;
        int area;
    };

    std::vector<Damaged> handleEvents(int timeoutMs);
    Window *find(xcb_window_t id);
    void endChild(pid_t pid);

    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    uint8_t damageEvent_ = 0;
    std::vector<Window> windows_;
    bool sawMap_ = false;
};
