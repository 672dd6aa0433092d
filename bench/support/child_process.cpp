/*
 * Starts benchmark programs with fork and execve. findProgram resolves a name through PATH, since
 * spawn runs argv[0] as a path without searching. spawn builds the environment and argument
 * arrays, forks, sends stdio to /dev/null unless descriptors are given, and closes the rest. end
 * signals and reaps a child.
 */
#include "child_process.h"

#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

std::string ChildProcess::findProgram(const std::string &name)
{
    const char *path = std::getenv("PATH");
    // Falls back to "/usr/bin:/bin" when PATH is unset. An empty entry, as in "a::b", means the
    // current folder.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir =
            dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

pid_t ChildProcess::spawn(const std::vector<std::string> &argv, const Environment &changes,
                          const std::vector<int> &keep, int stdoutFd, int stdinFd)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        // Drops every inherited variable that changes names, whether it is to be set again or
        // removed.
        if (!changes.count(key))
            env.push_back(entry);
    }
    for (const auto &[key, value] : changes) {
        // kUnset marks a variable as removed, so it is left out entirely.
        if (value != kUnset)
            env.push_back(key + "=" + value);
    }
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char *> argp;
    for (std::string &a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    const pid_t pid = fork();
    // Returns the child's pid to the parent, or -1 if fork failed.
    if (pid != 0)
        return pid;
    const int null = open("/dev/null", O_RDWR);
    dup2(stdinFd >= 0 ? stdinFd : null, STDIN_FILENO);
    dup2(stdoutFd >= 0 ? stdoutFd : null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    const int maxFd = int(sysconf(_SC_OPEN_MAX));
    // Closes every descriptor from 3 up, stopping before sysconf's limit or 4096, except those
    // listed in keep, so the child inherits only its stdio and kept pipes.
    for (int fd = 3; fd < maxFd && fd < 4096; ++fd) {
        bool kept = false;
        for (int k : keep)
            kept = kept || k == fd;
        if (!kept)
            close(fd);
    }
    execve(argp[0], argp.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
}

void ChildProcess::end(pid_t &pid, int signal)
{
    if (pid > 0) {
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
    }
    // pid is set to -1 even when no signal was sent, so a second call does nothing.
    pid = -1;
}
