/*
 * Prepares and performs a scripted sign-in. writeData produces the account service's JSON of one
 * user and a given number of servers. BenchAccountService writes that file, starts the service
 * with its output on a pipe and waits for it to report listening. BenchKeyring starts
 * gnome-keyring-daemon, unlocked with a password fed on its standard input. Typist looks up
 * keycodes in the server's keyboard map and sends fake pointer and key input through XTEST.
 * fillSignInForm uses Typist to click into the two fields and type the user name and password.
 * procStatusMiB reads a kB field from /proc/PID/status as MiB.
 */
#include "sign_in.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kUser = "bench";
constexpr const char *kPassword = "benchpass";
// Where the sign-in window (500x580) has its two fields.
constexpr int kFieldX = 250;
// Offsets inside the window; fillSignInForm adds the window's position on the root.
constexpr int kUsernameY = 307;
constexpr int kPasswordY = 387;

bool writeData(const std::string &path, int servers)
{
    std::ofstream out(path);
    out << R"({"users": [{"username": ")" << kUser << R"(", "password": ")" << kPassword
        << R"("}], "servers": [)";
    const char *const countries[][2] = {{"de", "Germany"}, {"us", "United States"}, {"fr", "France"},
                                        {"jp", "Japan"},   {"br", "Brazil"},        {"se", "Sweden"}};
    for (int i = 0; i < servers; ++i) {
        const auto &c = countries[i % 6];
        out << (i ? "," : "") << R"({"name": ")" << c[1] << " #" << i << R"(", "main_ip": "10.)" << (i >> 16)
            << "." << ((i >> 8) & 255) << "." << (i & 255) << R"(", "main_domain": ")" << c[0] << i
            << R"(.vpn.example.net", "country_code": ")" << c[0]
            << R"(", "city_string": "City", "country_string": ")" << c[1] << R"("})";
    }
    out << "]}\n";
    // Reports the stream's state after writing.
    return bool(out);
}

// Reads a child's output until it prints `word`, for up to `seconds`.
bool waitForOutput(int fd, const std::string &word, int seconds)
{
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    // Keeps all output read so far, so a word split across two reads still matches. Stops at end
    // of file, on a read error or at the deadline.
    while (output.find(word) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, size_t(n));
    }
    return output.find(word) != std::string::npos;
}

}  // namespace

bool buildCanSignIn(std::string &whyNot)
{
    const std::string host = BF_BENCH_SERVICE_HOST;
    // True only when the build targets a loopback host and has both a port and an extra CA file
    // compiled in.
    if ((host == "127.0.0.1" || host == "localhost") && !std::string(BF_BENCH_SERVICE_PORT).empty() &&
        !std::string(BF_BENCH_EXTRA_CA_FILE).empty())
        return true;
    whyNot = "this build does not talk to the substitute account service; build one that does: "
             "cmake --preset default -B build/bench -DBF_ACCOUNT_SERVICE_HOST=127.0.0.1 "
             "-DBF_ACCOUNT_SERVICE_PORT=8443 -DBF_EXTRA_CA_FILE=$PWD/build/bench/account-service/ca.pem";
    return false;
}

std::string accountServiceProgram()
{
    return BF_BENCH_ACCOUNT_SERVICE;
}

BenchAccountService::~BenchAccountService()
{
    stop();
}

bool BenchAccountService::start(int servers, const std::string &folder, std::string &whyNot)
{
    // The name carries the count, for example folder/servers-1000.json.
    const std::string dataFile = folder + "/servers-" + std::to_string(servers) + ".json";
    if (!writeData(dataFile, servers)) {
        whyNot = "cannot write " + dataFile;
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        whyNot = "no pipe for the account service";
        return false;
    }
    // The service is given the folder that holds the build's CA file.
    const std::string caDir = std::filesystem::path(BF_BENCH_EXTRA_CA_FILE).parent_path().string();
    pid_ = ChildProcess::spawn(
        {BF_BENCH_ACCOUNT_SERVICE, "--port", BF_BENCH_SERVICE_PORT, "--data", dataFile, "--cert-dir", caDir},
        {}, {}, fds[1]);
    // The parent closes its write end so waitForOutput sees end of file, rather than waiting 30 s,
    // if the service exits early.
    close(fds[1]);
    const bool listening = pid_ > 0 && waitForOutput(fds[0], "listening on", 30);
    close(fds[0]);
    if (!listening) {
        whyNot = "the account service did not start on port " BF_BENCH_SERVICE_PORT;
        // Kills and reaps a service that started but never reported listening.
        stop();
        return false;
    }
    return true;
}

void BenchAccountService::stop()
{
    ChildProcess::end(pid_, SIGTERM);
}

BenchKeyring::~BenchKeyring()
{
    ChildProcess::end(pid_, SIGTERM);
}

