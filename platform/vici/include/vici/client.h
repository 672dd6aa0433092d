#pragma once
// One connection to charon's VICI control socket (a UNIX socket). Commands are
// answered one at a time, in order; events the connection registered for
// arrive on the connection's own reader thread. Every call is thread-safe.

#include "vici/message.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ViciClient {
public:
    using EventHandler = std::function<void(const std::string &name, const ViciMessage &message)>;
    // The reason the connection ended; not called after close().
    using ClosedHandler = std::function<void(const std::string &reason)>;

    ViciClient();
    ~ViciClient();
    ViciClient(const ViciClient &) = delete;
    ViciClient &operator=(const ViciClient &) = delete;

    // Both are called on the reader thread and must not wait for a command
    // on this same connection. Set them before connect().
    void setEventHandler(EventHandler handler);
    void setClosedHandler(ClosedHandler handler);

    // Throws ViciError, naming the path and the system's reason, when the
    // socket cannot be reached.
    void connect(const std::string &socketPath);

    // Sends a command and waits for its response. Throws ViciError when
    // charon does not know the command, the connection is or goes down, the
    // answer is malformed, or the time-out passes (the connection is then
    // closed, as a late answer could not be told apart).
    ViciMessage call(const std::string &command, const ViciMessage &arguments = {},
                     std::optional<std::chrono::milliseconds> timeout = defaultTimeout);

    // Throws ViciError when charon does not know the event.
    void registerEvent(const std::string &event);
    void unregisterEvent(const std::string &event);

    // Ends the connection and wakes every waiting call; idempotent.
    void close();
    bool isConnected() const;

    static constexpr std::chrono::milliseconds defaultTimeout{10000};

private:
    struct Pending;

    ViciMessage exchange(int requestType, const std::string &name, const ViciMessage &message,
                         std::optional<std::chrono::milliseconds> timeout);
    void readLoop();
    void fail(const std::string &reason);
    void writeAll(std::string &segment);

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::mutex callMutex_;  // one command at a time on the wire
    int fd_ = -1;
    bool connected_ = false;
    bool closedByUs_ = false;
    std::string failure_;
    Pending *pending_ = nullptr;
    EventHandler eventHandler_;
    ClosedHandler closedHandler_;
    std::thread reader_;
};
