#include "vici/strongswan_backend.h"

#include "async/print.h"
#include "certificate_files.h"
#include "vici/client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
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

// charon's log lines say more than its answer to initiate ("establishing
// CHILD_SA failed"); the last one that names a failure is the reason.
bool namesFailure(const std::string &line)
{
    std::string lower(line);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("generating ") || lower.starts_with("parsed ") || lower.starts_with("sending ") ||
        lower.starts_with("received packet"))
        return false;
    for (const char *word : {"fail", "error", "no trusted", "not responding", "giving up", "unable",
                             "no matching", "constraint", "timeout", "refused", "denied"}) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

// One printable line of at most a few hundred bytes.
std::string oneLine(const std::string &text)
{
    constexpr std::size_t maxLength = 300;
    std::string line;
    for (const char c : text) {
        if (line.size() == maxLength)
            break;
        line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    }
    return line;
}

// What list-sas tells about one IKE SA of our connection.
struct SaInfo {
    std::string uniqueId;
    std::string state;
    bool childInstalled = false;
    bool busy = false;  // an exchange is waiting for the server's answer
};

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

// Locks: mutex_ guards the state and is never held across a VICI call, so
// stop() (called on the main thread) never waits for charon. operationMutex_
// keeps starts apart and eventsMutex_ the set-up of the event connection; both
// are taken only on worker threads.
class StrongSwanBackend final : public VpnBackend {
public:
    explicit StrongSwanBackend(StrongSwanSettings settings);
    ~StrongSwanBackend() override;

    void open() override;
    std::optional<std::string> start(const VpnTunnelConfiguration &configuration) override;
    bool stop() override;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::shared_ptr<ViciClient> connectClient(ViciClient::EventHandler handler = {});
    void ensureEvents();
    void adopt();
    std::vector<SaInfo> listSas();
    std::optional<std::string> prepare(const VpnTunnelConfiguration &configuration,
                                       std::shared_ptr<ViciClient> &client,
                                       ViciClient::EventHandler logHandler);
    const std::vector<std::string> &caCertificates();
    bool usesUserspaceEsp(ViciClient &client);
    void loadConnection(ViciClient &client, const VpnTunnelConfiguration &configuration);
    ViciMessage connectionMessage(const VpnTunnelConfiguration &configuration, bool encapsulate) const;
    ViciMessage terminateMessage() const;
    void call(ViciClient &client, const std::string &command, const ViciMessage &arguments, const char *what);

    void unloadSecret(ViciClient &client);
    void runWorker(std::function<void()> work);
    void initiate(std::shared_ptr<ViciClient> client, std::shared_ptr<std::vector<std::string>> log,
                  uint64_t attempt);
    void terminate(uint64_t attempt);
    void monitor();
    void watch();
    void onEvent(const std::string &name, const ViciMessage &message);
    void onEventsClosed();

    // These expect mutex_ held.
    void setStatus(NEVPNStatus status);
    void report(NEVPNStatus status);
    void finishDisconnect();
    bool isActive() const;

    const StrongSwanSettings settings_;

    std::mutex operationMutex_;
    std::mutex eventsMutex_;
    std::mutex mutex_;  // everything below
    std::condition_variable stopped_;
    std::condition_variable wake_;  // the monitor's
    NEVPNStatus status_ = NEVPNStatusDisconnected;
    uint64_t attempt_ = 0;
    bool starting_ = false;  // a start is between its checks and initiate
    bool startCancelled_ = false;
    bool initiating_ = false;
    bool stopping_ = false;
    bool terminating_ = false;
    bool shuttingDown_ = false;
    bool eventsLost_ = false;
    std::set<std::string> upIkeSas_;          // unique ids of our IKE SAs whose child is up
    std::set<std::string> connectingIkeSas_;  // found being set up when we adopted them
    std::set<std::string> downIkeSas_;  // ids that went down this attempt; late events of theirs are stale
    std::map<std::string, std::chrono::steady_clock::time_point> busySince_;
    std::shared_ptr<ViciClient> events_;
    std::vector<std::shared_ptr<ViciClient>> retiredEvents_;
    // What charon holds from us; forgotten with each new event connection,
    // which may be a restarted charon.
    std::optional<bool> userspaceEsp_;
    std::optional<std::string> loadedConnection_;
    std::optional<std::vector<std::string>> caCertificates_;
    std::vector<std::weak_ptr<ViciClient>> clients_;
    std::vector<Worker> workers_;
    std::unique_ptr<StatusDispatcher> dispatcher_;
    std::once_flag opened_;
    std::thread monitor_;
};

