#pragma once
// Reads the system's font configuration (fontconfig) on a thread of its own
// while the program starts, so that the sign-in screen's first text does not
// wait for it on the main thread.

#include <thread>

class FontConfigWarmUp {
public:
    FontConfigWarmUp();
    ~FontConfigWarmUp();
    FontConfigWarmUp(const FontConfigWarmUp &) = delete;
    FontConfigWarmUp &operator=(const FontConfigWarmUp &) = delete;

private:
    std::thread thread_;
};
