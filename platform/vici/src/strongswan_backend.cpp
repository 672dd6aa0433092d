#include "vici/strongswan_backend.h"

#include "certificate_files.h"
#include "vici/client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#ifndef BF_CHARON_VICI_SOCKET
#define BF_CHARON_VICI_SOCKET "/var/run/charon.vici"
#endif
#ifndef BF_VPN_SYSTEM_CA_BUNDLE
#define BF_VPN_SYSTEM_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt"
#endif
#ifndef BF_VPN_EXTRA_CA_FILE
#define BF_VPN_EXTRA_CA_FILE ""
#endif

StrongSwanSettings defaultStrongSwanSettings()
{
    StrongSwanSettings settings;
    settings.socketPath = BF_CHARON_VICI_SOCKET;
    settings.systemCaBundle = BF_VPN_SYSTEM_CA_BUNDLE;
    if (std::string extra = BF_VPN_EXTRA_CA_FILE; !extra.empty())
        settings.extraCaFiles.push_back(extra);
    return settings;
}

namespace {

// How long a stop lets the server confirm the DELETE before charon drops the
// SA on its own.
constexpr int terminateTimeoutMs = 3000;
// Limits on what we hand to charon; the user name goes into EAP messages.
constexpr std::size_t maxUserNameLength = 255;
constexpr std::size_t maxPasswordLength = 1024;

bool isIpAddress(const std::string &text)
{
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// A DNS name made of letters, digits, hyphens and underscores, or an IP
// address. Nothing else may reach charon as an address or identity: charon
// reads "%any", "*", "=", "@" and ranges in these fields as wildcards, DNs or
// address pools.
bool isHostName(const std::string &text)
{
    if (text.empty() || text.size() > 253)
        return false;
    if (isIpAddress(text))
        return true;
    std::size_t labelLength = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '-' || c == '_';
        if (!allowed || ++labelLength > 63 || (c == '-' && labelLength == 1))
            return false;
    }
    return labelLength > 0;
}

std::optional<std::string> validate(const VpnTunnelConfiguration &configuration)
{
    if (!isHostName(configuration.serverAddress))
        return "The VPN server address is not a valid host name or IP address.";
    if (!isHostName(configuration.remoteIdentifier))
        return "The VPN server's remote identifier is not a valid host name or IP address.";
    if (configuration.username.empty())
        return "The VPN user name is empty.";
    if (configuration.username.size() > maxUserNameLength)
        return "The VPN user name is too long.";
    if (std::any_of(configuration.username.begin(), configuration.username.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return "The VPN user name contains control characters.";
    if (configuration.password.size() > maxPasswordLength)
        return "The VPN password is too long.";
    return std::nullopt;
}

// charon reads an identity's text by its shape (a DN when it holds "=", an
// address when it parses as one, "%any" as a wildcard...); the prefix makes it
// take the user name's bytes as they are.
std::string literalIdentity(const std::string &text)
{
    return "fqdn:" + text;
}

bool succeeded(const ViciMessage &answer)
{
    return answer.isYes("success");
}

std::string errorMessage(const ViciMessage &answer)
{
    const std::string *errmsg = answer.value("errmsg");
    return errmsg && !errmsg->empty() ? *errmsg : "no reason given";
}

// Hands status changes to the callback on one thread of its own, in order,
// so that no lock of ours is held while the callback runs.
class StatusDispatcher {
public:
    explicit StatusDispatcher(std::function<void(NEVPNStatus)> *callback)
        : callback_(callback)
        , thread_([this] { run(); })
    {
    }

    ~StatusDispatcher()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    void post(NEVPNStatus status)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(status);
        }
        wake_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            const NEVPNStatus status = queue_.front();
            queue_.pop_front();
            lock.unlock();
            if (*callback_)
                (*callback_)(status);
            lock.lock();
        }
    }

    std::function<void(NEVPNStatus)> *callback_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<NEVPNStatus> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

class StrongSwanBackend final : public VpnBackend {
public:
    explicit StrongSwanBackend(StrongSwanSettings settings);
    ~StrongSwanBackend() override;

