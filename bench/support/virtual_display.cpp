/*
 * Starts a private Xvfb server that chooses a free display itself, reads the chosen display number
 * back through a pipe, and stops the server when the object is destroyed.
 */
#include "virtual_display.h"

#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

VirtualDisplay::~VirtualDisplay()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaping the child after SIGTERM leaves no zombie process behind.
        waitpid(pid_, nullptr, 0);
    }
}

bool VirtualDisplay::start(std::string &whyNot)
{
    const std::string xvfb = ChildProcess::findProgram("Xvfb");
    if (xvfb.empty()) {
        whyNot = "Xvfb is not installed (Debian package xvfb)";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        whyNot = "no pipe for Xvfb";
        return false;
    }
    // Xvfb writes the display number it found free to this descriptor.
    const std::string fd = std::to_string(fds[1]);
    pid_ = ChildProcess::spawn(
        {xvfb, "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {},
        {fds[1]});
    // The parent drops its copy of the write end so that read sees end-of-file if Xvfb exits
    // without writing.
    close(fds[1]);
    if (pid_ <= 0) {
        close(fds[0]);
        whyNot = "Xvfb did not start";
        return false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // The 100 ms poll lets the ten-second deadline be checked between bytes.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        // Reads one byte at a time up to the newline; for example, "99\n" gives the name ":99".
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        whyNot = "Xvfb gave no display number";
        return false;
    }
    name_ = ":" + number;
    return true;
}
