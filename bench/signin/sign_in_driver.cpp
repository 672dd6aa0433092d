#include "sign_in_driver.h"

#include "paint_watch.h"
#include "stall_meter.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// The home screen's size; the window takes it when the home screen is shown.
constexpr int kHomeWidth = 800;
constexpr int kHomeHeight = 600;
// A paint no larger than this is a text cursor's blink.
constexpr int kCursorArea = 400;
constexpr size_t kCursorPixels = 64;
// Stalls are looked for from Return until this long after the list is shown.
constexpr auto kAfterShown = std::chrono::milliseconds(500);
// Longer than a frame of the sign-in's progress animation.
constexpr int kQuietMs = 25;
constexpr auto kTimeout = std::chrono::seconds(30);

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

SignInDriver::SignInDriver(FrameWatcher &watcher, std::string display, ChildProcess::Environment env,
                           std::string program)
    : watcher_(watcher)
    , display_(std::move(display))
    , env_(std::move(env))
    , program_(std::move(program))
{
}

SignInRun SignInDriver::settle()
{
    return signIn(nullptr);
}

SignInRun SignInDriver::timed(const WindowImage &home)
{
    return signIn(&home);
}

SignInRun SignInDriver::signIn(const WindowImage *home)
{
    SignInRun run;
    // A fresh start: no saved sign-in, so the form starts as a new user's.
    const std::string config = env_.at("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config);
    std::filesystem::create_directories(config);

    pid_t program = watcher_.startAndWaitForWindow({program_}, env_, run.error);
    if (program <= 0)
        return run;
    struct Ender {
        pid_t &pid;
        FrameWatcher &watcher;
        ~Ender()
        {
            ChildProcess::end(pid, SIGKILL);
            // Its windows go with its connection.
            const auto end = Clock::now() + std::chrono::seconds(2);
            while (watcher.mainWindow() != XCB_NONE && Clock::now() < end)
                watcher.pump(20);
        }
    } ender{program, watcher_};

    xcb_connection_t *c = watcher_.connection();
    Typist typist(c, watcher_.root());
    const xcb_window_t window = fillSignInForm(watcher_, typist, 50, run.error);
    if (window == XCB_NONE)
        return run;
    // The pointer out of the way, so no row of the list is under it.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    typist.moveTo(screen->width_in_pixels - 1, screen->height_in_pixels - 1);
    watcher_.pump(300);

    PaintWatch paints;
    StallMeter stalls;
    if (!paints.start(display_, window, run.error) || !stalls.start(display_, window, program, run.error))
        return run;
    watcher_.pump(100);

    const Clock::time_point returnPressed = Clock::now();
    typist.key(0xff0d);  // Return
    Clock::time_point shown{};
    Clock::time_point lastChange = returnPressed;
    bool painted = false;
    bool unchecked = false;  // painted since the window was last read
    Clock::time_point lastRead = returnPressed;
    while (Clock::now() - returnPressed < kTimeout) {
        const std::optional<PaintWatch::Paint> paint = paints.next(home && unchecked ? kQuietMs : 50);
        watcher_.pump(0);
        if (!home) {
            if (paint && paint->area > kCursorArea) {
                painted = true;
                lastChange = paint->at;
            }
            if (painted && Clock::now() - lastChange > std::chrono::milliseconds(2000)) {
                run.home = paints.grab();
                shown = lastChange;
                break;
            }
            continue;
        }
        // The window is read once its paints pause, not at each paint: reading
        // 800x600 pixels keeps the X server busy, and the program's own
        // requests (and the pings) wait behind it. The frame that matches is
        // the one the last paint before the pause made.
        if (paint) {
            lastChange = paint->at;
            unchecked = true;
            // An animation that never pauses is read at most every 50 ms.
            if (Clock::now() - lastRead < std::chrono::milliseconds(50))
                continue;
        }
        if (!unchecked)
            continue;
        unchecked = false;
        lastRead = Clock::now();
        const WindowImage now = paints.grab();
        if (!now.empty() && now.difference(*home) <= kCursorPixels) {
            shown = lastChange;
            break;
        }
    }
    if (shown == Clock::time_point{}) {
        run.error = "the home screen with its list did not show in time";
        return run;
    }
    if (!home && (run.home.width != kHomeWidth || run.home.height != kHomeHeight)) {
        run.error = "the program did not reach the home screen (did the sign-in fail?)";
        return run;
    }
    while (Clock::now() < shown + kAfterShown)
        paints.next(int(std::max<double>(1, msBetween(Clock::now(), shown + kAfterShown))));
    stalls.stop();
    if (stalls.answered() == 0) {
        run.error = "the program answered no _NET_WM_PING";
        return run;
    }
    run.residentMiB = procStatusMiB(program, "VmRSS");
    run.peakMiB = procStatusMiB(program, "VmHWM");
    run.returnToListMs = msBetween(returnPressed, shown);
    const StallMeter::Stall stall = stalls.longestStall(returnPressed, shown + kAfterShown);
    run.longestStallMs = stall.waitMs;
    run.stallRunningMs = stall.runningMs;
    run.stallQueuedMs = stall.queuedMs;
    run.ok = true;
    return run;
}
