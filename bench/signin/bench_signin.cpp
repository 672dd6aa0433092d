// Sign-in benchmark: the built program signs in to the substitute account
// service with 1,000 and with 100,000 servers, typed into its window under a
// private X server. For each run: Return pressed to the home screen shown
// with its list (seen through the X Damage extension), and the longest stall
// of the program's main thread from Return until shortly after (the answer
// time of _NET_WM_PING, sent about every millisecond). Nothing is measured
// inside the program.
//
//   bench_signin [--runs N] [--program PATH] [Google Benchmark flags]
//
// --program times another build of the program (built against the same
// service settings), for a figure from before a change.
//
// Prints the medians against the goals. Skips with the reason (exit status 0)
// where it cannot run: a build that does not talk to the substitute service,
// no Xvfb, no Damage or XTEST extension, no gnome-keyring.

#include "bench_report.h"
#include "frame_watcher.h"
#include "session_bus.h"
#include "sign_in.h"
#include "sign_in_driver.h"
#include "virtual_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

// One entry per timed run, pushed together after the run succeeds, so index i of every vector
// belongs to the same sign-in; a failed run adds to none of them.
struct Figures {
    std::vector<double> returnToList;
    std::vector<double> longestStall;
    std::vector<double> stallRunning;
    std::vector<double> stallQueued;
    std::vector<double> resident;
    std::vector<double> peak;
};

// Built once in main and read by every signIn call through `bed`, so both server counts run under
// the same X server, watcher, session bus and keyring; `program` starts as the built program and
// main overwrites it with --program.
struct Bed {
    VirtualDisplay display;
    FrameWatcher watcher;
    SessionBus bus;
    BenchKeyring keyring;
    std::string runtime;
    ChildProcess::Environment env;
    std::string program = BF_BENCH_PROGRAM;
};

// Points at main's stack object `setup`, which outlives RunSpecifiedBenchmarks, so it is set
// whenever signIn runs.
Bed *bed = nullptr;
// Keyed by server count; std::map makes printFigures walk 1,000 before 100,000. Samples from every
// call of signIn for the same count land in one entry.
std::map<int, Figures> figures;

// 0 for an empty vector, so an unfilled list is never dereferenced at end().
double largest(const std::vector<double> &values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

int skip(const std::string &reason)
{
    return skipBenchmark("bench_signin", reason);
}

// Starts the substitute service with the registered number of servers, then one untimed settle run
// captures the finished home screen image, and each benchmark iteration is a fresh sign-in timed
// until that image shows again.
void signIn(benchmark::State &state)
{
    // The Arg given at registration in main, 1000 or 100000.
    const int servers = int(state.range(0));
    std::string whyNot;
    BenchAccountService service;
    if (!service.start(servers, bed->runtime, whyNot))
        return state.SkipWithError(whyNot.c_str());
    SignInDriver driver(bed->watcher, bed->display.name(), bed->env, bed->program);
    // The finished home screen, found in a first run that is not timed.
    const SignInRun settled = driver.settle();
    if (!settled.ok)
        return state.SkipWithError(settled.error.c_str());

    // Taken only after the service and the settle run succeeded, so a count skipped before this
    // point leaves no entry in `figures`.
    Figures &f = figures[servers];
    for (auto _ : state) {
        const SignInRun run = driver.timed(settled.home);
        // Samples of the runs before the failure stay in `f`; breaking stops any further sign-ins
        // for this count.
        if (!run.ok) {
            state.SkipWithError(run.error.c_str());
            break;
        }
        // Manual time is in seconds: a run of 300 ms Return-to-list reports 0.3.
        state.SetIterationTime(run.returnToListMs / 1000.0);
        f.returnToList.push_back(run.returnToListMs);
        f.longestStall.push_back(run.longestStallMs);
        f.stallRunning.push_back(run.stallRunningMs);
        f.stallQueued.push_back(run.stallQueuedMs);
        f.resident.push_back(run.residentMiB);
        f.peak.push_back(run.peakMiB);
    }
    // Medians over everything in `f`, which includes samples from earlier calls for the same
    // count.
    state.counters["list_median_ms"] = median(f.returnToList);
    state.counters["stall_median_ms"] = median(f.longestStall);
    state.counters["stall_max_ms"] = largest(f.longestStall);
    state.counters["stall_running_median_ms"] = median(f.stallRunning);
}

// `runs` is the requested count, printed as given; the vectors can hold fewer samples when a run
// failed.
void printFigures(int runs)
{
    if (figures.empty())
        return;
    std::printf("\nSign-in under Xvfb, %d runs for each list, medians (min - max):\n", runs);
    for (const auto &[servers, f] : figures) {
        // A count whose first timed run failed has empty vectors, and minmax_element on them would
        // give iterators that cannot be dereferenced.
        if (f.returnToList.empty())
            continue;
        const auto [lmin, lmax] = std::minmax_element(f.returnToList.begin(), f.returnToList.end());
        // longestStall is filled in step with returnToList, so it is non-empty here as well.
        const auto [smin, smax] = std::minmax_element(f.longestStall.begin(), f.longestStall.end());
        std::printf("  %6d servers: Return to the list shown %6.1f ms (%.1f - %.1f), "
                    "longest main-thread stall %6.1f ms (%.1f - %.1f)\n",
                    servers, median(f.returnToList), *lmin, *lmax, median(f.longestStall), *smin, *smax);
        std::printf("                  in that stall the main thread ran on a CPU %.1f ms and waited for one "
                    "%.1f ms (medians); the rest of it, the thread was blocked or idle\n",
                    median(f.stallRunning), median(f.stallQueued));
        std::printf("                  memory half a second after: resident %.1f MiB, peak %.1f MiB\n",
                    median(f.resident), median(f.peak));
    }
    // find rather than operator[], so a count that never ran adds no entry while printing.
    const auto big = figures.find(100000);
    const auto small = figures.find(1000);
    if (big != figures.end() && !big->second.returnToList.empty())
        std::printf(
            "Return pressed to the list shown, 100,000 servers: %.0f ms (goal <= 300 ms; was 850 ms)\n",
            median(big->second.returnToList));
    if (big != figures.end() && !big->second.longestStall.empty())
        std::printf(
            "longest main-thread stall during that sign-in, 100,000 servers: %.0f ms, at most %.0f ms "
            "(goal <= 16 ms; was 300-470 ms)\n",
            median(big->second.longestStall), largest(big->second.longestStall));
    if (big != figures.end() && !big->second.stallRunning.empty())
        std::printf("  in it the main thread ran on a CPU: %.0f ms, waited for a CPU: %.0f ms (medians)\n",
                    median(big->second.stallRunning), median(big->second.stallQueued));
    if (small != figures.end() && !small->second.longestStall.empty())
        std::printf("longest main-thread stall during that sign-in, 1,000 servers: %.0f ms, at most %.0f ms "
                    "(goal <= 16 ms; was 116 ms)\n",
                    median(small->second.longestStall), largest(small->second.longestStall));
    if (small != figures.end() && !small->second.stallRunning.empty())
        std::printf("  in it the main thread ran on a CPU: %.0f ms, waited for a CPU: %.0f ms (medians)\n",
                    median(small->second.stallRunning), median(small->second.stallQueued));
}

}  // namespace

