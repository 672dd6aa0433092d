#pragma once
// How the program runs and ends. Exit from the close prompt and a termination
// signal both end the main loop; a stop of the tunnel that either asked for is
// then seen through, so that charon has taken the tunnel down before the
// process goes. A tunnel that nobody stopped stays up, as the system's does
// when an app quits.

#include <chrono>

inline constexpr std::chrono::milliseconds tunnelStopPatience = std::chrono::seconds(5);

// While a stop of the tunnel is on its way, runs the event loop until the
// tunnel has reported its end, at most `patience`. Main thread, with a Qt
// application and no loop running.
void finishTunnelStop(std::chrono::milliseconds patience = tunnelStopPatience);

// The program from its Qt application on: the termination signals,
// NSApplicationMain, then finishTunnelStop. Gives the exit status.
int runProgram(int argc, char *argv[]);
