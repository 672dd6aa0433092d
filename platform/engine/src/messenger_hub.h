#pragma once
// The two connected messenger ends of one engine.

#include "engine/binary_messenger.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class MessengerHub : public std::enable_shared_from_this<MessengerHub> {
public:
    enum Side { Host = 0, Application = 1 };

    static std::shared_ptr<MessengerHub> create();

    BinaryMessenger *end(Side side);

    // Drops every handler: nothing is delivered after the engine has gone.
    void shutDown();

    // Whether `messenger` is an end of some hub, and which.
    static bool identify(BinaryMessenger *messenger, std::weak_ptr<MessengerHub> *hub, Side *side);

private:
    class End;
    MessengerHub() = default;

    void send(Side from, const std::string &channel, ByteBuffer message, BinaryReply reply);
    void setHandler(Side side, const std::string &channel, BinaryMessageHandler handler);
    void deliver(Side to, const std::string &channel, const ByteBuffer &message, BinaryReply reply);

    std::unique_ptr<End> ends_[2];
    std::mutex mutex_;
    std::map<std::string, BinaryMessageHandler> handlers_[2];
    bool shutDown_ = false;
};

// A messenger held by something that may outlive its engine, such as an event
// sink kept by a worker thread: once the engine's messenger is gone, lock()
// gives nullptr instead of a dangling pointer. A messenger of another kind is
// trusted to live as long as its users.
class MessengerRef {
public:
    MessengerRef() = default;
    explicit MessengerRef(BinaryMessenger *messenger);
    // Keeps the messenger alive while the result is held.
    std::shared_ptr<BinaryMessenger> lock() const;

private:
    BinaryMessenger *foreign_ = nullptr;
    std::weak_ptr<MessengerHub> hub_;
    MessengerHub::Side side_ = MessengerHub::Host;
};
