/*
 * Watches one window for paints on an X connection of its own: start creates a Damage object that
 * reports when the window's damage becomes non-empty, next waits for the following notification
 * and subtracts the damage so the following paint is reported again, and grab reads the window's
 * current size and pixels. start has to succeed before next or grab are called; the destructor
 * closes the connection.
 */
#include "paint_watch.h"

#include <cstdlib>
#include <poll.h>

#include <xcb/damage.h>

PaintWatch::~PaintWatch()
{
    if (connection_)
        xcb_disconnect(connection_);
}

bool PaintWatch::start(const std::string &display, xcb_window_t window, std::string &whyNot)
{
    if (!connectWithDamage(display, connection_, damageEvent_, whyNot))
        return false;
    window_ = window;
    damage_ = xcb_generate_id(connection_);
    xcb_damage_create(connection_, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    xcb_flush(connection_);
    return true;
}

std::optional<PaintWatch::Paint> PaintWatch::next(int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            std::optional<Paint> paint;
            // The high bit of response_type marks events sent by SendEvent; masking it lets those
            // match too. The Damage event code is the extension's base plus XCB_DAMAGE_NOTIFY.
            if ((event->response_type & 0x7f) == uint8_t(damageEvent_ + XCB_DAMAGE_NOTIFY)) {
                const auto *e = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
                // Cleared, so the next paint is reported again.
                xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
                xcb_flush(connection_);
                // Area of the reported rectangle: a 2x20 cursor paint gives 40.
                paint = Paint{Clock::now(), int(e->area.width) * int(e->area.height)};
            }
            // Every event is freed, including those that are not damage notifications.
            std::free(event);
            if (paint)
                return paint;
        }
        // Remaining time is recomputed on each pass: with a 50 ms timeout and 48 ms gone, poll
        // waits at most 2 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection_))
            return std::nullopt;
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

WindowImage PaintWatch::grab()
{
    // A null reply, as when the window is gone, gives an empty image.
    auto *geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    if (!geometry)
        return {};
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    return grabWindow(connection_, window_, width, height);
}
