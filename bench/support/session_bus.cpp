/*
 * Starts a private dbus-daemon and reads its address from a pipe: the write end is kept open in
 * the daemon and named in --print-address. The address is read one byte at a time until a newline,
 * end of file or 5 s. An empty address means failure. The destructor ends the daemon with SIGTERM
 * and reaps it.
 */
#include "session_bus.h"

#include "child_process.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

SessionBus::~SessionBus()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

bool SessionBus::start()
{
    const std::string daemon = ChildProcess::findProgram("dbus-daemon");
    if (daemon.empty())
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_ = ChildProcess::spawn({daemon, "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
                               {}, {fds[1]});
    // Closing the parent's copy of the write end lets read see end of file if the daemon exits
    // without printing.
    close(fds[1]);
    std::string address;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(fds[0], &c, 1) <= 0 || c == '\n')
            break;
        address += c;
    }
    close(fds[0]);
    address_ = address;
    return !address_.empty();
}
