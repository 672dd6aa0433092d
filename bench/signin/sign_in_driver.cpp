#include "sign_in_driver.h"

#include "paint_watch.h"
#include "stall_meter.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kUser = "bench";
constexpr const char *kPassword = "benchpass";
// Where the sign-in window (500x580) has its two fields.
constexpr int kFieldX = 250;
constexpr int kUsernameY = 307;
constexpr int kPasswordY = 387;
// The home screen's size; the window takes it when the home screen is shown.
constexpr int kHomeWidth = 800;
constexpr int kHomeHeight = 600;
// A paint no larger than this is a text cursor's blink.
constexpr int kCursorArea = 400;
constexpr size_t kCursorPixels = 64;
// Stalls are looked for from Return until this long after the list is shown.
constexpr auto kAfterShown = std::chrono::milliseconds(500);
constexpr auto kTimeout = std::chrono::seconds(30);

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void endProcess(pid_t &pid, int signal)
{
    if (pid > 0) {
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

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
    return bool(out);
}

// Types into the X server's focused window through the X test extension.
class Typist {
public:
    Typist(xcb_connection_t *c, xcb_window_t root)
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
            syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
    }

    void moveTo(int x, int y)
    {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
        xcb_flush(c_);
    }

    void click(int x, int y)
    {
        moveTo(x, y);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

    // The key, with the Control key held when `control`.
    bool key(xcb_keysym_t sym, bool control = false)
    {
        const uint8_t code = codeOf(sym);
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

    // Replaces the focused field's text.
    bool replaceText(const std::string &text)
    {
        if (!key('a', true))
            return false;
        for (char ch : text) {
            if (!key(xcb_keysym_t(ch)))
                return false;
        }
        return true;
    }

private:
    uint8_t codeOf(xcb_keysym_t sym) const
    {
        for (size_t i = 0; per_ && i < syms_.size(); i += per_) {
            if (syms_[i] == sym)
                return uint8_t(min_ + i / per_);
        }
        return 0;
    }

    xcb_connection_t *c_;
    xcb_window_t root_;
    uint8_t min_ = 0;
    uint8_t per_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

bool windowPlace(xcb_connection_t *c, xcb_window_t w, xcb_window_t root, int &x, int &y)
{
    auto *place = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    if (!place)
        return false;
    x = place->dst_x;
    y = place->dst_y;
    std::free(place);
    return true;
}

// A figure of /proc/PID/status in MiB ("VmRSS", "VmHWM").
double statusMiB(pid_t pid, const std::string &name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::atof(line.c_str() + name.size() + 1) / 1024.0;
    }
    return 0;
}

// Reads a child's output until it prints `word`, for up to `seconds`.
bool waitForOutput(int fd, const std::string &word, int seconds)
{
    std::string output;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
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

BenchAccountService::~BenchAccountService()
{
    stop();
}

bool BenchAccountService::start(int servers, const std::string &folder, std::string &whyNot)
{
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
    const std::string caDir = std::filesystem::path(BF_BENCH_EXTRA_CA_FILE).parent_path().string();
    pid_ = ChildProcess::spawn(
        {BF_BENCH_ACCOUNT_SERVICE, "--port", BF_BENCH_SERVICE_PORT, "--data", dataFile, "--cert-dir", caDir},
        {}, {}, fds[1]);
    close(fds[1]);
    const bool listening = pid_ > 0 && waitForOutput(fds[0], "listening on", 30);
    close(fds[0]);
    if (!listening) {
        whyNot = "the account service did not start on port " BF_BENCH_SERVICE_PORT;
        stop();
        return false;
    }
    return true;
}

void BenchAccountService::stop()
{
    endProcess(pid_, SIGTERM);
}

BenchKeyring::~BenchKeyring()
{
    endProcess(pid_, SIGTERM);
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
    pid_ = ChildProcess::spawn({daemon, "--foreground", "--unlock", "--components=secrets"}, env, {}, -1,
                               fds[0]);
    close(fds[0]);
    const std::string password = "brightfern-bench";
    (void)!write(fds[1], password.data(), password.size());
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) != 0) {
        whyNot = "gnome-keyring-daemon did not start";
        return false;
    }
    return true;
}

bool SignInDriver::buildCanSignIn(std::string &whyNot)
{
    const std::string host = BF_BENCH_SERVICE_HOST;
    if ((host == "127.0.0.1" || host == "localhost") && !std::string(BF_BENCH_SERVICE_PORT).empty() &&
        !std::string(BF_BENCH_EXTRA_CA_FILE).empty())
        return true;
    whyNot = "this build does not talk to the substitute account service; build one that does: "
             "cmake --preset default -B build/bench -DBF_ACCOUNT_SERVICE_HOST=127.0.0.1 "
             "-DBF_ACCOUNT_SERVICE_PORT=8443 -DBF_EXTRA_CA_FILE=$PWD/build/bench/account-service/ca.pem";
    return false;
}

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
            endProcess(pid, SIGKILL);
            // Its windows go with its connection.
            const auto end = Clock::now() + std::chrono::seconds(2);
            while (watcher.mainWindow() != XCB_NONE && Clock::now() < end)
                watcher.pump(20);
        }
    } ender{program, watcher_};

    watcher_.pump(1000);  // the saved preferences read, the form settled
    xcb_connection_t *c = watcher_.connection();
    const xcb_window_t window = watcher_.mainWindow();
    int x = 0, y = 0;
    if (!window || !windowPlace(c, window, watcher_.root(), x, y)) {
        run.error = "the program's window is gone";
        return run;
    }
    Typist typist(c, watcher_.root());
    typist.click(x + kFieldX, y + kUsernameY);
    watcher_.pump(50);
    bool typed = typist.replaceText(kUser);
    typist.click(x + kFieldX, y + kPasswordY);
    watcher_.pump(50);
    typed = typed && typist.replaceText(kPassword);
    if (!typed) {
        run.error = "the keyboard map has no keys for the user name";
        return run;
    }
    // The pointer out of the way, so no row of the list is under it.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    typist.moveTo(screen->width_in_pixels - 1, screen->height_in_pixels - 1);
    watcher_.pump(300);

    PaintWatch paints;
    StallMeter stalls;
    if (!paints.start(display_, window, run.error) || !stalls.start(display_, window, run.error))
        return run;
    watcher_.pump(100);

    const Clock::time_point returnPressed = Clock::now();
    typist.key(0xff0d);  // Return
    Clock::time_point shown{};
    Clock::time_point lastChange = returnPressed;
    bool painted = false;
    while (Clock::now() - returnPressed < kTimeout) {
        const std::optional<PaintWatch::Paint> paint = paints.next(50);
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
        if (!paint)
            continue;
        const WindowImage now = paints.grab();
        if (!now.empty() && now.difference(*home) <= kCursorPixels) {
            shown = paint->at;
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
    run.residentMiB = statusMiB(program, "VmRSS");
    run.peakMiB = statusMiB(program, "VmHWM");
    run.returnToListMs = msBetween(returnPressed, shown);
    run.longestStallMs = stalls.longestWaitMs(returnPressed, shown + kAfterShown);
    run.ok = true;
    return run;
}
