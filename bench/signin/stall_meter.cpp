/*
 * Pings the window from a thread that start launches: each pass sends one _NET_WM_PING carrying a
 * rising serial, waits for the answer with that serial, and appends the send time, the wait and
 * the main thread's schedstat deltas to pings_ under mutex_. stop sets stopping_ and joins the
 * thread; longestStall and answered read pings_ under the same mutex, so they can be called while
 * pinging goes on. The destructor stops before disconnecting, so the thread is never left using a
 * closed connection.
 */
#include "stall_meter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>

namespace {

// Spacing between sends, counted from each send; a slow answer delays the next ping instead of
// queuing more.
constexpr auto kInterval = std::chrono::milliseconds(1);

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    auto *reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    // A missing reply gives XCB_ATOM_NONE, which start treats as failure.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The thread's time on a CPU and waiting for one so far, in ms; 0 when they
// cannot be read.
struct SchedTimes {
    double runningMs = 0;
    double queuedMs = 0;
};

SchedTimes schedTimes(const std::string &schedstat)
{
    std::ifstream in(schedstat);
    unsigned long long running = 0, queued = 0;
    // The first two schedstat fields are nanoseconds on a CPU and waiting for one: 2,500,000 ns
    // becomes 2.5 ms. An unreadable file gives zeros.
    if (!(in >> running >> queued))
        return {};
    return {double(running) / 1e6, double(queued) / 1e6};
}

}  // namespace

StallMeter::~StallMeter()
{
    stop();
    if (connection_)
        xcb_disconnect(connection_);
}

bool StallMeter::start(const std::string &display, xcb_window_t window, int pid, std::string &whyNot)
{
    // The main thread's task id equals the process id, so this file holds the main thread's times.
    schedstat_ = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat";
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) {
        whyNot = "cannot connect to the X server " + display;
        return false;
    }
    window_ = window;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    protocols_ = internAtom(connection_, "WM_PROTOCOLS");
    ping_ = internAtom(connection_, "_NET_WM_PING");
    if (!protocols_ || !ping_) {
        whyNot = "the X server has no atoms for the ping";
        return false;
    }
    // The answer goes to the root window, for whoever listens there.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Selecting these masks on the root window lets this connection receive the answer sent there.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    // The thread uses `this`, so it must be joined before the object goes; the destructor's stop
    // does that.
    thread_ = std::thread([this] { run(); });
    return true;
}

void StallMeter::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

void StallMeter::run()
{
    const int fd = xcb_get_file_descriptor(connection_);
    uint32_t serial = 0;
    while (!stopping_ && !xcb_connection_has_error(connection_)) {
        ++serial;
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window_;
        message.type = protocols_;
        message.data.data32[0] = ping_;
        message.data.data32[1] = serial;  // in the timestamp's place; comes back as sent
        message.data.data32[2] = window_;
        const SchedTimes before = schedTimes(schedstat_);
        const Clock::time_point sent = Clock::now();
        xcb_send_event(connection_, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(connection_);

        bool answered = false;
        while (!answered && !stopping_) {
            xcb_generic_event_t *event = xcb_poll_for_event(connection_);
            if (!event) {
                if (xcb_connection_has_error(connection_))
                    break;
                pollfd p{fd, POLLIN, 0};
                // The 1 ms poll bounds how late stopping_ is noticed while an answer is
                // outstanding.
                poll(&p, 1, 1);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *m = reinterpret_cast<const xcb_client_message_event_t *>(event);
                // Only the current serial counts: a late answer to an earlier ping is dropped,
                // since that ping was already recorded.
                answered = m->type == protocols_ && m->data.data32[0] == ping_ && m->data.data32[1] == serial;
            }
            std::free(event);
        }
        const double waitMs = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        const SchedTimes after = schedTimes(schedstat_);
        {
            std::lock_guard lock(mutex_);
            // An unanswered wait is stored negated, so answered can skip it while longestStall
            // still uses its length: a ping cut off by stop after 40 ms is stored as -40. The max
            // with 0 covers a schedstat that was read before but not after.
            pings_.push_back({sent, answered ? waitMs : -waitMs,
                              std::max(0.0, after.runningMs - before.runningMs),
                              std::max(0.0, after.queuedMs - before.queuedMs)});
        }
        // If the answer took 0.3 ms, this sleeps 0.7 ms; if it took longer than kInterval, it
        // returns at once.
        std::this_thread::sleep_until(sent + kInterval);
    }
}

StallMeter::Stall StallMeter::longestStall(Clock::time_point from, Clock::time_point to) const
{
    std::lock_guard lock(mutex_);
    Stall longest;
    for (const Ping &p : pings_) {
        // Both ends inclusive; strictly greater keeps the earlier ping on a tie.
        if (p.sent >= from && p.sent <= to && std::abs(p.waitMs) > longest.waitMs)
            longest = {std::abs(p.waitMs), p.runningMs, p.queuedMs};
    }
    return longest;
}

int StallMeter::answered() const
{
    std::lock_guard lock(mutex_);
    return int(std::count_if(pings_.begin(), pings_.end(), [](const Ping &p) { return p.waitMs >= 0; }));
}