StrongSwanBackend::StrongSwanBackend(StrongSwanSettings settings)
    : settings_(std::move(settings))
    , dispatcher_(std::make_unique<StatusDispatcher>(&statusChanged))
{
}

void StrongSwanBackend::open()
{
    // The monitor reaches charon at once and adopts a tunnel an earlier run left.
    std::call_once(opened_, [this] { monitor_ = std::thread([this] { monitor(); }); });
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
        events = events_;
    }
    stopped_.notify_all();
    wake_.notify_all();
    for (auto &client : clients)
        client->close();
    if (events)
        events->close();
    std::call_once(opened_, [] {});  // no monitor starts from now on
    if (monitor_.joinable())
        monitor_.join();
    {
        std::lock_guard lock(mutex_);
        events = std::move(events_);
        workers = std::move(workers_);
    }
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

std::shared_ptr<ViciClient> StrongSwanBackend::connectClient(ViciClient::EventHandler handler)
{
    auto client = std::make_shared<ViciClient>();
    if (handler)
        client->setEventHandler(std::move(handler));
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

void StrongSwanBackend::ensureEvents()
{
    std::lock_guard events(eventsMutex_);
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_)
            throw ViciError("shutting down");
        if (events_ && events_->isConnected())
            return;
        if (events_)
            retiredEvents_.push_back(std::move(events_));
        userspaceEsp_.reset();
        loadedConnection_.reset();
    }
    auto client = std::make_shared<ViciClient>();
    client->setEventHandler(
        [this](const std::string &name, const ViciMessage &message) { onEvent(name, message); });
    client->setClosedHandler([this](const std::string &) { onEventsClosed(); });
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_)
            throw ViciError("shutting down");
        clients_.push_back(client);
    }
    client->connect(settings_.socketPath);
    for (const char *event : {"ike-updown", "child-updown", "ike-rekey", "ike-update"})
        client->registerEvent(event);
    {
        std::lock_guard lock(mutex_);
        events_ = client;
        eventsLost_ = false;
    }
    // Events first, so that nothing that happens after the listing is missed.
    adopt();
}

std::vector<SaInfo> StrongSwanBackend::listSas()
{
    auto found = std::make_shared<std::vector<SaInfo>>();
    auto foundMutex = std::make_shared<std::mutex>();
    const std::string name = settings_.connectionName;
    auto client =
        connectClient([found, foundMutex, name](const std::string &event, const ViciMessage &message) {
            const ViciMessage *sa = event == "list-sa" ? message.section(name) : nullptr;
            if (!sa || !sa->value("uniqueid"))
                return;
            SaInfo info;
            info.uniqueId = *sa->value("uniqueid");
            info.state = sa->value("state") ? *sa->value("state") : std::string();
            const std::vector<std::string> *active = sa->list("tasks-active");
            info.busy = active && !active->empty();
            if (const ViciMessage *children = sa->section("child-sas")) {
                for (const auto &entry : children->entries()) {
                    const std::string *childName = entry.section ? entry.section->value("name") : nullptr;
                    const std::string *state = entry.section ? entry.section->value("state") : nullptr;
                    if (childName && *childName == name && state &&
                        (*state == "INSTALLED" || *state == "REKEYING" || *state == "REKEYED"))
                        info.childInstalled = true;
                }
            }
            std::lock_guard lock(*foundMutex);
            found->push_back(std::move(info));
        });
    client->registerEvent("list-sa");
    client->call("list-sas", ViciMessage().add("ike", name));
    client->close();
    std::lock_guard lock(*foundMutex);
    return *found;
}

