/*
 * Serves a fake vici endpoint on a Unix socket: a background thread accepts clients, each client
 * gets its own thread, and length-prefixed packets are decoded and answered. Event register and
 * unregister requests are checked against a known-event set and kept per connection; command
 * requests are recorded and answered by a replaceable handler. Tests push events or raw bytes to
 * connections, read the recorded requests, and block on changed_ until a command count or
 * registration count is reached. mutex_ guards the connection list, requests, handler, known
 * events and per-connection event sets, while each connection serializes its own writes.
 */
#include "fake_charon.h"

#include "vici/wire.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Per-client state. id is 1-based in accept order. events holds the names this client registered
// and is only touched under the outer mutex_.
struct FakeCharon::Connection {
    int id = 0;
    int fd = -1;
    std::mutex writeMutex;
    std::set<std::string> events;

    // Sends the whole buffer, retrying on EINTR and after short sends. MSG_NOSIGNAL makes a write
    // to a closed peer return false instead of raising SIGPIPE. writeMutex keeps event pushes and
    // replies from interleaving their bytes.
    bool write(const std::string &bytes)
    {
        std::lock_guard lock(writeMutex);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }
};

namespace {

// Fills the buffer to its preset size. Returns false on EOF (recv returns 0) or on error, so a
// partial message counts as a closed connection.
bool readExact(int fd, std::string &buffer)
{
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::recv(fd, buffer.data() + got, buffer.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

}  // namespace

// Removes any old socket file, then binds and listens, throwing on a too-long path or any failure.
// The accept thread is started last, once listenFd_ is ready.
FakeCharon::FakeCharon(std::string socketPath)
    : path_(std::move(socketPath))
    , handler_([](const FakeRequest &) { return FakeAnswer::success(); })
    , knownEvents_{"ike-updown",  "child-updown", "ike-update",  "ike-rekey",
                   "child-rekey", "log",          "control-log", "list-sa"}
{
    ::unlink(path_.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(address.sun_path))
        throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("fake charon cannot listen on " + path_ + ": " + std::strerror(errno));
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// Sets stopping_ and shuts down every client socket under the lock so blocked recv calls return.
// All threads are joined before any descriptor is closed, so no thread uses a closed or reused fd.
FakeCharon::~FakeCharon()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto &connection : connections_)
            ::shutdown(connection->fd, SHUT_RDWR);
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    for (std::thread &thread : threads_)
        thread.join();
    for (auto &connection : connections_)
        ::close(connection->fd);
    ::close(listenFd_);
    ::unlink(path_.c_str());
}

void FakeCharon::setCommandHandler(CommandHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeCharon::setKnownEvents(std::set<std::string> events)
{
    std::lock_guard lock(mutex_);
    knownEvents_ = std::move(events);
}

// After each accept, stopping_ is checked under the lock. EINTR and ECONNABORTED are retried; any
// other error ends the loop. Entries are never removed from connections_, so ids keep increasing.
void FakeCharon::acceptLoop()
{
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (fd < 0 || stopping_) {
            if (fd >= 0)
                ::close(fd);
            if (stopping_ || (errno != EINTR && errno != ECONNABORTED))
                return;
            continue;
        }
        auto connection = std::make_shared<Connection>();
        connection->id = int(connections_.size()) + 1;
        connection->fd = fd;
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
        changed_.notify_all();
    }
}

// Reads a length prefix, then the body. EOF, a framing error or an unexpected packet type ends the
// loop. The final shutdown and clearing of events let waitForRegistrations stop counting this
// client.
void FakeCharon::serve(const std::shared_ptr<Connection> &connection)
{
    for (;;) {
        std::string prefix(ViciWire::lengthPrefixSize, '\0');
        if (!readExact(connection->fd, prefix))
            break;
        ViciPacket packet;
        try {
            std::string body(ViciWire::decodeSegmentLength(prefix), '\0');
            if (!readExact(connection->fd, body))
                break;
            packet = ViciWire::decodePacket(body);
        } catch (const ViciError &) {
            break;  // charon drops a client that sends garbage
        }

        // Register and unregister change the event set only for known names. The reply is confirm
        // or unknown either way; for example, registering an unlisted name gets EventUnknown and
        // records nothing.
        if (packet.type == ViciPacketType::EventRegister || packet.type == ViciPacketType::EventUnregister) {
            bool known;
            {
                std::lock_guard lock(mutex_);
                known = knownEvents_.count(packet.name) != 0;
                if (known && packet.type == ViciPacketType::EventRegister)
                    connection->events.insert(packet.name);
                else if (known)
                    connection->events.erase(packet.name);
                changed_.notify_all();
            }
            connection->write(ViciWire::encodeSegment(
                ViciPacket{known ? ViciPacketType::EventConfirm : ViciPacketType::EventUnknown, {}, {}}));
            continue;
        }
        if (packet.type != ViciPacketType::CommandRequest)
            break;

        // The request is recorded before the reply is sent. The handler is copied under the lock
        // and called outside it, so it may block or call back into this object.
        FakeRequest request{connection->id, packet.name, packet.message};
        CommandHandler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
            changed_.notify_all();
        }
        const FakeAnswer answer = handler(request);
        switch (answer.kind) {
        case FakeAnswer::Kind::Message:
            connection->write(
                ViciWire::encodeSegment(ViciPacket{ViciPacketType::CommandResponse, {}, answer.message}));
            break;
        case FakeAnswer::Kind::Unknown:
            connection->write(ViciWire::encodeSegment(ViciPacket{ViciPacketType::CommandUnknown, {}, {}}));
            break;
        case FakeAnswer::Kind::Raw:
            connection->write(answer.raw);
            break;
        // Shuts the socket; the next readExact fails and the loop ends.
        case FakeAnswer::Kind::HangUp:
            ::shutdown(connection->fd, SHUT_RDWR);
            break;
        }
    }
    ::shutdown(connection->fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    connection->events.clear();
    changed_.notify_all();
}

// The target list is copied under the lock and written outside it. Returns how many writes
// succeeded.
int FakeCharon::emitEvent(const std::string &name, const ViciMessage &message)
{
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto &connection : connections_) {
            if (connection->events.count(name))
                targets.push_back(connection);
        }
    }
    const std::string segment = ViciWire::encodeSegment(ViciPacket{ViciPacketType::Event, name, message});
    int sent = 0;
    for (auto &connection : targets)
        sent += connection->write(segment) ? 1 : 0;
    return sent;
}

