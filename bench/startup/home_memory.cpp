#include "home_memory.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <xcb/xtest.h>

namespace {

constexpr int kServers = 1000;
constexpr const char *kUser = "bench";
constexpr const char *kPassword = "benchpass";
// Where the sign-in window has its two fields (500x580, see the screenshot).
constexpr int kFieldX = 250;
constexpr int kUsernameY = 307;
constexpr int kPasswordY = 387;

struct Child {
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A figure of /proc/PID/status in MiB ("VmHWM", "RssAnon", "RssFile").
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

// Resident memory by mapping name in MiB, from /proc/PID/smaps: a file's
// name without its folder, or the kernel's name ("[heap]"), or "[anon]".
std::map<std::string, double> residentByMapping(pid_t pid)
{
    std::map<std::string, double> resident;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            resident[name] += std::atof(line.c_str() + 4) / 1024.0;
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode [path]";
        // the other lines are "Field: value".
        const std::string range = line.substr(0, line.find(' '));
        if (range.find('-') == std::string::npos ||
            range.find_first_not_of("0123456789abcdef-") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string skip, path;
        for (int i = 0; i < 5; ++i)
            fields >> skip;
        std::getline(fields >> std::ws, path);
        const size_t slash = path.rfind('/');
        name = path.empty() ? "[anon]" : slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return resident;
}

std::vector<std::pair<std::string, double>> largestDifferences(const std::map<std::string, double> &program,
                                                               const std::map<std::string, double> &bare,
                                                               size_t count)
{
    std::vector<std::pair<std::string, double>> differences;
    for (const auto &[name, mib] : program) {
        const auto other = bare.find(name);
        differences.emplace_back(name, mib - (other == bare.end() ? 0 : other->second));
    }
    std::sort(differences.begin(), differences.end(),
              [](const auto &a, const auto &b) { return a.second > b.second; });
    if (differences.size() > count)
        differences.resize(count);
    return differences;
}

bool writeData(const std::string &path)
{
    std::ofstream out(path);
    out << R"({"users": [{"username": ")" << kUser << R"(", "password": ")" << kPassword
        << R"("}], "servers": [)";
    const char *const countries[][2] = {{"de", "Germany"}, {"us", "United States"}, {"fr", "France"},
                                        {"jp", "Japan"},   {"br", "Brazil"},        {"se", "Sweden"}};
    for (int i = 0; i < kServers; ++i) {
        const auto &c = countries[i % 6];
        out << (i ? "," : "") << R"({"name": ")" << c[1] << " #" << i << R"(", "main_ip": "10.0.)" << i / 256
            << "." << i % 256 << R"(", "main_domain": ")" << c[0] << i
            << R"(.vpn.example.net", "country_code": ")" << c[0]
            << R"(", "city_string": "City", "country_string": ")" << c[1] << R"("})";
    }
    out << "]}\n";
    return bool(out);
}