void StrongSwanBackend::adopt()
{
    std::vector<SaInfo> sas;
    try {
        sas = listSas();
    } catch (const ViciError &) {
        return;  // the events tell the rest
    }
    std::lock_guard lock(mutex_);
    // Our own attempt or stop is under way: its answer and the events decide.
    if (shuttingDown_ || initiating_ || stopping_ || startCancelled_)
        return;
    for (const SaInfo &sa : sas) {
        if ((sa.state == "ESTABLISHED" || sa.state == "REKEYING") && sa.childInstalled)
            upIkeSas_.insert(sa.uniqueId);
        else if (sa.state == "CREATED" || sa.state == "CONNECTING" || sa.state == "ESTABLISHED")
            connectingIkeSas_.insert(sa.uniqueId);
    }
    if (!upIkeSas_.empty())
        setStatus(NEVPNStatusConnected);
    else if (!connectingIkeSas_.empty())
        setStatus(NEVPNStatusConnecting);
    wake_.notify_all();
}

void StrongSwanBackend::call(ViciClient &client, const std::string &command, const ViciMessage &arguments,
                             const char *what)
{
    const ViciMessage answer = client.call(command, arguments);
    if (!succeeded(answer))
        throw std::runtime_error(std::string("The IKEv2 service (charon) refused the ") + what + ": " +
                                 errorMessage(answer));
}

