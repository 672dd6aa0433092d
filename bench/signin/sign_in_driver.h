#pragma once
// Signs in to the built program as a user would, under a private X server: the
// substitute account service with a list of N servers, a Secret Service of the
// benchmark's own, the user name and password typed into the window through
// the X test extension, then Return. Times Return to the finished home screen
// with its list (seen through the X Damage extension) and the longest stall of
// the program's main thread meanwhile (StallMeter). The program carries no
// measuring hook.

#include "child_process.h"
#include "frame_watcher.h"
#include "sign_in.h"

#include <string>
#include <sys/types.h>

struct SignInRun {
    bool ok = false;
    std::string error;
    double returnToListMs = 0;  // Return pressed to the finished home screen shown
    double longestStallMs = 0;  // longest main-thread stall from Return to shortly after
    double stallRunningMs = 0;  // in that stall, the main thread's time on a CPU
    double stallQueuedMs = 0;   // and its time waiting for a CPU
    double residentMiB = 0;     // the program's resident memory half a second after (VmRSS)
    double peakMiB = 0;         // and its peak until then (VmHWM)
    WindowImage home;           // the finished home screen (when asked for)
};

class SignInDriver {
public:
    // `program`: the built program, or another build of it to compare with.
    SignInDriver(FrameWatcher &watcher, std::string display, ChildProcess::Environment env,
                 std::string program);

    // Starts the program, signs in and waits until its home screen settles;
    // gives that frame in `home`. Not timed.
    SignInRun settle();
    // Starts the program, signs in and times it to the frame `home`.
    SignInRun timed(const WindowImage &home);

private:
    SignInRun signIn(const WindowImage *home);

    FrameWatcher &watcher_;
    std::string display_;
    ChildProcess::Environment env_;
    std::string program_;
};
