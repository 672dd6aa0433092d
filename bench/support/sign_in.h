#pragma once
// Signing in to the built program as a user would, for the benchmarks: the
// substitute account service with a list of servers, a Secret Service of the
// benchmark's own, and the user name and password typed into the sign-in
// window through the X test extension.

#include "child_process.h"
#include "frame_watcher.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include <xcb/xcb.h>

// Whether this build talks to the substitute account service; the reason when not.
bool buildCanSignIn(std::string &whyNot);
// The built account service.
std::string accountServiceProgram();

// One running account service with a list of `servers` servers.
class BenchAccountService {
public:
    BenchAccountService() = default;
    BenchAccountService(const BenchAccountService &) = delete;
    BenchAccountService &operator=(const BenchAccountService &) = delete;
    ~BenchAccountService();

    // Writes the data file into `folder` and starts the service; false with the reason.
    bool start(int servers, const std::string &folder, std::string &whyNot);
    void stop();

private:
    pid_t pid_ = -1;
};

// A gnome-keyring Secret Service, unlocked, on the environment's session bus.
class BenchKeyring {
public:
    BenchKeyring() = default;
    BenchKeyring(const BenchKeyring &) = delete;
    BenchKeyring &operator=(const BenchKeyring &) = delete;
    ~BenchKeyring();

    bool start(const ChildProcess::Environment &env, std::string &whyNot);

private:
    pid_t pid_ = -1;
};

// Types into the X server's focused window through the X test extension.
class Typist {
public:
    Typist(xcb_connection_t *c, xcb_window_t root);
    // Whether the X server has the X test extension to type with.
    static bool available(xcb_connection_t *c);

    void moveTo(int x, int y);
    void click(int x, int y);
    // The key, with the Control key held when `control`; false when the
    // keyboard map has no key for it.
    bool key(xcb_keysym_t sym, bool control = false);
    // Replaces the focused field's text.
    bool replaceText(const std::string &text);

private:
    uint8_t codeOf(xcb_keysym_t sym) const;

    xcb_connection_t *c_;
    xcb_window_t root_;
    uint8_t min_ = 0;
    uint8_t per_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

// A window's place on the screen and its size.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
bool windowRect(xcb_connection_t *c, xcb_window_t window, xcb_window_t root, WindowRect &rect);

// Once the program's sign-in window is up: lets the form settle for a second,
// clicks into its two fields and types the service's user name and password,
// waiting `pauseMs` after each click; Return is left to the caller. Gives the
// window, or XCB_NONE with the reason.
xcb_window_t fillSignInForm(FrameWatcher &watcher, Typist &typist, int pauseMs, std::string &whyNot);

// A figure of /proc/PID/status in MiB ("VmRSS", "VmHWM", "RssAnon"...).
double procStatusMiB(pid_t pid, const std::string &name);
