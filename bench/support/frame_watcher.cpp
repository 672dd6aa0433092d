/*
 * Tracks the X server's top-level windows and how they are painted, so the time a program takes to
 * show a frame can be measured from outside it. connect must come first: it subscribes to the
 * root's substructure events, so every top-level window's creation, mapping, resize and
 * destruction arrives. handleEvents updates windows_ and sawMap_ from those events and returns the
 * damaged areas of mapped windows. settledFrame, timeToFrame and startAndWaitForWindow each spawn
 * a program and drive handleEvents in 20 ms rounds until a condition or the 15 s limit is reached.
 * The first two then call endChild, which kills the child and resets windows_ and sawMap_ for the
 * next run.
 */
#include "frame_watcher.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <thread>

#include <xcb/damage.h>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// How long a program may take to show its window at all.
constexpr auto kTimeout = std::chrono::seconds(15);

}  // namespace

size_t WindowImage::difference(const WindowImage &other) const
{
    if (width != other.width || height != other.height || pixels.size() != other.pixels.size())
        return size_t(std::max(width * height, other.width * other.height));
    size_t differing = 0;
    for (size_t i = 0; i < pixels.size(); ++i)
        differing += pixels[i] != other.pixels[i];
    return differing;
}

bool connectWithDamage(const std::string &display, xcb_connection_t *&connection, uint8_t &damageEvent,
                       std::string &whyNot)
{
    connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        whyNot = "cannot connect to the X server " + display;
        return false;
    }
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        whyNot = "the X server has no Damage extension";
        return false;
    }
    // DamageNotify's event code is this base plus XCB_DAMAGE_NOTIFY.
    damageEvent = damage->first_event;
    // Waits for the version reply and discards it, so the version is agreed before any damage
    // object is created.
    std::free(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr));
    return true;
}

WindowImage grabWindow(xcb_connection_t *connection, xcb_window_t window, int width, int height)
{
    WindowImage image;
    auto *reply = xcb_get_image_reply(connection,
                                      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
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

FrameWatcher::~FrameWatcher()
{
    if (connection_)
        xcb_disconnect(connection_);
}

bool FrameWatcher::connect(const std::string &display, std::string &whyNot)
{
    if (!connectWithDamage(display, connection_, damageEvent_, whyNot))
        return false;
    // Uses the root of the first screen only.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Substructure notify on the root reports create, map, unmap, configure and destroy events for
    // each of its children.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    return true;
}

FrameWatcher::Window *FrameWatcher::find(xcb_window_t id)
{
    for (Window &w : windows_) {
        if (w.id == id)
            return &w;
    }
    return nullptr;
}

std::vector<FrameWatcher::Damaged> FrameWatcher::handleEvents(int timeoutMs)
{
    std::vector<Damaged> damaged;
    xcb_generic_event_t *event = xcb_poll_for_event(connection_);
    // Blocks at most once, and only when nothing is queued. It returns once the queue is drained,
    // so it can come back well before timeoutMs.
    if (!event && timeoutMs > 0) {
        pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&p, 1, timeoutMs);
        event = xcb_poll_for_event(connection_);
    }
    for (; event; event = xcb_poll_for_event(connection_)) {
        // Masks off the bit that marks events sent by other clients.
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
            // Only direct children of the root are tracked, and a repeated create for a known id
            // is ignored.
            if (e->parent == root_ && !find(e->window)) {
                // Watched from its creation, so no paint is missed.
                Window w{e->window, xcb_generate_id(connection_), false, e->width, e->height};
                xcb_damage_create(connection_, w.damage, w.id, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                windows_.push_back(w);
            }
        } else if (type == XCB_MAP_NOTIFY) {
            auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (Window *w = find(e->window)) {
                w->mapped = true;
                // Stays set until endChild clears it, so callers can see that a map happened
                // between their polls.
                sawMap_ = true;
            }
        } else if (type == XCB_UNMAP_NOTIFY) {
            auto *e = reinterpret_cast<xcb_unmap_notify_event_t *>(event);
            if (Window *w = find(e->window))
                w->mapped = false;
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            auto *e = reinterpret_cast<xcb_configure_notify_event_t *>(event);
            if (Window *w = find(e->window)) {
                w->width = e->width;
                w->height = e->height;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            auto *e = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
            std::erase_if(windows_, [&](const Window &w) { return w.id == e->window; });
        } else if (type == uint8_t(damageEvent_ + XCB_DAMAGE_NOTIFY)) {
            auto *e = reinterpret_cast<xcb_damage_notify_event_t *>(event);
            // Clearing the whole damaged region lets the next paint raise a new notify at the
            // non-empty report level.
            xcb_damage_subtract(connection_, e->damage, XCB_NONE, XCB_NONE);
            // Damage to unmapped or untracked windows is cleared but not reported.
            if (Window *w = find(e->drawable); w && w->mapped)
                damaged.push_back({w->id, int(e->area.width) * int(e->area.height)});
        }
        std::free(event);
    }
    // Sends the damage create and subtract requests queued while handling events.
    xcb_flush(connection_);
    return damaged;
}

void FrameWatcher::pump(int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end)
        handleEvents(int(std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count())));
}