// Starts the substitute account service and waits for it to listen.
pid_t startService(const std::string &dataFile, std::string &whyNot)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const std::string caDir = std::filesystem::path(BF_BENCH_EXTRA_CA_FILE).parent_path().string();
    const pid_t pid = ChildProcess::spawn(
        {BF_BENCH_ACCOUNT_SERVICE, "--port", BF_BENCH_SERVICE_PORT, "--data", dataFile, "--cert-dir", caDir},
        {}, {}, fds[1]);
    close(fds[1]);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (output.find("listening on") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (output.find("listening on") == std::string::npos) {
        whyNot = "the account service did not start on port " BF_BENCH_SERVICE_PORT;
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    return pid;
}

// A Secret Service of the benchmark's own, unlocked, on its session bus.
pid_t startKeyring(const ChildProcess::Environment &env)
{
    const std::string daemon = ChildProcess::findProgram("gnome-keyring-daemon");
    if (daemon.empty())
        return -1;
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = ChildProcess::spawn({daemon, "--foreground", "--unlock", "--components=secrets"}, env,
                                          {}, -1, fds[0]);
    close(fds[0]);
    const std::string password = "brightfern-bench";
    (void)!write(fds[1], password.data(), password.size());
    close(fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return pid;
}

class Typist {
public:
    explicit Typist(xcb_connection_t *c, xcb_window_t root)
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

    void click(int x, int y)
    {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
        xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

    bool key(xcb_keysym_t sym)
    {
        for (size_t i = 0; per_ && i < syms_.size(); i += per_) {
            if (syms_[i] == sym) {
                const auto code = uint8_t(min_ + i / per_);
                xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_test_fake_input(c_, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
                xcb_flush(c_);
                return true;
            }
        }
        return false;
    }

    bool type(const std::string &text)
    {
        for (char ch : text) {
            if (!key(xcb_keysym_t(ch)))
                return false;
        }
        return true;
    }

private:
    xcb_connection_t *c_;
    xcb_window_t root_;
    uint8_t min_ = 0;
    uint8_t per_ = 0;
    std::vector<xcb_keysym_t> syms_;
};

bool windowSize(xcb_connection_t *c, xcb_window_t w, int &x, int &y, int &width, int &height,
                xcb_window_t root)
{
    auto *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    auto *place = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    const bool ok = geometry && place;
    if (ok) {
        width = geometry->width;
        height = geometry->height;
        x = place->dst_x;
        y = place->dst_y;
    }
    std::free(geometry);
    std::free(place);
    return ok;
}

}  // namespace

HomeMemory measureHomeMemory(FrameWatcher &watcher, const ChildProcess::Environment &baseEnv,
                             const std::string &runtimeDir)
{
    HomeMemory result;
    const std::string host = BF_BENCH_SERVICE_HOST;
    if ((host != "127.0.0.1" && host != "localhost") || std::string(BF_BENCH_SERVICE_PORT).empty() ||
        std::string(BF_BENCH_EXTRA_CA_FILE).empty()) {
        result.whyNot =
            "this build does not talk to the substitute account service; build one that does: "
            "cmake --preset default -B build/bench -DBF_ACCOUNT_SERVICE_HOST=127.0.0.1 "
            "-DBF_ACCOUNT_SERVICE_PORT=8443 -DBF_EXTRA_CA_FILE=$PWD/build/bench/account-service/ca.pem";
        return result;
    }
    const xcb_query_extension_reply_t *xtest = xcb_get_extension_data(watcher.connection(), &xcb_test_id);
    if (!xtest || !xtest->present) {
        result.whyNot = "the X server has no XTEST extension to type with";
        return result;
    }
    ChildProcess::Environment env = baseEnv;
    env["HOME"] = runtimeDir + "/home";
    env["XDG_DATA_HOME"] = runtimeDir + "/data";
    std::filesystem::create_directories(runtimeDir + "/home");
    std::filesystem::create_directories(runtimeDir + "/data");
    const std::string dataFile = runtimeDir + "/servers.json";
    if (!writeData(dataFile)) {
        result.whyNot = "cannot write " + dataFile;
        return result;
    }
    Child service{startService(dataFile, result.whyNot)};
    if (service.pid <= 0)
        return result;
    Child keyring{startKeyring(env)};
    if (keyring.pid <= 0) {
        result.whyNot = "gnome-keyring-daemon is not installed (the sign-in saves the password there)";
        return result;
    }

    std::string error;
    Child program{watcher.startAndWaitForWindow({BF_BENCH_PROGRAM}, env, error)};
    if (program.pid <= 0) {
        result.whyNot = error;
        return result;
    }
    watcher.pump(1000);
    xcb_connection_t *c = watcher.connection();
    const xcb_window_t window = watcher.mainWindow();
    int x = 0, y = 0, width = 0, height = 0;
    if (!window || !windowSize(c, window, x, y, width, height, watcher.root())) {
        result.whyNot = "the program's window is gone";
        return result;
    }
    Typist typist(c, watcher.root());
    typist.click(x + kFieldX, y + kUsernameY);
    watcher.pump(100);
    bool typed = typist.type(kUser);
    typist.click(x + kFieldX, y + kPasswordY);
    watcher.pump(100);
    typed = typed && typist.type(kPassword) && typist.key(0xff0d);  // Return
    if (!typed) {
        result.whyNot = "the keyboard map has no keys for the user name";
        return result;
    }
    // The home screen asks for 800x600; its list comes once the servers are in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline &&
           !(windowSize(c, window, x, y, width, height, watcher.root()) && width == 800 && height == 600))
        watcher.pump(50);
    if (width != 800 || height != 600) {
        result.whyNot = "the program did not reach the home screen";
        return result;
    }
    watcher.pump(2000);
    result.programMiB = statusMiB(program.pid, "VmHWM");
    result.programAnonMiB = statusMiB(program.pid, "RssAnon");
    result.programFileMiB = statusMiB(program.pid, "RssFile");
    const std::map<std::string, double> programMappings = residentByMapping(program.pid);

    Child bare{watcher.startAndWaitForWindow({BF_BENCH_BARE_WINDOW}, env, error)};
    if (bare.pid <= 0) {
        result.whyNot = error;
        return result;
    }
    watcher.pump(1000);
    result.bareMiB = statusMiB(bare.pid, "VmHWM");
    result.bareAnonMiB = statusMiB(bare.pid, "RssAnon");
    result.bareFileMiB = statusMiB(bare.pid, "RssFile");
    result.largestDifferences = largestDifferences(programMappings, residentByMapping(bare.pid), 12);
    result.ok = result.programMiB > 0 && result.bareMiB > 0;
    if (!result.ok)
        result.whyNot = "no VmHWM in /proc";
    return result;
}
