#pragma once
// A private D-Bus session bus for the programs the benchmarks start,
// as a desktop session has one: without it, the first use of the session bus
// would start one on its own (D-Bus autolaunch), which no user's session pays.

#include <string>
#include <sys/types.h>

class SessionBus {
public:
    SessionBus() = default;
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;
    ~SessionBus();

    // Starts dbus-daemon; false when there is none or it does not answer.
    bool start();
    // The value for DBUS_SESSION_BUS_ADDRESS, valid after a successful start.
    const std::string &address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};
