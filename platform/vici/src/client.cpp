/*
 * Implements the VICI connection. connect opens a UNIX stream socket, checks the peer's user id
 * and starts a reader thread, while call, registerEvent and unregisterEvent all go through
 * exchange. exchange holds callMutex_ so only one request is on the wire. It publishes a stack
 * Pending under mutex_, writes the segment, and waits on answered_ until the reader fills the
 * Pending or the connection drops. readLoop decodes each segment, passes events to the handler and
 * matches answers to the pending request; a read error, malformed packet or unexpected answer goes
 * to fail, which records the reason, shuts the socket down and wakes waiters.
 */
#include "vici/client.h"

#include "vici/wire.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The answer slot of the request in flight: accepted and refused are the only packet types that
// may answer it, and the reader sets done under mutex_.
struct ViciClient::Pending {
    ViciPacketType accepted;
    ViciPacketType refused;
    bool done = false;
    ViciPacket answer;
};

namespace {

std::string systemError(int error)
{
    // strerror shares one buffer between threads; this does not.
    return std::generic_category().message(error);
}

// The name charon gives a command or an event, for messages that quote it.
std::string quoted(const std::string &name)
{
    return "\"" + name + "\"";
}

}  // namespace

ViciClient::ViciClient() = default;

// close() shuts the socket down so the reader's recv returns and the thread can be joined. The
// descriptor itself is closed only after the join, so the reader never reads from a reused fd.
ViciClient::~ViciClient()
{
    close();
    if (reader_.joinable())
        reader_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void ViciClient::setEventHandler(EventHandler handler)
{
    eventHandler_ = std::move(handler);
}

void ViciClient::setClosedHandler(ClosedHandler handler)
{
    closedHandler_ = std::move(handler);
}

void ViciClient::connect(const std::string &socketPath)
{
    if (fd_ >= 0)
        throw ViciError("VICI client is already connected");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size must leave room in sun_path for the terminating zero that the zeroed address
    // supplies, and an embedded zero would cut the path short.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path) ||
        socketPath.find('\0') != std::string::npos)
        throw ViciError("cannot connect to " + socketPath + ": not a usable socket path");
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ViciError("cannot connect to " + socketPath + ": " + systemError(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        const int error = errno;
        ::close(fd);
        throw ViciError("cannot connect to " + socketPath + ": " + systemError(error));
    }
    // Only charon (root) or our own test peer may answer: a socket another
    // user planted there must not learn the password.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != 0 && peer.uid != ::geteuid())) {
        ::close(fd);
        throw ViciError("cannot connect to " + socketPath + ": the socket belongs to another user");
    }

    std::lock_guard lock(mutex_);
    if (closedByUs_) {
        // close() came first, from another thread: stay closed.
        ::close(fd);
        throw ViciError("connection to charon closed");
    }
    fd_ = fd;
    connected_ = true;
    reader_ = std::thread([this] { readLoop(); });
}

ViciMessage ViciClient::call(const std::string &command, const ViciMessage &arguments,
                             std::optional<std::chrono::milliseconds> timeout)
{
    return exchange(static_cast<int>(ViciPacketType::CommandRequest), command, arguments, timeout);
}

void ViciClient::registerEvent(const std::string &event)
{
    exchange(static_cast<int>(ViciPacketType::EventRegister), event, {}, defaultTimeout);
}

void ViciClient::unregisterEvent(const std::string &event)
{
    exchange(static_cast<int>(ViciPacketType::EventUnregister), event, {}, defaultTimeout);
}

ViciMessage ViciClient::exchange(int requestType, const std::string &name, const ViciMessage &message,
                                 std::optional<std::chrono::milliseconds> timeout)
{
    const auto type = static_cast<ViciPacketType>(requestType);
    const bool isCommand = type == ViciPacketType::CommandRequest;
    // A command is answered by a response or an unknown-command packet, and an event
    // (un)registration by a confirm or an unknown-event packet.
    Pending pending{isCommand ? ViciPacketType::CommandResponse : ViciPacketType::EventConfirm,
                    isCommand ? ViciPacketType::CommandUnknown : ViciPacketType::EventUnknown};

    // The segment may carry a secret such as a password, so every path below wipes it once it is
    // no longer needed.
    std::string segment = ViciWire::encodeSegment(ViciPacket{type, name, message});

    std::lock_guard callLock(callMutex_);
    {
        std::lock_guard lock(mutex_);
        // failure_ keeps the reason the connection ended, so a later call reports why instead of
        // only that the link is down.
        if (!connected_) {
            wipeBytes(segment);
            throw ViciError(failure_.empty() ? "not connected to charon" : failure_);
        }
        // pending_ points at this stack object only while the call is inside; every exit below
        // resets it under mutex_ before Pending goes out of scope.
        pending_ = &pending;
    }
    try {
        writeAll(segment);
    } catch (...) {
        wipeBytes(segment);
        std::lock_guard lock(mutex_);
        pending_ = nullptr;
        throw;
    }
    wipeBytes(segment);

    std::unique_lock lock(mutex_);
    // Wakes on an answer or on the connection ending; without a timeout the wait has no bound.
    const auto finished = [&] { return pending.done || !connected_; };
    bool inTime = true;
    if (timeout)
        inTime = answered_.wait_for(lock, *timeout, finished);
    else
        answered_.wait(lock, finished);
    pending_ = nullptr;
    if (pending.done) {
        if (pending.answer.type == pending.refused)
            throw ViciError("charon does not know the " + std::string(isCommand ? "command " : "event ") +
                            quoted(name));
        return std::move(pending.answer.message);
    }
    if (!inTime) {
        // The lock is released first because close() takes mutex_ itself.
        lock.unlock();
        close();
        throw ViciError("charon did not answer " + quoted(name) + " in time");
    }
    // The request was neither answered nor timed out, so the connection ended, and failure_ holds
    // the reason.
    throw ViciError(failure_);
}

