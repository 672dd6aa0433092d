#pragma once
// A private X server (Xvfb) on a free display, for the benchmarks: started
// by start(), ended with the object.

#include <string>
#include <sys/types.h>

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;
    ~VirtualDisplay();

    // Starts Xvfb with one 1280x800 screen; on failure gives false and the reason.
    bool start(std::string &whyNot);
    // ":N", valid after a successful start.
    const std::string &name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};