int main(int argc, char *argv[])
{
    int runs = 5;
    std::string program = BF_BENCH_PROGRAM;
    // Slot 0 keeps the program name for Google Benchmark; only flags this loop does not take are
    // passed on.
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        // A flag counts only when a value follows it; otherwise it goes to Google Benchmark. atoi
        // gives 0 for text and the max clamps to 1, so "--runs x" or "--runs -3" gives one run.
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc)
            program = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    std::string whyNot;
    // Checked before any display or process is started, so a build that cannot sign in skips at
    // once.
    if (!buildCanSignIn(whyNot))
        return skip(whyNot);
    for (const std::string &path : {program, accountServiceProgram()}) {
        if (!std::filesystem::exists(path))
            return skip(path + " is not built");
    }
    // Lives until main returns, after RunSpecifiedBenchmarks, which keeps `bed` valid through
    // every signIn call.
    Bed setup;
    bed = &setup;
    setup.program = program;
    if (!setup.display.start(whyNot))
        return skip(whyNot);
    if (!setup.watcher.connect(setup.display.name(), whyNot))
        return skip(whyNot);
    if (!Typist::available(setup.watcher.connection()))
        return skip("the X server has no XTEST extension to type with");
    if (!setup.bus.start())
        return skip("dbus-daemon is not installed or did not start (the keyring needs a session bus)");

    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char runtimeTemplate[] = "/tmp/bench-signin.XXXXXX";
    const char *runtime = mkdtemp(runtimeTemplate);
    if (!runtime)
        return skip("no temporary folder");
    setup.runtime = runtime;
    // The folders HOME, XDG_DATA_HOME and XDG_CONFIG_HOME point into; signIn empties the config
    // one before each run.
    for (const char *folder : {"/home", "/data", "/config"})
        std::filesystem::create_directories(setup.runtime + folder);
    // Every child started by the driver and keyring gets this environment: WAYLAND_DISPLAY unset
    // with the xcb platform keeps Qt on the private X server, and the bus address leads to this
    // run's own session bus.
    setup.env = {
        {"DISPLAY", setup.display.name()},          {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_RUNTIME_DIR", setup.runtime},         {"XDG_CONFIG_HOME", setup.runtime + "/config"},
        {"XDG_DATA_HOME", setup.runtime + "/data"}, {"HOME", setup.runtime + "/home"},
        {"WAYLAND_DISPLAY", ChildProcess::kUnset},  {"DBUS_SESSION_BUS_ADDRESS", setup.bus.address()},
    };
    // Only this skip and the normal end remove the folder; every earlier skip happens before
    // mkdtemp.
    if (!setup.keyring.start(setup.env, whyNot)) {
        std::filesystem::remove_all(setup.runtime);
        return skip(whyNot);
    }

    // Registered 1,000 first; Iterations fixes the timed runs per count, and UseManualTime makes
    // the reported time the one set by SetIterationTime.
    for (int servers : {1000, 100000})
        benchmark::RegisterBenchmark("signIn", signIn)
            ->Arg(servers)
            ->Iterations(runs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed after Google Benchmark's own table, from the samples collected in `figures`.
    printFigures(runs);
    std::filesystem::remove_all(setup.runtime);
    return 0;
}
