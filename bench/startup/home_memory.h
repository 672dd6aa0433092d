#pragma once
// Peak memory of the program at the home screen with 1,000 servers, against
// the bare window's: the program signs in to the substitute account service
// as a user would (typed into its window through the X test extension), with
// a Secret Service of its own (gnome-keyring) on the benchmark's session bus.

#include "child_process.h"
#include "frame_watcher.h"

#include <string>
#include <utility>
#include <vector>

struct HomeMemory {
    bool ok = false;
    std::string whyNot;
    double programMiB = 0;  // peak resident memory (VmHWM) at the home screen
    double bareMiB = 0;     // the bare window's, at its first frame
    // Where the resident memory is at that moment: private (heap and the
    // like) and mapped files (libraries, fonts, resources).
    double programAnonMiB = 0, programFileMiB = 0;
    double bareAnonMiB = 0, bareFileMiB = 0;
    // The mappings (a library's or font's file name, "[heap]", "[anon]"...)
    // that hold the most more than the bare window's, in MiB, largest first.
    std::vector<std::pair<std::string, double>> largestDifferences;
};

// `env` is the environment both programs run in (display, bus, folders).
HomeMemory measureHomeMemory(FrameWatcher &watcher, const ChildProcess::Environment &env,
                             const std::string &runtimeDir);