xcb_window_t FrameWatcher::mainWindow() const
{
    const Window *best = nullptr;
    for (const Window &w : windows_) {
        // Picks the largest area; on equal areas the window found first stays.
        if (w.mapped && (!best || w.width * w.height > best->width * best->height))
            best = &w;
    }
    return best ? best->id : XCB_NONE;
}

void FrameWatcher::endChild(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Its windows go with its connection.
    const auto end = Clock::now() + std::chrono::seconds(2);
    // Gives the server up to 2 s to report the dead child's windows destroyed, then forgets any
    // that are left.
    while (!windows_.empty() && Clock::now() < end)
        handleEvents(20);
    windows_.clear();
    sawMap_ = false;
}

WindowImage FrameWatcher::settledFrame(const std::vector<std::string> &argv,
                                       const ChildProcess::Environment &env, std::string &error)
{
    // A change larger than a text cursor is a change of the frame.
    constexpr int kCursorArea = 400;
    const auto start = Clock::now();
    const pid_t pid = ChildProcess::spawn(argv, env);
    if (pid <= 0) {
        error = "cannot start " + argv[0];
        return {};
    }
    Clock::time_point mapped{}, lastChange = start;
    WindowImage image;
    while (Clock::now() - start < kTimeout) {
        for (const Damaged &d : handleEvents(20)) {
            if (d.area > kCursorArea)
                lastChange = Clock::now();
        }
        if (sawMap_ && mapped == Clock::time_point{})
            mapped = Clock::now();
        // Settled means at least 1500 ms since the first map and 800 ms since the last change
        // larger than a cursor. The program is stopped before the grab so the frame cannot change
        // while it is read.
        if (mapped != Clock::time_point{} && msSince(mapped, Clock::now()) > 1500 &&
            msSince(lastChange, Clock::now()) > 800) {
            if (Window *w = find(mainWindow())) {
                kill(pid, SIGSTOP);
                image = grabWindow(connection_, w->id, w->width, w->height);
            }
            // Breaks even without a main window, which leaves the image empty and produces the "no
            // settled window" error.
            break;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            error = argv[0] + " ended before showing its window";
            windows_.clear();
            return {};
        }
    }
    if (image.empty() && error.empty())
        error = argv[0] + " showed no settled window";
    endChild(pid);
    return image;
}

StartUpRun FrameWatcher::timeToFrame(const std::vector<std::string> &argv,
                                     const ChildProcess::Environment &env, const WindowImage &finished,
                                     size_t tolerance)
{
    StartUpRun run;
    const auto start = Clock::now();
    const pid_t pid = ChildProcess::spawn(argv, env);
    if (pid <= 0) {
        run.error = "cannot start " + argv[0];
        return run;
    }
    // Total time the program has spent stopped for grabs. It is taken off every timing, so a frame
    // seen 900 ms after start, after 40 ms of earlier grabs, records 860 ms.
    Clock::duration stopped{};
    while (!run.ok && Clock::now() - start < kTimeout) {
        const std::vector<Damaged> damaged = handleEvents(20);
        const auto received = Clock::now();
        if (sawMap_ && run.mappedMs == 0)
            run.mappedMs = msSince(start, received - stopped);
        if (damaged.empty())
            continue;
        bool checked = false;
        for (const Damaged &d : damaged) {
            Window *w = find(d.window);
            // Only the first tracked window in a batch is grabbed, so each batch costs at most one
            // stop.
            if (!w || checked)
                continue;
            checked = true;
            kill(pid, SIGSTOP);
            const auto stoppedAt = Clock::now();
            const WindowImage now = grabWindow(connection_, w->id, w->width, w->height);
            if (!now.empty() && now.difference(finished) <= tolerance) {
                run.ok = true;
                // Uses the time the batch arrived, not the time after the grab. The program stays
                // stopped until endChild kills it.
                run.finishedMs = msSince(start, received - stopped);
            } else {
                // Counts a painted frame that did not match, then resumes the program and adds the
                // stop to stopped.
                ++run.framesBefore;
                kill(pid, SIGCONT);
                stopped += Clock::now() - stoppedAt;
            }
        }
        int status;
        if (!run.ok && waitpid(pid, &status, WNOHANG) == pid) {
            run.error = argv[0] + " ended before its finished frame";
            windows_.clear();
            sawMap_ = false;
            return run;
        }
    }
    if (!run.ok)
        run.error = argv[0] + " showed no finished frame in time";
    endChild(pid);
    return run;
}

pid_t FrameWatcher::startAndWaitForWindow(const std::vector<std::string> &argv,
                                          const ChildProcess::Environment &env, std::string &error)
{
    const auto start = Clock::now();
    pid_t pid = ChildProcess::spawn(argv, env);
    if (pid <= 0) {
        error = "cannot start " + argv[0];
        return -1;
    }
    while (Clock::now() - start < kTimeout) {
        // A non-empty batch holds only mapped, tracked windows, so this returns once some
        // top-level window is both mapped and painted.
        if (!handleEvents(20).empty())
            return pid;
    }
    error = argv[0] + " showed no window";
    ChildProcess::end(pid, SIGKILL);
    return -1;
}