const std::vector<std::string> &StrongSwanBackend::caCertificates()
{
    // Read once: only starts (one at a time) come here.
    if (caCertificates_)
        return *caCertificates_;
    std::vector<std::string> certificates;
    // Extra CAs are what the build or the test asked for: each must be readable.
    for (const std::string &path : settings_.extraCaFiles) {
        for (std::string &der : readCertificateFile(path))
            certificates.push_back(std::move(der));
    }
    if (!settings_.systemCaBundle.empty() && std::filesystem::exists(settings_.systemCaBundle)) {
        for (std::string &der : readCertificateFile(settings_.systemCaBundle))
            certificates.push_back(std::move(der));
    }
    caCertificates_ = std::move(certificates);
    return *caCertificates_;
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

void StrongSwanBackend::loadConnection(ViciClient &client, const VpnTunnelConfiguration &configuration)
{
    const bool encapsulate = usesUserspaceEsp(client);
    // What the definition is made of (the CAs are read once per backend).
    const std::string key = configuration.serverAddress + '\n' + configuration.remoteIdentifier + '\n' +
                            configuration.username + '\n' + (encapsulate ? "encap" : "");
    bool loaded;
    {
        std::lock_guard lock(mutex_);
        loaded = loadedConnection_ == key;
    }
    // The same definition is loaded once; charon still holding it is checked,
    // as anyone with access to charon may have unloaded it.
    if (loaded) {
        const ViciMessage conns = client.call("get-conns");
        const std::vector<std::string> *names = conns.list("conns");
        if (names && std::find(names->begin(), names->end(), settings_.connectionName) != names->end())
            return;
    }
    call(client, "load-conn", connectionMessage(configuration, encapsulate), "VPN configuration");
    std::lock_guard lock(mutex_);
    loadedConnection_ = key;
}

ViciMessage StrongSwanBackend::connectionMessage(const VpnTunnelConfiguration &configuration,
                                                 bool encapsulate) const
{
    const std::string &name = settings_.connectionName;
    ViciMessage local;
    local.add("auth", "eap-mschapv2").add("eap_id", literalIdentity(configuration.username));
    ViciMessage remote;
    remote.add("auth", "pubkey").add("id", configuration.remoteIdentifier);
    // The CAs we trust belong to this connection alone: charon's other
    // connections do not trust them.
    if (caCertificates_ && !caCertificates_->empty())
        remote.addList("cacerts", *caCertificates_);
    // A full tunnel: everything goes through the server. A dead server's SA
    // is cleared, so the status follows it.
    ViciMessage child;
    child.addList("remote_ts", {"0.0.0.0/0", "::/0"}).add("dpd_action", "clear");
    ViciMessage children;
    children.addSection(name, std::move(child));

    ViciMessage connection;
    connection.add("version", "2")
        .addList("remote_addrs", {configuration.serverAddress})
        .addList("vips", {"0.0.0.0", "::"})
        .add("encap", encapsulate ? "yes" : "no")
        .add("dpd_delay", std::to_string(settings_.dpdDelay.count()) + "s")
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

std::optional<std::string> StrongSwanBackend::prepare(const VpnTunnelConfiguration &configuration,
                                                      std::shared_ptr<ViciClient> &client,
                                                      ViciClient::EventHandler logHandler)
{
    try {
        client = connectClient(std::move(logHandler));
    } catch (const ViciError &e) {
        return std::string("The IKEv2 service (charon) is not reachable: ") + e.what();
    }
    try {
        caCertificates();
        usesUserspaceEsp(*client);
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
            loadConnection(*client, configuration);
        } catch (...) {
            unloadSecret(*client);
            throw;
        }
    } catch (const ViciError &e) {
        return std::string("The IKEv2 service (charon) failed: ") + e.what();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return std::nullopt;
}

std::optional<std::string> StrongSwanBackend::start(const VpnTunnelConfiguration &configuration)
{
    std::lock_guard operation(operationMutex_);
    if (auto problem = validate(configuration))
        return problem;
    open();

    // Ours is up or on its way (maybe left by an earlier run): the start is
    // answered from that state, and no second SA is made.
    const auto answerFromState = [this] {
        if (!isActive() || stopping_)
            return false;
        report(status_);
        return true;
    };
    {
        std::unique_lock lock(mutex_);
        if (answerFromState())
            return std::nullopt;
        starting_ = true;
        startCancelled_ = false;
        // A stop under way ends first, so its terminate cannot catch the new SA.
        stopped_.wait(lock, [this] { return !terminating_ || shuttingDown_; });
    }
    // Ends a start that did not get to initiate; expects mutex_ held.
    const auto endStart = [this] {
        starting_ = false;
        startCancelled_ = false;
        // A stop during the start announced disconnecting.
        if (status_ == NEVPNStatusDisconnecting && !terminating_)
            finishDisconnect();
    };

    std::shared_ptr<ViciClient> client;
    std::optional<std::string> refusal;
    {
        std::lock_guard lock(mutex_);
        if (shuttingDown_)
            refusal = "The VPN service is shutting down.";
    }
    if (!refusal) {
        try {
            ensureEvents();
        } catch (const ViciError &e) {
            refusal = std::string("The IKEv2 service (charon) is not reachable: ") + e.what();
        }
    }
    {
        std::lock_guard lock(mutex_);
        if (!refusal && (answerFromState() || startCancelled_)) {
            endStart();
            return std::nullopt;
        }
        if (refusal) {
            endStart();
            return refusal;
        }
    }

    // charon's log of this attempt, which initiate asks for: the reason of a
    // failure is in there.
    auto log = std::make_shared<std::vector<std::string>>();
    refusal = prepare(configuration, client, [log](const std::string &name, const ViciMessage &message) {
        const std::string *line = message.value("msg");
        if (name == "control-log" && line && log->size() < 1000)
            log->push_back(*line);
    });
    uint64_t attempt = 0;
    bool cancelled = false;
    {
        std::lock_guard lock(mutex_);
        cancelled = startCancelled_ || shuttingDown_;
        if (refusal || cancelled) {
            endStart();
        } else {
            starting_ = false;
            attempt = ++attempt_;
            initiating_ = true;
            stopping_ = false;
            upIkeSas_.clear();
            connectingIkeSas_.clear();
            downIkeSas_.clear();
            setStatus(NEVPNStatusConnecting);
            wake_.notify_all();
        }
    }
    if (refusal)
        return refusal;
    if (cancelled) {
        if (client)
            unloadSecret(*client);
        return std::nullopt;
    }
    runWorker([this, client, log, attempt] { initiate(client, log, attempt); });
    return std::nullopt;
}

bool StrongSwanBackend::stop()
{
    uint64_t attempt;
    {
        std::lock_guard lock(mutex_);
        if (starting_) {
            startCancelled_ = true;
            if (!isActive()) {
                // The start sees it before initiate and ends disconnected.
                setStatus(NEVPNStatusDisconnecting);
                return true;
            }
        }
        if (!isActive())
            return false;
        if (stopping_)
            return true;
        stopping_ = true;
        terminating_ = true;
        attempt = attempt_;
        setStatus(NEVPNStatusDisconnecting);
    }
    runWorker([this, attempt] { terminate(attempt); });
    return true;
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

void StrongSwanBackend::initiate(std::shared_ptr<ViciClient> client,
                                 std::shared_ptr<std::vector<std::string>> log, uint64_t attempt)
{
    bool established = false;
    std::string errmsg;
    try {
        client->registerEvent("control-log");
        // No time-out: charon gives up on its own retransmission schedule, the
        // monitor ends an exchange the server never answers, and a stop ends
        // the attempt earlier.
        const ViciMessage answer = client->call(
            "initiate",
            ViciMessage().add("child", settings_.connectionName).add("ike", settings_.connectionName),
            std::nullopt);
        established = succeeded(answer);
        if (!established)
            errmsg = errorMessage(answer);
    } catch (const ViciError &) {
        // charon went away or we are shutting down: no tunnel either way.
    }

    bool terminateAgain = false;
    bool failed = false;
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
            failed = !errmsg.empty();
            finishDisconnect();
        }
    }
    if (failed) {
        std::string reason;
        for (auto it = log->rbegin(); it != log->rend(); ++it) {
            if (namesFailure(*it)) {
                reason = *it;
                break;
            }
        }
        print(oneLine("charon: " + errmsg + (reason.empty() ? "" : ": " + reason)));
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

void StrongSwanBackend::monitor()
{
    std::unique_lock lock(mutex_);
    while (!shuttingDown_) {
        if (!events_ || !events_->isConnected()) {
            lock.unlock();
            bool reached = true;
            try {
                ensureEvents();
            } catch (const ViciError &) {
                reached = false;
            }
            lock.lock();
            if (!reached)
                wake_.wait_for(lock, settings_.reconnectInterval, [this] { return shuttingDown_; });
            continue;
        }
        if (isActive()) {
            // The first look comes an interval later: a listing holds the SA
            // that the handshake is using.
            if (wake_.wait_for(lock, settings_.watchInterval,
                               [this] { return shuttingDown_ || eventsLost_ || !isActive(); }))
                continue;
            lock.unlock();
            watch();
            lock.lock();
        } else {
            busySince_.clear();
            wake_.wait(lock, [this] { return shuttingDown_ || eventsLost_ || isActive(); });
        }
    }
}

void StrongSwanBackend::watch()
{
    std::vector<SaInfo> sas;
    try {
        sas = listSas();
    } catch (const ViciError &) {
        return;
    }
    std::vector<std::string> silent;
    {
        std::lock_guard lock(mutex_);
        if (!isActive() || stopping_)
            return;
        // charon retransmits on its own schedule, minutes by default: an
        // exchange the server has not answered within our budget ends the SA.
        const auto now = std::chrono::steady_clock::now();
        std::map<std::string, std::chrono::steady_clock::time_point> busy;
        for (const SaInfo &sa : sas) {
            if (!sa.busy)
                continue;
            const auto since = busySince_.count(sa.uniqueId) ? busySince_[sa.uniqueId] : now;
            busy[sa.uniqueId] = since;
            if (now - since >= settings_.peerTimeout)
                silent.push_back(sa.uniqueId);
        }
        busySince_ = std::move(busy);
        // An SA we adopted while it was being set up can vanish without an event.
        if (sas.empty() && !initiating_ && !starting_ && !connectingIkeSas_.empty() && upIkeSas_.empty()) {
            connectingIkeSas_.clear();
            finishDisconnect();
        }
    }
    for (const std::string &id : silent) {
        try {
            auto client = connectClient();
            client->call("terminate", ViciMessage().add("ike-id", id).add("force", "yes"));
        } catch (const ViciError &) {
        }
    }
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
        connectingIkeSas_.erase(*uniqueId);
        initiating_ = false;
        setStatus(NEVPNStatusConnected);
        wake_.notify_all();
    } else if (name == "ike-updown" && !message.isYes("up")) {
        downIkeSas_.insert(*uniqueId);
        const bool ours = upIkeSas_.erase(*uniqueId) + connectingIkeSas_.erase(*uniqueId) > 0;
        if (ours && upIkeSas_.empty() && connectingIkeSas_.empty() && !stopping_ && !initiating_) {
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
    // retired by the monitor, which reaches charon again when it is back.
    std::lock_guard lock(mutex_);
    eventsLost_ = true;
    wake_.notify_all();
    if (shuttingDown_ || !isActive())
        return;
    if (!stopping_)
        setStatus(NEVPNStatusDisconnecting);
    initiating_ = false;
    terminating_ = false;
    connectingIkeSas_.clear();
    finishDisconnect();
    stopped_.notify_all();
}

void StrongSwanBackend::setStatus(NEVPNStatus status)
{
    if (status == status_)
        return;
    report(status);
}

void StrongSwanBackend::report(NEVPNStatus status)
{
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