    std::optional<std::string> start(const VpnTunnelConfiguration &configuration) override;
    void stop() override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::shared_ptr<ViciClient> connectClient();
    void ensureEventClient();
    void loadCertificates(ViciClient &client);
    bool usesUserspaceEsp(ViciClient &client);
    ViciMessage connectionMessage(const VpnTunnelConfiguration &configuration, bool encapsulate) const;
    ViciMessage terminateMessage() const;
    void call(ViciClient &client, const std::string &command, const ViciMessage &arguments, const char *what);

    void unloadSecret(ViciClient &client);
    void runWorker(std::function<void()> work);
    void initiate(std::shared_ptr<ViciClient> client, uint64_t attempt);
    void terminate(uint64_t attempt);
    void onEvent(const std::string &name, const ViciMessage &message);
    void onEventsClosed();

    // These expect mutex_ held.
    void setStatus(NEVPNStatus status);
    void finishDisconnect();
    bool isActive() const;

    const StrongSwanSettings settings_;

    std::mutex operationMutex_;  // one start or stop at a time
    std::mutex mutex_;           // everything below
    std::condition_variable stopped_;
    NEVPNStatus status_ = NEVPNStatusDisconnected;
    uint64_t attempt_ = 0;
    bool initiating_ = false;
    bool stopping_ = false;
    bool terminating_ = false;
    bool shuttingDown_ = false;
    std::set<std::string> upIkeSas_;    // unique ids of our IKE SAs whose child is up
    std::set<std::string> downIkeSas_;  // ids that went down this attempt; late events of theirs are stale
    std::shared_ptr<ViciClient> events_;
    std::vector<std::shared_ptr<ViciClient>> retiredEvents_;
    bool certificatesLoaded_ = false;
    std::optional<bool> userspaceEsp_;
    std::vector<std::weak_ptr<ViciClient>> clients_;
    std::vector<Worker> workers_;
    std::unique_ptr<StatusDispatcher> dispatcher_;
};

StrongSwanBackend::StrongSwanBackend(StrongSwanSettings settings)
    : settings_(std::move(settings))
    , dispatcher_(std::make_unique<StatusDispatcher>(&statusChanged))
{
}

StrongSwanBackend::~StrongSwanBackend()
{
    // The tunnel stays up, as the system's does when the app quits; only our
    // connections to charon end.
    std::vector<std::shared_ptr<ViciClient>> clients;
    std::shared_ptr<ViciClient> events;
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        shuttingDown_ = true;
        for (auto &weak : clients_) {
            if (auto client = weak.lock())
                clients.push_back(client);
        }
        events = std::move(events_);
        workers = std::move(workers_);
    }
    stopped_.notify_all();
    for (auto &client : clients)
        client->close();
    if (events)
        events->close();
    clients.clear();
    events.reset();  // joins its reader: no event arrives after this
    for (Worker &worker : workers)
        worker.thread.join();
    std::vector<std::shared_ptr<ViciClient>> retired;
    {
        std::lock_guard lock(mutex_);
        retired = std::move(retiredEvents_);
    }
    // Their readers may still be finishing a handler that takes mutex_.
    retired.clear();
    dispatcher_.reset();
}

std::shared_ptr<ViciClient> StrongSwanBackend::connectClient()
{
    auto client = std::make_shared<ViciClient>();
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_)
            throw ViciError("shutting down");
        std::erase_if(clients_, [](const std::weak_ptr<ViciClient> &weak) { return weak.expired(); });
        clients_.push_back(client);
    }
    client->connect(settings_.socketPath);
    return client;
}

void StrongSwanBackend::ensureEventClient()
{
    {
        std::lock_guard lock(mutex_);
        if (events_ && events_->isConnected())
            return;
        if (events_)
            retiredEvents_.push_back(std::move(events_));
        // A new connection may mean a restarted charon, which has forgotten
        // everything we loaded.
        certificatesLoaded_ = false;
        userspaceEsp_.reset();
    }
    auto client = std::make_shared<ViciClient>();
    client->setEventHandler(
        [this](const std::string &name, const ViciMessage &message) { onEvent(name, message); });
    client->setClosedHandler([this](const std::string &) { onEventsClosed(); });
    client->connect(settings_.socketPath);
    for (const char *event : {"ike-updown", "child-updown", "ike-rekey", "ike-update"})
        client->registerEvent(event);
    std::lock_guard lock(mutex_);
    events_ = std::move(client);
}

