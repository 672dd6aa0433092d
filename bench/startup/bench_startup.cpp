// Start-up benchmark: the program's time from process start to its first
// finished sign-in frame, against a bare Qt Widgets window of the same size
// with a label, both under the same private X server, in paired runs. A frame
// is finished when the window shows what it settles on (found in a first,
// untimed run of each program); the watcher sees paints through the X Damage
// extension and stops each program at its first finished frame, so the
// program itself carries no measuring hook.
//
//   bench_startup [--runs N] [--program PATH] [--bare PATH]
//
// Then the peak memory at the home screen with 1,000 servers against the bare
// window's (a build against the substitute account service only), and the
// mappings that hold the most more. --program and --bare put other programs in
// the two places (two builds of the program, paired the same way) and skip the
// memory.
// Prints the medians and their ratio. Skips with the reason (exit status 0)
// where it cannot run: no Xvfb, no Damage extension.

#include "bench_report.h"
#include "frame_watcher.h"
#include "home_memory.h"
#include "session_bus.h"
#include "virtual_display.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A blinking text cursor in the finished frame is not a change of it.
constexpr size_t kCursorPixels = 64;

int skip(const std::string &reason)
{
    return skipBenchmark("bench_startup", reason);
}

struct Subject {
    const char *label;
    std::vector<std::string> argv;
    WindowImage finished;
    std::vector<double> mapped, firstFrame;
    std::vector<int> framesBefore;
};

}  // namespace

int main(int argc, char *argv[])
{
    int runs = 15;
    std::string programPath = BF_BENCH_PROGRAM, barePath = BF_BENCH_BARE_WINDOW;
    bool skipMemory = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
            programPath = argv[++i];
            skipMemory = true;
        } else if (std::strcmp(argv[i], "--bare") == 0 && i + 1 < argc) {
            barePath = argv[++i];
            skipMemory = true;
        }
    }
    for (const std::string &path : {programPath, barePath}) {
        if (!std::filesystem::exists(path))
            return skip(path + " is not built");
    }

    std::string whyNot;
    VirtualDisplay display;
    if (!display.start(whyNot))
        return skip(whyNot);
    FrameWatcher watcher;
    if (!watcher.connect(display.name(), whyNot))
        return skip(whyNot);

    // Both programs see the same environment: the private display, a session
    // bus of their own and fresh settings (no saved sign-in).
    SessionBus bus;
    const bool haveBus = bus.start();
    char runtimeTemplate[] = "/tmp/bench-startup.XXXXXX";
    const char *runtime = mkdtemp(runtimeTemplate);
    if (!runtime)
        return skip("no temporary folder");
    const std::string config = std::string(runtime) + "/config";
    std::filesystem::create_directories(config);
    const ChildProcess::Environment env{
        {"DISPLAY", display.name()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_RUNTIME_DIR", runtime},
        {"XDG_CONFIG_HOME", config},
        {"WAYLAND_DISPLAY", ChildProcess::kUnset},
        {"DBUS_SESSION_BUS_ADDRESS", haveBus ? bus.address() : std::string(ChildProcess::kUnset)},
    };

    Subject subjects[] = {{"bare Qt window", {barePath}, {}, {}, {}, {}},
                          {"brightfern", {programPath}, {}, {}, {}, {}}};
    for (Subject &s : subjects) {
        std::string error;
        s.finished = watcher.settledFrame(s.argv, env, error);
        if (s.finished.empty()) {
            std::fprintf(stderr, "bench_startup: %s\n", error.c_str());
            std::filesystem::remove_all(runtime);
            return 1;
        }
    }

    for (int run = 0; run < runs; ++run) {
        for (Subject &s : subjects) {
            const StartUpRun r = watcher.timeToFrame(s.argv, env, s.finished, kCursorPixels);
            if (!r.ok) {
                std::fprintf(stderr, "bench_startup: %s\n", r.error.c_str());
                std::filesystem::remove_all(runtime);
                return 1;
            }
            s.mapped.push_back(r.mappedMs);
            s.firstFrame.push_back(r.finishedMs);
            s.framesBefore.push_back(r.framesBefore);
        }
    }
    HomeMemory memory;
    if (skipMemory)
        memory.whyNot = "other programs given";
    else
        memory = measureHomeMemory(watcher, env, runtime);
    std::filesystem::remove_all(runtime);

    std::printf("Start-up under Xvfb, %d paired runs, medians (min - max):\n", runs);
    for (const Subject &s : subjects) {
        const auto [fmin, fmax] = std::minmax_element(s.firstFrame.begin(), s.firstFrame.end());
        const auto [bmin, bmax] = std::minmax_element(s.framesBefore.begin(), s.framesBefore.end());
        std::printf("  %-15s window mapped %6.1f ms, first finished frame %6.1f ms (%.1f - %.1f), "
                    "%d-%d frames painted before it, window %dx%d\n",
                    s.label, median(s.mapped), median(s.firstFrame), *fmin, *fmax, *bmin, *bmax,
                    s.finished.width, s.finished.height);
    }
    const double ratio = median(subjects[1].firstFrame) / median(subjects[0].firstFrame);
    std::printf("process start to the finished sign-in frame: %.2fx the bare window (%.1f vs %.1f ms; goal "
                "<= 1.3x)\n",
                ratio, median(subjects[1].firstFrame), median(subjects[0].firstFrame));
    if (memory.ok)
        std::printf("peak memory at the home screen with 1,000 servers: bare + %.1f MiB (%.1f vs %.1f MiB "
                    "VmHWM; goal <= bare + 15 MiB)\n",
                    memory.programMiB - memory.bareMiB, memory.programMiB, memory.bareMiB);
    if (memory.ok) {
        std::printf("  resident then: private %.1f vs %.1f MiB, mapped files %.1f vs %.1f MiB\n",
                    memory.programAnonMiB, memory.bareAnonMiB, memory.programFileMiB, memory.bareFileMiB);
        std::printf("  most above the bare window's (MiB):");
        for (const auto &[name, mib] : memory.largestDifferences)
            std::printf(" %s %.2f;", name.c_str(), mib);
        std::printf("\n");
    } else
        std::printf("peak memory at the home screen with 1,000 servers: skipped: %s\n",
                    memory.whyNot.c_str());
    return 0;
}
