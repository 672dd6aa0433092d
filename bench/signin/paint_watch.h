#pragma once
// Sees each paint of one window through the X Damage extension, on a
// connection of its own, and reads the window's pixels when asked.

#include "frame_watcher.h"

#include <chrono>
#include <optional>
#include <string>

#include <xcb/xcb.h>

class PaintWatch {
public:
    using Clock = std::chrono::steady_clock;
    struct Paint {
        Clock::time_point at;  // when the watch heard of it
        int area = 0;
    };

    PaintWatch() = default;
    PaintWatch(const PaintWatch &) = delete;
    PaintWatch &operator=(const PaintWatch &) = delete;
    ~PaintWatch();

    bool start(const std::string &display, xcb_window_t window, std::string &whyNot);
    // The next paint, waiting up to `timeoutMs`; none when there was none.
    std::optional<Paint> next(int timeoutMs);
    // The window's pixels as they are now; empty when the window is gone.
    WindowImage grab();

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_window_t window_ = XCB_NONE;
    uint32_t damage_ = 0;
    uint8_t damageEvent_ = 0;
};
