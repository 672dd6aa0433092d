/*
 * Measures how much memory the program holds at its home screen and compares it with the bare
 * window, with both run under the same private HOME and XDG_DATA_HOME. The steps run in a fixed
 * order: check that the build and the X server allow a sign-in, start the account service with
 * kServers servers, then the keyring, then the program. The program is then signed in by typed
 * input, and its memory is read once its window reaches 800x600. The bare window is started last
 * and read the same way, and the two sets of mappings are compared. Any failed step sets whyNot
 * and returns with ok false, and the Child, service and keyring objects end their processes on the
 * way out.
 */
#include "home_memory.h"

#include "sign_in.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// How many servers the account service lists, so the home screen has this many entries to build.
constexpr int kServers = 1000;

// Owns a started process: its destructor kills it with SIGKILL and reaps it. Locals are destroyed
// in reverse order, so bare ends before program, and both end before the keyring and the account
// service.
struct Child {
    pid_t pid = -1;
    ~Child() { ChildProcess::end(pid, SIGKILL); }
};

// Resident memory by mapping name in MiB, from /proc/PID/smaps: a file's
// name without its folder, or the kernel's name ("[heap]"), or "[anon]".
std::map<std::string, double> residentByMapping(pid_t pid)
{
    // Keys are mapping names; each value is the sum over every mapping with that name, so all
    // segments of one library add up to a single entry.
    std::map<std::string, double> resident;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            // Rss is given in kB, so "Rss: 2048 kB" adds 2.0 MiB to the current mapping's name. An
            // Rss line seen before any header would be counted under the empty name.
            resident[name] += std::atof(line.c_str() + 4) / 1024.0;
            continue;
        }
        // A mapping's first line: "start-end perms offset dev inode [path]";
        // the other lines are "Field: value".
        const std::string range = line.substr(0, line.find(' '));
        // Field lines such as "Rss:" contain a colon and fail this test, so only header lines,
        // whose first word is "hex-hex", change the current name.
        if (range.find('-') == std::string::npos ||
            range.find_first_not_of("0123456789abcdef-") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string skip, path;
        // Skips the range, perms, offset, dev and inode fields, leaving the optional path.
        for (int i = 0; i < 5; ++i)
            fields >> skip;
        std::getline(fields >> std::ws, path);
        const size_t slash = path.rfind('/');
        // "/usr/lib/libc.so.6" gives "libc.so.6", "[heap]" has no slash and stays as it is, and a
        // header without a path gives "[anon]".
        name = path.empty() ? "[anon]" : slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return resident;
}

// For each of the program's names, subtracts the bare window's figure, or 0 when the bare window
// lacks the name; names only the bare window has are ignored. Example: 12 MiB against 4 MiB gives
// 8. Sorting puts the largest first, negative differences fall to the end, and the list is cut to
// count.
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

}  // namespace

HomeMemory measureHomeMemory(FrameWatcher &watcher, const ChildProcess::Environment &baseEnv,
                             const std::string &runtimeDir)
{
    HomeMemory result;
    if (!buildCanSignIn(result.whyNot))
        return result;
    if (!Typist::available(watcher.connection())) {
        result.whyNot = "the X server has no XTEST extension to type with";
        return result;
    }
    ChildProcess::Environment env = baseEnv;
    // Both children get these folders, so saved preferences and data stay under runtimeDir.
    env["HOME"] = runtimeDir + "/home";
    env["XDG_DATA_HOME"] = runtimeDir + "/data";
    std::filesystem::create_directories(runtimeDir + "/home");
    std::filesystem::create_directories(runtimeDir + "/data");
    BenchAccountService service;
    if (!service.start(kServers, runtimeDir, result.whyNot))
        return result;
    BenchKeyring keyring;
    if (!keyring.start(env, result.whyNot))
        return result;

    std::string error;
    // startAndWaitForWindow returns once some tracked window is mapped and painted, or -1 with
    // error set.
    Child program{watcher.startAndWaitForWindow({BF_BENCH_PROGRAM}, env, error)};
    if (program.pid <= 0) {
        result.whyNot = error;
        return result;
    }
    xcb_connection_t *c = watcher.connection();
    Typist typist(c, watcher.root());
    // Pauses 100 ms after each click so the field can take focus before the typing starts.
    const xcb_window_t window = fillSignInForm(watcher, typist, 100, result.whyNot);
    if (window == XCB_NONE)
        return result;
    if (!typist.key(0xff0d)) {  // Return
        result.whyNot = "the keyboard map has no Return key";
        return result;
    }
    // The home screen asks for 800x600; its list comes once the servers are in.
    WindowRect rect;
    // Polls the window's geometry while pumping events in 50 ms rounds for up to 15 s. The check
    // after the loop uses the last rect that was read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline &&
           !(windowRect(c, window, watcher.root(), rect) && rect.width == 800 && rect.height == 600))
        watcher.pump(50);
    if (rect.width != 800 || rect.height != 600) {
        result.whyNot = "the program did not reach the home screen";
        return result;
    }
    // Gives the list two more seconds to fill. VmHWM is a peak, so memory used during that time
    // and then freed still counts.
    watcher.pump(2000);
    result.programMiB = procStatusMiB(program.pid, "VmHWM");
    result.programAnonMiB = procStatusMiB(program.pid, "RssAnon");
    result.programFileMiB = procStatusMiB(program.pid, "RssFile");
    const std::map<std::string, double> programMappings = residentByMapping(program.pid);

    // The program keeps running while the bare window is measured.
    Child bare{watcher.startAndWaitForWindow({BF_BENCH_BARE_WINDOW}, env, error)};
    if (bare.pid <= 0) {
        result.whyNot = error;
        return result;
    }
    watcher.pump(1000);
    result.bareMiB = procStatusMiB(bare.pid, "VmHWM");
    result.bareAnonMiB = procStatusMiB(bare.pid, "RssAnon");
    result.bareFileMiB = procStatusMiB(bare.pid, "RssFile");
    result.largestDifferences = largestDifferences(programMappings, residentByMapping(bare.pid), 12);
    // procStatusMiB gives 0 when the field is missing, so a zero here means /proc had no VmHWM to
    // read.
    result.ok = result.programMiB > 0 && result.bareMiB > 0;
    if (!result.ok)
        result.whyNot = "no VmHWM in /proc";
    return result;
}
