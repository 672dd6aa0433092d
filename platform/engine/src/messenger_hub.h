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

// Runs `task` on the main thread through its event loop, never inside this call.
// False when there is no application object to post to.
bool postToMainThread(std::function<void()> task);