void StrongSwanBackend::call(ViciClient &client, const std::string &command, const ViciMessage &arguments,
                             const char *what)
{
    const ViciMessage answer = client.call(command, arguments);
    if (!succeeded(answer))
        throw std::runtime_error(std::string("The IKEv2 service (charon) refused the ") + what + ": " +
                                 errorMessage(answer));
}

void StrongSwanBackend::loadCertificates(ViciClient &client)
{
    {
        std::lock_guard lock(mutex_);
        if (certificatesLoaded_)
            return;
    }
    const auto loadCa = [&client](const std::string &der) {
        return client.call("load-cert", ViciMessage().add("type", "X509").add("flag", "CA").add("data", der));
    };
    // Extra CAs are what the build or the test asked for: each must load.
    for (const std::string &path : settings_.extraCaFiles) {
        for (const std::string &der : readCertificateFile(path)) {
            const ViciMessage answer = loadCa(der);
            if (!succeeded(answer))
                throw std::runtime_error("The IKEv2 service (charon) refused the CA certificate in " + path +
                                         ": " + errorMessage(answer));
        }
    }
    // The system store may hold certificates charon cannot parse; those are
    // simply not trusted.
    if (!settings_.systemCaBundle.empty() && std::filesystem::exists(settings_.systemCaBundle)) {
        for (const std::string &der : readCertificateFile(settings_.systemCaBundle))
            loadCa(der);
    }
    std::lock_guard lock(mutex_);
    certificatesLoaded_ = true;
}

bool StrongSwanBackend::usesUserspaceEsp(ViciClient &client)
{
    {
        std::lock_guard lock(mutex_);
        if (userspaceEsp_)
            return *userspaceEsp_;
    }
    // charon runs ESP in user space when the kernel has none; that ESP only
    // travels in UDP.
    const ViciMessage stats = client.call("stats");
    const std::vector<std::string> *plugins = stats.list("plugins");
    const bool userspace =
        plugins && std::find(plugins->begin(), plugins->end(), "kernel-libipsec") != plugins->end();
    std::lock_guard lock(mutex_);
    userspaceEsp_ = userspace;
    return userspace;
}

ViciMessage StrongSwanBackend::connectionMessage(const VpnTunnelConfiguration &configuration,
                                                 bool encapsulate) const
{
    const std::string &name = settings_.connectionName;
    ViciMessage local;
    local.add("auth", "eap-mschapv2").add("eap_id", literalIdentity(configuration.username));
    ViciMessage remote;
    remote.add("auth", "pubkey").add("id", configuration.remoteIdentifier);
    // A full tunnel: everything goes through the server.
    ViciMessage child;
    child.addList("remote_ts", {"0.0.0.0/0", "::/0"});
    ViciMessage children;
    children.addSection(name, std::move(child));

    ViciMessage connection;
    connection.add("version", "2")
        .addList("remote_addrs", {configuration.serverAddress})
        .addList("vips", {"0.0.0.0", "::"})
        .add("encap", encapsulate ? "yes" : "no")
        .addSection("local", std::move(local))
        .addSection("remote", std::move(remote))
        .addSection("children", std::move(children));
    return ViciMessage().addSection(name, std::move(connection));
}

ViciMessage StrongSwanBackend::terminateMessage() const
{
    return ViciMessage()
        .add("ike", settings_.connectionName)
        .add("timeout", std::to_string(terminateTimeoutMs))
        .add("force", "yes");
}

