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
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        whyNot = "cannot connect to the X server " + display;
        return false;
    }
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (!damage || !damage->present) {
        whyNot = "the X server has no Damage extension";
        return false;
    }
    damageEvent_ = damage->first_event;
    std::free(xcb_damage_query_version_reply(
        connection_,
        xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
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
            if ((event->response_type & 0x7f) == uint8_t(damageEvent_ + XCB_DAMAGE_NOTIFY)) {
                const auto *e = reinterpret_cast<const xcb_damage_notify_event_t *>(event);
                // Cleared, so the next paint is reported again.
                xcb_damage_subtract(connection_, damage_, XCB_NONE, XCB_NONE);
                xcb_flush(connection_);
                paint = Paint{Clock::now(), int(e->area.width) * int(e->area.height)};
            }
            std::free(event);
            if (paint)
                return paint;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection_))
            return std::nullopt;
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&p, 1, int(left));
    }
}

WindowImage PaintWatch::grab()
{
    WindowImage image;
    auto *geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
    if (!geometry)
        return image;
    const int width = geometry->width;
    const int height = geometry->height;
    std::free(geometry);
    auto *reply = xcb_get_image_reply(connection_,
                                      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, 0, 0,
                                                    uint16_t(width), uint16_t(height), ~0u),
                                      nullptr);
    if (!reply)
        return image;
    // 24 and 32 bit windows alike come as 32 bits a pixel.
    if (xcb_get_image_data_length(reply) == width * height * 4) {
        const auto *data = reinterpret_cast<const uint32_t *>(xcb_get_image_data(reply));
        image.width = width;
        image.height = height;
        image.pixels.resize(size_t(width) * size_t(height));
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = data[i] & 0xFFFFFF;
    }
    std::free(reply);
    return image;
}