void FakeCharon::sendRawToAll(const std::string &bytes)
{
    std::vector<std::shared_ptr<Connection>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = connections_;
    }
    for (auto &connection : targets)
        connection->write(bytes);
}

// Shuts the sockets but keeps the entries; each serve thread then ends on its own.
void FakeCharon::dropConnections()
{
    std::lock_guard lock(mutex_);
    for (auto &connection : connections_)
        ::shutdown(connection->fd, SHUT_RDWR);
}

std::vector<FakeRequest> FakeCharon::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeCharon::commands() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const FakeRequest &request : requests_)
        names.push_back(request.command);
    return names;
}

// Waits on changed_, which is notified for new requests, registration changes and new connections.
// Returns true once count requests with that name exist, false on timeout.
bool FakeCharon::waitForCommand(const std::string &command, int count,
                                std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const FakeRequest &request : requests_)
            seen += request.command == command ? 1 : 0;
        return seen >= count;
    });
}

// Counts connections currently registered for the event, so a client that has ended no longer
// counts.
bool FakeCharon::waitForRegistrations(const std::string &event, int count,
                                      std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const auto &connection : connections_)
            seen += connection->events.count(event) ? 1 : 0;
        return seen >= count;
    });
}

// Includes ended connections, since entries are never removed.
int FakeCharon::connectionCount() const
{
    std::lock_guard lock(mutex_);
    return int(connections_.size());
}