void ViciClient::writeAll(std::string &segment)
{
    std::size_t sent = 0;
    while (sent < segment.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE; a
        // partial send resumes from the new offset.
        const ssize_t n = ::send(fd_, segment.data() + sent, segment.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = "cannot send to charon: " + systemError(errno);
            // The reader sees the shut-down socket and reports the end.
            ::shutdown(fd_, SHUT_RDWR);
            throw ViciError(reason);
        }
        sent += static_cast<std::size_t>(n);
    }
}

namespace {

// Reads exactly buffer.size() bytes; gives an error text or nothing.
std::optional<std::string> readExact(int fd, std::string &buffer)
{
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "connection to charon failed: " + systemError(errno);
        if (n == 0)
            return got == 0 ? "charon closed the connection" : "charon closed the connection mid-message";
        got += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

}  // namespace

void ViciClient::readLoop()
{
    for (;;) {
        std::string prefix(ViciWire::lengthPrefixSize, '\0');
        if (auto error = readExact(fd_, prefix))
            return fail(*error);
        ViciPacket packet;
        try {
            // decodeSegmentLength throws for an empty or oversize length, and that error ends the
            // connection just like an undecodable packet does.
            std::string body(ViciWire::decodeSegmentLength(prefix), '\0');
            if (auto error = readExact(fd_, body))
                return fail(*error);
            packet = ViciWire::decodePacket(body);
        } catch (const ViciError &e) {
            return fail(std::string("malformed answer from charon: ") + e.what());
        }

        switch (packet.type) {
        case ViciPacketType::Event:
            // The handler runs on this thread, so a handler that waited for a command on this
            // connection would block the only thread able to deliver its answer.
            if (eventHandler_)
                eventHandler_(packet.name, packet.message);
            break;
        case ViciPacketType::CommandResponse:
        case ViciPacketType::CommandUnknown:
        case ViciPacketType::EventConfirm:
        case ViciPacketType::EventUnknown: {
            std::lock_guard lock(mutex_);
            // An answer counts only while a request waits and only if it is one of that request's
            // two types; a duplicate or stray answer ends the connection.
            if (!pending_ || pending_->done ||
                (packet.type != pending_->accepted && packet.type != pending_->refused))
                break;  // falls through to the failure below, outside the lock
            pending_->answer = std::move(packet);
            pending_->done = true;
            answered_.notify_all();
            continue;
        }
        default:
            break;
        }
        // Only the break paths reach this point: an answer nobody expected, or a type that is
        // neither event nor answer.
        if (packet.type != ViciPacketType::Event)
            return fail("malformed answer from charon: unexpected packet type " +
                        std::to_string(static_cast<int>(packet.type)));
    }
}

void ViciClient::fail(const std::string &reason)
{
    ClosedHandler handler;
    {
        std::lock_guard lock(mutex_);
        const bool wasConnected = connected_;
        connected_ = false;
        // Only the first reason is kept. The closed handler fires only for a connection that was
        // up and not closed by us, and it runs outside mutex_ so it may call back into this
        // client.
        if (failure_.empty())
            failure_ = reason;
        ::shutdown(fd_, SHUT_RDWR);
        answered_.notify_all();
        if (!wasConnected || closedByUs_)
            return;
        handler = closedHandler_;
    }
    if (handler)
        handler(reason);
}

void ViciClient::close()
{
    std::lock_guard lock(mutex_);
    // closedByUs_ is set even when not connected, so a connect racing on another thread stays
    // closed and the reader's later fail skips the closed handler. shutdown, unlike close, leaves
    // fd_ valid until the destructor.
    closedByUs_ = true;
    if (connected_) {
        connected_ = false;
        failure_ = "connection to charon closed";
        ::shutdown(fd_, SHUT_RDWR);
    }
    answered_.notify_all();
}

bool ViciClient::isConnected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}
