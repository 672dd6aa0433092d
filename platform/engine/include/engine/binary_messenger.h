#pragma once
// The channel between the host and the application code: named channels carrying
// encoded bytes. The engine owns two connected ends, one for each side.

#include "codec/standard_codec.h"

#include <functional>
#include <string>

// Takes the reply bytes; an empty reply means "no answer / not implemented".
// May be called from any thread, at most once; later calls are ignored.
using BinaryReply = std::function<void(ByteBuffer reply)>;
using BinaryMessageHandler = std::function<void(const ByteBuffer &message, BinaryReply reply)>;

class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    // Delivers the message to the other end's handler for the channel through the
    // main event loop, never inside this call. Callable from any thread. When the
    // other end has no handler, the reply is empty. The reply reaches `reply` on
    // the main thread through the event loop.
    virtual void send(const std::string &channel, ByteBuffer message, BinaryReply reply = {}) = 0;
    // One handler per channel; an empty handler clears it. Main thread.
    virtual void setMessageHandler(const std::string &channel, BinaryMessageHandler handler) = 0;
};
