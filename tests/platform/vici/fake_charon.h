#pragma once
// A stand-in for charon's VICI socket in tests: every connection gets its own
// thread; commands are answered by a handler the test sets (which may block,
// as charon's initiate does), every request is recorded, and events go to the
// connections that registered for them.

#include "vici/message.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct FakeAnswer {
    enum class Kind { Message, Unknown, Raw, HangUp };
    Kind kind = Kind::Message;
    ViciMessage message;
    std::string raw;  // Kind::Raw: bytes written as they are, length prefix included

    static FakeAnswer success() { return {Kind::Message, ViciMessage().add("success", "yes"), {}}; }
    static FakeAnswer failure(std::string errmsg)
    {
        return {Kind::Message, ViciMessage().add("success", "no").add("errmsg", std::move(errmsg)), {}};
    }
    static FakeAnswer of(ViciMessage message) { return {Kind::Message, std::move(message), {}}; }
    static FakeAnswer unknown() { return {Kind::Unknown, {}, {}}; }
    static FakeAnswer rawBytes(std::string bytes) { return {Kind::Raw, {}, std::move(bytes)}; }
    static FakeAnswer hangUp() { return {Kind::HangUp, {}, {}}; }
};

struct FakeRequest {
    int connection;  // which connection sent it, counted from 1
    std::string command;
    ViciMessage arguments;
};

class FakeCharon {
public:
    using CommandHandler = std::function<FakeAnswer(const FakeRequest &request)>;

    // Listens on socketPath at once; the default handler answers success=yes.
    explicit FakeCharon(std::string socketPath);
    ~FakeCharon();

    const std::string &path() const { return path_; }
    void setCommandHandler(CommandHandler handler);
    void setKnownEvents(std::set<std::string> events);

    // Sends the event to every connection registered for it; gives how many.
    int emitEvent(const std::string &name, const ViciMessage &message);
    // Writes bytes to every open connection (for hostile input).
    void sendRawToAll(const std::string &bytes);
    // Closes every connection, as a charon that stops would.
    void dropConnections();

    std::vector<FakeRequest> requests() const;
    std::vector<std::string> commands() const;
    bool waitForCommand(const std::string &command, int count = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool waitForRegistrations(const std::string &event, int count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    int connectionCount() const;

private:
    struct Connection;

    void acceptLoop();
    void serve(const std::shared_ptr<Connection> &connection);

    std::string path_;
    int listenFd_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    CommandHandler handler_;
    std::set<std::string> knownEvents_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<FakeRequest> requests_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
    std::thread acceptor_;
};