bool BenchKeyring::start(const ChildProcess::Environment &env, std::string &whyNot)
{
    const std::string daemon = ChildProcess::findProgram("gnome-keyring-daemon");
    if (daemon.empty()) {
        whyNot = "gnome-keyring-daemon is not installed (the sign-in saves the password there)";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        whyNot = "no pipe for gnome-keyring-daemon";
        return false;
    }
    // env is passed as changes, so the daemon shares the programs' folders and session bus.
    pid_ = ChildProcess::spawn({daemon, "--foreground", "--unlock", "--components=secrets"}, env, {}, -1,
                               fds[0]);
    close(fds[0]);
    const std::string password = "brightfern-bench";
    (void)!write(fds[1], password.data(), password.size());
    // Closing the write end marks the end of the password input.
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // waitpid gives non-zero once the daemon has exited or cannot be waited on; either way it is
    // treated as not started.
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) {
        whyNot = "gnome-keyring-daemon did not start";
        return false;
    }
    return true;
}

Typist::Typist(xcb_connection_t *c, xcb_window_t root)
    : c_(c)
    , root_(root)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    min_ = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto *reply =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, min_, uint8_t(count)), nullptr);
    if (reply) {
        per_ = reply->keysyms_per_keycode;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(reply);
        // syms_ holds per_ keysyms for each keycode from min_ upward; keycode k's entries start at
        // index (k - min_) * per_.
        syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
        std::free(reply);
    }
}

bool Typist::available(xcb_connection_t *c)
{
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(c, &xcb_test_id);
    return xtest && xtest->present;
}

void Typist::moveTo(int x, int y)
{
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
    xcb_flush(c_);
}

void Typist::click(int x, int y)
{
    moveTo(x, y);
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
}

bool Typist::key(xcb_keysym_t sym, bool control)
{
    const uint8_t code = codeOf(sym);
    // Gives 0 when the keysym is missing from the map, which makes the call fail before any input
    // is sent.
    const uint8_t controlCode = control ? codeOf(0xffe3) : 0;  // Control_L
    if (!code || (control && !controlCode))
        return false;
    if (control)
        xcb_test_fake_input(c_, XCB_KEY_PRESS, controlCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (control)
        xcb_test_fake_input(c_, XCB_KEY_RELEASE, controlCode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    return true;
}

bool Typist::replaceText(const std::string &text)
{
    // Sends Control+a before the characters, so the text typed replaces the field's content when
    // the field selects all on that chord.
    if (!key('a', true))
        return false;
    for (char ch : text) {
        // Each char is taken as its own keysym, and no Shift is sent, so a character must be a
        // key's first keysym to be found.
        if (!key(xcb_keysym_t(ch)))
            return false;
    }
    return true;
}

uint8_t Typist::codeOf(xcb_keysym_t sym) const
{
    // Checks only the first keysym of each keycode. Example: with per_ 4, a match at index 8 gives
    // keycode min_ + 2.
    for (size_t i = 0; per_ && i < syms_.size(); i += per_) {
        if (syms_[i] == sym)
            return uint8_t(min_ + i / per_);
    }
    return 0;
}

bool windowRect(xcb_connection_t *c, xcb_window_t window, xcb_window_t root, WindowRect &rect)
{
    auto *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    // Translating the window's origin to the root gives its position on the screen; the size comes
    // from the geometry.
    auto *place =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    const bool ok = geometry && place;
    if (ok)
        rect = {place->dst_x, place->dst_y, geometry->width, geometry->height};
    std::free(geometry);
    std::free(place);
    return ok;
}

xcb_window_t fillSignInForm(FrameWatcher &watcher, Typist &typist, int pauseMs, std::string &whyNot)
{
    watcher.pump(1000);  // the saved preferences read, the form settled
    const xcb_window_t window = watcher.mainWindow();
    WindowRect rect;
    if (!window || !windowRect(watcher.connection(), window, watcher.root(), rect)) {
        whyNot = "the program's window is gone";
        return XCB_NONE;
    }
    typist.click(rect.x + kFieldX, rect.y + kUsernameY);
    watcher.pump(pauseMs);
    // The password field is still clicked when the user name fails, but && skips typing into it.
    bool typed = typist.replaceText(kUser);
    typist.click(rect.x + kFieldX, rect.y + kPasswordY);
    watcher.pump(pauseMs);
    typed = typed && typist.replaceText(kPassword);
    if (!typed) {
        whyNot = "the keyboard map has no keys for the user name";
        return XCB_NONE;
    }
    return window;
}

double procStatusMiB(pid_t pid, const std::string &name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // Matching "VmHWM:" with its colon excludes other fields whose names share the prefix.
        // "VmHWM:  123456 kB" gives 120.5625 MiB; a missing field or unreadable file gives 0.
        if (line.rfind(name + ":", 0) == 0)
            return std::atof(line.c_str() + name.size() + 1) / 1024.0;
    }
    return 0;
}
