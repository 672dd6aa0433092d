#pragma once
// Starting the programs that the benchmarks measure: fork and exec
// with a changed environment, output sent away unless asked for.

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
    // Environment changes: a value sets the variable, an empty optional-like
    // marker (kUnset) removes it.
    using Environment = std::map<std::string, std::string>;
    static constexpr const char *kUnset = "\x01unset";

    // The full path of a program found in PATH, or empty.
    static std::string findProgram(const std::string &name);
    // Starts argv[0] with the changes to this process's environment. The
    // descriptors in keep stay open in the child; stdoutFd and stdinFd, when
    // not -1, become the child's standard output and input. Gives the pid, or -1.
    static pid_t spawn(const std::vector<std::string> &argv, const Environment &changes,
                       const std::vector<int> &keep = {}, int stdoutFd = -1, int stdinFd = -1);
    // Sends `signal` to pid when it is a child's, waits for it to end and
    // sets pid to -1.
    static void end(pid_t &pid, int signal);
};
