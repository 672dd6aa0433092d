#include "messenger_hub.h"

#include "async/exception.h"
#include "async/main_thread.h"

#include <atomic>

class MessengerHub::End : public BinaryMessenger {
public:
    End(std::weak_ptr<MessengerHub> hub, Side side)
        : hub_(std::move(hub))
        , side_(side)
    {
    }

    void send(const std::string &channel, ByteBuffer message, BinaryReply reply) override
    {
        if (auto hub = hub_.lock())
            hub->send(side_, channel, std::move(message), std::move(reply));
    }

    void setMessageHandler(const std::string &channel, BinaryMessageHandler handler) override
    {
        if (auto hub = hub_.lock())
            hub->setHandler(side_, channel, std::move(handler));
    }

    const std::weak_ptr<MessengerHub> &hub() const { return hub_; }
    Side side() const { return side_; }

private:
    std::weak_ptr<MessengerHub> hub_;
    Side side_;
};

BinaryMessenger *MessengerHub::end(Side side)
{
    return ends_[side].get();
}

std::shared_ptr<MessengerHub> MessengerHub::create()
{
    std::shared_ptr<MessengerHub> hub(new MessengerHub);
    hub->ends_[Host] = std::make_unique<End>(hub, Host);
    hub->ends_[Application] = std::make_unique<End>(hub, Application);
    return hub;
}

bool MessengerHub::identify(BinaryMessenger *messenger, std::weak_ptr<MessengerHub> *hub, Side *side)
{
    auto *end = dynamic_cast<End *>(messenger);
    if (!end)
        return false;
    *hub = end->hub();
    *side = end->side();
    return true;
}

MessengerRef::MessengerRef(BinaryMessenger *messenger)
{
    if (!MessengerHub::identify(messenger, &hub_, &side_))
        foreign_ = messenger;
}

std::shared_ptr<BinaryMessenger> MessengerRef::lock() const
{
    if (foreign_)
        return std::shared_ptr<BinaryMessenger>(std::shared_ptr<void>(), foreign_);
    auto hub = hub_.lock();
    if (!hub)
        return nullptr;
    BinaryMessenger *end = hub->end(side_);
    return std::shared_ptr<BinaryMessenger>(std::move(hub), end);
}

void MessengerHub::shutDown()
{
    std::map<std::string, BinaryMessageHandler> dropped[2];
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        dropped[0].swap(handlers_[0]);
        dropped[1].swap(handlers_[1]);
    }
    // The handlers are destroyed here, outside the lock: they may hold anything.
}

void MessengerHub::send(Side from, const std::string &channel, ByteBuffer message, BinaryReply reply)
{
    const Side to = from == Host ? Application : Host;
    // Posted even on the main thread: a handler never runs inside its sender's call.
    postToMainThread(
        [hub = shared_from_this(), to, channel, message = std::move(message),
         reply = std::move(reply)]() mutable { hub->deliver(to, channel, message, std::move(reply)); });
}

void MessengerHub::setHandler(Side side, const std::string &channel, BinaryMessageHandler handler)
{
    BinaryMessageHandler previous;
    std::lock_guard lock(mutex_);
    if (shutDown_)
        return;
    auto it = handlers_[side].find(channel);
    if (it != handlers_[side].end())
        previous = std::move(it->second);  // destroyed after the lock is released
    if (handler)
        handlers_[side][channel] = std::move(handler);
    else if (it != handlers_[side].end())
        handlers_[side].erase(it);
}

namespace {

// The reply handed to a handler: callable from any thread, the first call
// counts and later ones are ignored, and the answer reaches the sender
// through the main event loop.
BinaryReply onceOnMainThread(BinaryReply reply)
{
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto target = std::make_shared<BinaryReply>(std::move(reply));
    return [answered, target](ByteBuffer bytes) {
        if (answered->exchange(true))
            return;
        if (!*target)
            return;
        postToMainThread([target, bytes = std::move(bytes)]() mutable { (*target)(std::move(bytes)); });
    };
}

}  // namespace

void MessengerHub::deliver(Side to, const std::string &channel, const ByteBuffer &message, BinaryReply reply)
{
    BinaryMessageHandler handler;
    {
        std::lock_guard lock(mutex_);
        auto it = handlers_[to].find(channel);
        if (it != handlers_[to].end())
            handler = it->second;  // a copy: the handler may replace itself
    }
    BinaryReply answer = onceOnMainThread(std::move(reply));
    if (!handler) {
        answer({});
        return;
    }
    try {
        handler(message, answer);
    } catch (...) {
        reportUnhandledError(std::current_exception());
        // A handler that failed before answering must not leave its caller waiting.
        answer({});
    }
}