std::optional<std::string> StrongSwanBackend::start(const VpnTunnelConfiguration &configuration)
{
    std::lock_guard operation(operationMutex_);
    if (auto problem = validate(configuration))
        return problem;
    {
        std::unique_lock lock(mutex_);
        // The system leaves a running tunnel alone when asked to start again.
        if (isActive() && !stopping_)
            return std::nullopt;
        // A stop under way ends first, so its terminate cannot catch the new SA.
        stopped_.wait(lock, [this] { return !terminating_ || shuttingDown_; });
        if (shuttingDown_)
            return "The VPN service is shutting down.";
    }

    std::shared_ptr<ViciClient> client;
    try {
        // Events first, so none of the new attempt's is missed.
        ensureEventClient();
        client = connectClient();
    } catch (const ViciError &e) {
        return std::string("The IKEv2 service (charon) is not reachable: ") + e.what();
    }
    try {
        loadCertificates(*client);
        const bool encapsulate = usesUserspaceEsp(*client);

        ViciMessage secret;
        secret.add("id", settings_.connectionName)
            .add("type", "EAP")
            .add("data", configuration.password)
            .addList("owners", {literalIdentity(configuration.username)});
        try {
            call(*client, "load-shared", secret, "VPN password");
        } catch (...) {
            secret.wipe();
            throw;
        }
        secret.wipe();
        try {
            call(*client, "load-conn", connectionMessage(configuration, encapsulate), "VPN configuration");
        } catch (...) {
            unloadSecret(*client);
            throw;
        }
    } catch (const ViciError &e) {
        return std::string("The IKEv2 service (charon) failed: ") + e.what();
    } catch (const std::runtime_error &e) {
        return e.what();
    }

    uint64_t attempt;
    {
        std::lock_guard lock(mutex_);
        attempt = ++attempt_;
        initiating_ = true;
        stopping_ = false;
        upIkeSas_.clear();
        downIkeSas_.clear();
        setStatus(NEVPNStatusConnecting);
    }
    runWorker([this, client, attempt] { initiate(client, attempt); });
    return std::nullopt;
}

void StrongSwanBackend::stop()
{
    std::lock_guard operation(operationMutex_);
    uint64_t attempt;
    {
        std::lock_guard lock(mutex_);
        if (!isActive() || stopping_)
            return;
        stopping_ = true;
        terminating_ = true;
        attempt = attempt_;
        setStatus(NEVPNStatusDisconnecting);
    }
    runWorker([this, attempt] { terminate(attempt); });
}

void StrongSwanBackend::unloadSecret(ViciClient &client)
{
    // charon needs the password only while the tunnel runs.
    try {
        client.call("unload-shared", ViciMessage().add("id", settings_.connectionName));
    } catch (const ViciError &) {
    }
}

void StrongSwanBackend::runWorker(std::function<void()> work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([work = std::move(work), done] {
        work();
        *done = true;
    });
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    workers_.push_back(Worker{std::move(thread), std::move(done)});
}

void StrongSwanBackend::initiate(std::shared_ptr<ViciClient> client, uint64_t attempt)
{
    bool established = false;
    try {
        // No time-out: charon gives up on its own retransmission schedule,
        // and a stop ends the attempt earlier.
        const ViciMessage answer = client->call(
            "initiate",
            ViciMessage().add("child", settings_.connectionName).add("ike", settings_.connectionName),
            std::nullopt);
        established = succeeded(answer);
    } catch (const ViciError &) {
        // charon went away or we are shutting down: no tunnel either way.
    }

    bool terminateAgain = false;
    {
        std::lock_guard lock(mutex_);
        // Done already when our child's up event settled the attempt, or
        // charon went away.
        if (attempt != attempt_ || shuttingDown_ || !initiating_)
            return;
        initiating_ = false;
        if (stopping_) {
            // The stop came before charon had an SA to terminate.
            terminateAgain = established;
            if (!terminateAgain && !terminating_)
                finishDisconnect();
        } else if (established) {
            setStatus(NEVPNStatusConnected);
        } else {
            finishDisconnect();
        }
    }
    if (terminateAgain) {
        try {
            client->call("terminate", terminateMessage());
        } catch (const ViciError &) {
        }
        std::lock_guard lock(mutex_);
        if (attempt == attempt_ && !terminating_)
            finishDisconnect();
    }
    if (!established || terminateAgain)
        unloadSecret(*client);
}

void StrongSwanBackend::terminate(uint64_t attempt)
{
    try {
        auto client = connectClient();
        // Fails with "no matching SAs" while initiate has not made one yet;
        // initiate then terminates what it made.
        client->call("terminate", terminateMessage(), std::chrono::milliseconds(terminateTimeoutMs + 10000));
        unloadSecret(*client);
    } catch (const ViciError &) {
        // charon is gone, and with it the tunnel.
    }
    {
        std::lock_guard lock(mutex_);
        terminating_ = false;
        if (attempt == attempt_ && !initiating_ && stopping_)
            finishDisconnect();
    }
    stopped_.notify_all();
}

void StrongSwanBackend::onEvent(const std::string &name, const ViciMessage &message)
{
    // Each event holds one section per IKE SA, named after its connection.
    const ViciMessage *sa = message.section(settings_.connectionName);
    if (!sa)
        return;
    const std::string *uniqueId = sa->value("uniqueid");
    std::lock_guard lock(mutex_);
    if (shuttingDown_)
        return;

    if (name == "ike-rekey") {
        // Rekeying moves our children to a new IKE SA with a new id.
        const ViciMessage *oldSa = sa->section("old");
        const ViciMessage *newSa = sa->section("new");
        const std::string *oldId = oldSa ? oldSa->value("uniqueid") : nullptr;
        const std::string *newId = newSa ? newSa->value("uniqueid") : nullptr;
        if (oldId && newId && upIkeSas_.erase(*oldId))
            upIkeSas_.insert(*newId);
        return;
    }
    if (!uniqueId)
        return;

    if (name == "child-updown" && message.isYes("up")) {
        const ViciMessage *children = sa->section("child-sas");
        if (!children || stopping_ || downIkeSas_.count(*uniqueId))
            return;
        const bool ours =
            std::any_of(children->entries().begin(), children->entries().end(), [&](const auto &entry) {
                const std::string *childName = entry.section ? entry.section->value("name") : nullptr;
                return childName && *childName == settings_.connectionName;
            });
        if (!ours)
            return;
        // The tunnel is up: this settles a pending initiate, and also covers
        // charon bringing the tunnel back by itself (a reauthentication).
        upIkeSas_.insert(*uniqueId);
        initiating_ = false;
        setStatus(NEVPNStatusConnected);
    } else if (name == "ike-updown" && !message.isYes("up")) {
        downIkeSas_.insert(*uniqueId);
        if (upIkeSas_.erase(*uniqueId) && upIkeSas_.empty() && !stopping_ && !initiating_) {
            // The server deleted the SA, or it died: the tunnel is gone.
            setStatus(NEVPNStatusDisconnecting);
            finishDisconnect();
        }
    } else if (name == "ike-update" && upIkeSas_.count(*uniqueId) && status_ == NEVPNStatusConnected) {
        // The SA moved to new addresses (MOBIKE) and carries on.
        setStatus(NEVPNStatusReasserting);
        setStatus(NEVPNStatusConnected);
    }
}

void StrongSwanBackend::onEventsClosed()
{
    // charon stopped: it takes every SA with it. The connection itself is
    // retired by the next start (not here, on its own reader thread).
    std::lock_guard lock(mutex_);
    if (shuttingDown_ || !isActive())
        return;
    if (!stopping_)
        setStatus(NEVPNStatusDisconnecting);
    initiating_ = false;
    terminating_ = false;
    finishDisconnect();
    stopped_.notify_all();
}

void StrongSwanBackend::setStatus(NEVPNStatus status)
{
    if (status == status_)
        return;
    status_ = status;
    dispatcher_->post(status);
}

void StrongSwanBackend::finishDisconnect()
{
    upIkeSas_.clear();
    stopping_ = false;
    setStatus(NEVPNStatusDisconnected);
}

bool StrongSwanBackend::isActive() const
{
    return status_ != NEVPNStatusDisconnected && status_ != NEVPNStatusInvalid;
}

}  // namespace

std::unique_ptr<VpnBackend> makeStrongSwanBackend(StrongSwanSettings settings)
{
    return std::make_unique<StrongSwanBackend>(std::move(settings));
}
