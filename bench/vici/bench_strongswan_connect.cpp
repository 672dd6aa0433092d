// From a start to "connected" over a real IKEv2 tunnel (the fixture of the
// real-tunnel test): "startVpn" over the host's channels, the strongSwan
// backend alone, and for comparison `swanctl --initiate` on the same charon;
// a killed client's tunnel adopted by a new one; a dead server noticed. Every
// wait wakes on the event itself. Prints the figures and the ratio of CONNECT
// to "connected" against `swanctl --initiate` at the end.
// Needs root, /dev/net/tun and a display (or QT_QPA_PLATFORM=offscreen); says
// which is missing and does nothing without them.

#include "bridge_fixture.h"
#include "tunnel_fixture.h"

#include "network_extension_testing/ne_testing.h"
#include "security_testing/in_memory_keychain.h"
#include "security/keychain_backend.h"
#include "vici/client.h"
#include "vici/strongswan_backend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace {

const std::string swanctlConnection = "bench-swanctl";

TunnelFixture *fixture = nullptr;

// Median milliseconds of each benchmark's timed part, for the summary: the
// machine's other work shows as outliers, which a mean would carry.
std::map<std::string, double> figures;

// Times the parts of the iterations that count, with the same clock for all.
class Stopwatch {
public:
    void start() { begin_ = std::chrono::steady_clock::now(); }
    void stop()
    {
        samples_.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin_).count());
    }
    void record(const std::string &name)
    {
        if (samples_.empty())
            return;
        std::sort(samples_.begin(), samples_.end());
        const std::size_t middle = samples_.size() / 2;
        figures[name] =
            samples_.size() % 2 ? samples_[middle] : (samples_[middle - 1] + samples_[middle]) / 2;
    }

private:
    std::chrono::steady_clock::time_point begin_;
    std::vector<double> samples_;
};

std::string clientSocket()
{
    return fixture->clientSocket();
}

// Waits for the backend's status to reach a value.
class StatusWaiter {
public:
    void attach(VpnBackend &backend)
    {
        backend.statusChanged = [this](NEVPNStatus status) {
            std::lock_guard lock(mutex_);
            status_ = status;
            changed_.notify_all();
        };
        backend.open();
    }
    bool waitFor(NEVPNStatus status)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return status_ == status; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    NEVPNStatus status_ = NEVPNStatusDisconnected;
};

StrongSwanSettings settings()
{
    return fixture->settings();
}

VpnTunnelConfiguration configuration()
{
    return fixture->configuration();
}

// Runs `start` with the wait for `event` set up before it, as the event can
// come before `start` returns; then runs the event loop until the event
// reaches the application end, unless `start` failed. The event itself ends
// the wait, nothing polls.
bool startAndWaitFor(BridgeFixture &bridge, const QString &event, const std::function<bool()> &start)
{
    QEventLoop loop;
    bool seen = false;
    bridge.onEvent = [&](const QString &arrived) {
        if (arrived == event) {
            seen = true;
            loop.quit();
        }
    };
    const bool started = start();
    if (started && !seen) {
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bridge.onEvent = nullptr;
    return started && seen;
}

// Waits for `event` and drops the events that came with it.
bool waitForEvent(BridgeFixture &bridge, const QString &event)
{
    const bool seen = startAndWaitFor(bridge, event, [] { return true; });
    bridge.takeEvents();
    return seen;
}

// The host's end ready for a tunnel: the strongSwan backend, the status and
// log channels listened to, and the password kept by the Secret Service when
// the session has one, else by an in-memory keychain.
void setUpHost(BridgeFixture &bridge)
{
    bridge.setUp();
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        setKeychainBackend(nullptr);
    NEVPNTesting::setBackend(makeStrongSwanBackend(fixture->settings()));
    bridge.listen(kStatusChannel);
    bridge.listen(kLogChannel);
}

// "startVpn"'s arguments: the test bed's server and user.
EncodableValue startArguments()
{
    return EncodableMap{{"server", fixture->value("FIXTURE_SERVER_NAME").toStdString()},
                        {"username", fixture->value("FIXTURE_USER").toStdString()},
                        {"password", TunnelFixture::password}};
}

// "startVpn" and the wait for "connected".
bool connectOverHost(BridgeFixture &bridge, const EncodableValue &arguments)
{
    return startAndWaitFor(bridge, "status: connected",
                           [&] { return bridge.invoke("startVpn", arguments) == "connecting"; });
}

bool disconnectOverHost(BridgeFixture &bridge)
{
    bridge.takeEvents();
    return bridge.invoke("stopVpn") == "disconnecting" && waitForEvent(bridge, "status: disconnected");
}

// The whole host: "startVpn" answered, the tunnel up, "connected" on the
// status channel.
void BM_StartVpnToConnected(benchmark::State &state)
{
    BridgeFixture bridge;
    setUpHost(bridge);
    const EncodableValue arguments = startArguments();
    // The first start loads the CAs into charon; it is measured on its own below.
    const bool warm =
        bridge.invoke("startVpn", arguments) == "connecting" && waitForEvent(bridge, "status: connected") &&
        bridge.invoke("stopVpn") == "disconnecting" && waitForEvent(bridge, "status: disconnected");
    if (!warm)
        state.SkipWithError("the tunnel did not come up");
    Stopwatch stopwatch;
    for (auto _ : state) {
        if (!warm)
            break;
        stopwatch.start();
        if (!connectOverHost(bridge, arguments)) {
            state.SkipWithError("the tunnel did not come up");
            break;
        }
        stopwatch.stop();
        state.PauseTiming();
        if (!disconnectOverHost(bridge))
            state.SkipWithError("the tunnel did not go down");
        state.ResumeTiming();
    }
    stopwatch.record("CONNECT to connected (startVpn over the host)");
    bridge.tearDown();
}
BENCHMARK(BM_StartVpnToConnected)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Only the way up is timed, when `timed`.
void connectAndDisconnect(benchmark::State &state, VpnBackend &backend, StatusWaiter &waiter,
                          bool timed = true, Stopwatch *stopwatch = nullptr)
{
    if (stopwatch)
        stopwatch->start();
    if (auto refusal = backend.start(configuration()))
        return state.SkipWithError(refusal->c_str());
    if (!waiter.waitFor(NEVPNStatusConnected))
        return state.SkipWithError("the tunnel did not come up");
    if (stopwatch)
        stopwatch->stop();
    if (timed)
        state.PauseTiming();
    backend.stop();
    if (!waiter.waitFor(NEVPNStatusDisconnected))
        state.SkipWithError("the tunnel did not go down");
    if (timed)
        state.ResumeTiming();
}

// The usual case: charon already holds the CAs from an earlier start.
void BM_BackendStartToConnected(benchmark::State &state)
{
    auto backend = makeStrongSwanBackend(settings());
    StatusWaiter waiter;
    waiter.attach(*backend);
    // The first start loads the CAs; it is measured on its own below.
    connectAndDisconnect(state, *backend, waiter, false);
    Stopwatch stopwatch;
    for (auto _ : state)
        connectAndDisconnect(state, *backend, waiter, true, &stopwatch);
    stopwatch.record("backend start to connected");
}
BENCHMARK(BM_BackendStartToConnected)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first start after charon came up: the system's CAs are loaded as well.
void BM_BackendFirstStartToConnected(benchmark::State &state)
{
    Stopwatch stopwatch;
    for (auto _ : state) {
        state.PauseTiming();
        {
            ViciClient client;
            client.connect(clientSocket());
            client.call("clear-creds");
        }
        auto backend = makeStrongSwanBackend(settings());
        StatusWaiter waiter;
        waiter.attach(*backend);
        state.ResumeTiming();
        connectAndDisconnect(state, *backend, waiter, true, &stopwatch);
    }
    stopwatch.record("first backend start to connected (CAs read and loaded)");
}
BENCHMARK(BM_BackendFirstStartToConnected)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Every certificate of a PEM file, each as its own PEM text.
std::vector<std::string> pemCertificates(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray content = file.readAll();
    const QByteArray end = "-----END CERTIFICATE-----";
    std::vector<std::string> certificates;
    qsizetype from = 0;
    for (;;) {
        const qsizetype begin = content.indexOf("-----BEGIN CERTIFICATE-----", from);
        const qsizetype stop = begin < 0 ? -1 : content.indexOf(end, begin);
        if (stop < 0)
            break;
        certificates.push_back(content.mid(begin, stop + end.size() - begin).toStdString());
        from = stop + end.size();
    }
    return certificates;
}

// swanctl's connection on the same charon, the same definition as ours (the
// same CAs too: each one adds a certificate request to the handshake), loaded
// over VICI (so the password goes to no file).
bool loadSwanctlConnection(ViciClient &client)
{
    std::vector<std::string> cas = pemCertificates(fixture->value("FIXTURE_CA"));
    if (cas.empty())
        return false;
    for (std::string &ca : pemCertificates(QString::fromStdString(fixture->settings().systemCaBundle)))
        cas.push_back(std::move(ca));

    ViciMessage local;
    local.add("auth", "eap-mschapv2").add("eap_id", fixture->value("FIXTURE_USER").toStdString());
    ViciMessage remote;
    remote.add("auth", "pubkey")
        .add("id", fixture->value("FIXTURE_SERVER_NAME").toStdString())
        .addList("cacerts", cas);
    ViciMessage children;
    children.addSection(swanctlConnection,
                        ViciMessage().addList("remote_ts", {"0.0.0.0/0", "::/0"}).add("dpd_action", "clear"));
    ViciMessage conn;
    conn.add("version", "2")
        .addList("remote_addrs", {fixture->value("FIXTURE_SERVER_NAME").toStdString()})
        .addList("vips", {"0.0.0.0", "::"})
        .add("encap", "yes")
        .add("dpd_delay", "30s")
        .addSection("local", local)
        .addSection("remote", remote)
        .addSection("children", children);
    ViciMessage secret;
    secret.add("id", swanctlConnection)
        .add("type", "EAP")
        .add("data", TunnelFixture::password)
        .addList("owners", {fixture->value("FIXTURE_USER").toStdString()});
    return client.call("load-shared", secret).isYes("success") &&
           client.call("load-conn", ViciMessage().addSection(swanctlConnection, conn)).isYes("success");
}

void unloadSwanctlConnection(ViciClient &client)
{
    client.call("unload-conn", ViciMessage().add("name", swanctlConnection));
    client.call("unload-shared", ViciMessage().add("id", swanctlConnection));
}

// `swanctl --initiate` as a user runs it: a process that ends once the tunnel
// is up.
bool swanctlInitiate()
{
    QProcess swanctl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("STRONGSWAN_CONF", fixture->value("FIXTURE_TOOLS_CONF"));
    swanctl.setProcessEnvironment(environment);
    swanctl.start("swanctl", {"--initiate", "--child", QString::fromStdString(swanctlConnection), "--uri",
                              "unix://" + QString::fromStdString(clientSocket())});
    return swanctl.waitForFinished(30000) && swanctl.exitStatus() == QProcess::NormalExit &&
           swanctl.exitCode() == 0;
}

void terminateSwanctl(ViciClient &client)
{
    client.call("terminate", ViciMessage().add("ike", swanctlConnection).add("timeout", "5000"));
}

void BM_SwanctlInitiate(benchmark::State &state)
{
    ViciClient client;
    client.connect(clientSocket());
    if (!loadSwanctlConnection(client))
        return state.SkipWithError("charon refused the swanctl connection");
    Stopwatch stopwatch;
    for (auto _ : state) {
        stopwatch.start();
        if (!swanctlInitiate())
            return state.SkipWithError("swanctl --initiate failed");
        stopwatch.stop();
        state.PauseTiming();
        terminateSwanctl(client);
        state.ResumeTiming();
    }
    unloadSwanctlConnection(client);
    stopwatch.record("swanctl --initiate");
}
BENCHMARK(BM_SwanctlInitiate)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The ratio, measured in pairs so that both sides see the same load on the
// machine: CONNECT ("startVpn" over the host) to "connected", then
// `swanctl --initiate`, turn about; the figure is the median of the ratios.
std::vector<double> pairedRatios;

void BM_ConnectAgainstSwanctlPaired(benchmark::State &state)
{
    BridgeFixture bridge;
    setUpHost(bridge);
    ViciClient client;
    client.connect(clientSocket());
    if (!loadSwanctlConnection(client)) {
        bridge.tearDown();
        return state.SkipWithError("charon refused the swanctl connection");
    }
    const EncodableValue arguments = startArguments();
    // Warm: the first start loads our connection into charon.
    bool ok = connectOverHost(bridge, arguments) && disconnectOverHost(bridge) && swanctlInitiate();
    terminateSwanctl(client);
    for (auto _ : state) {
        if (!ok)
            break;
        const auto a = std::chrono::steady_clock::now();
        ok = connectOverHost(bridge, arguments);
        const auto b = std::chrono::steady_clock::now();
        state.PauseTiming();
        ok = ok && disconnectOverHost(bridge);
        state.ResumeTiming();
        const auto c = std::chrono::steady_clock::now();
        ok = ok && swanctlInitiate();
        const auto d = std::chrono::steady_clock::now();
        state.PauseTiming();
        terminateSwanctl(client);
        state.ResumeTiming();
        if (ok)
            pairedRatios.push_back(std::chrono::duration<double>(b - a).count() /
                                   std::chrono::duration<double>(d - c).count());
    }
    if (!ok)
        state.SkipWithError("a tunnel did not come up or go down");
    unloadSwanctlConnection(client);
    bridge.tearDown();
}
BENCHMARK(BM_ConnectAgainstSwanctlPaired)->Iterations(30)->UseRealTime()->Unit(benchmark::kMillisecond);

// A client killed while connected (SIGKILL) leaves its tunnel in charon; a new
// host's backend adopts it. From the kill to "connected" at the new host's
// application end.
void BM_KilledClientToAdoptedConnected(benchmark::State &state)
{
    BridgeFixture bridge;
    bridge.setUp();
    bridge.listen(kStatusChannel);
    bridge.listen(kLogChannel);
    Stopwatch stopwatch;
    for (auto _ : state) {
        state.PauseTiming();
        // The last round's backend would follow the new client's tunnel too.
        NEVPNTesting::setBackend(std::make_unique<QuietBackend>());
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        client.setProcessEnvironment(environment);
        client.start(QCoreApplication::applicationDirPath() + "/bench_strongswan_client",
                     {QString::fromStdString(clientSocket()), fixture->value("FIXTURE_CA"),
                      fixture->value("FIXTURE_SERVER_NAME"), fixture->value("FIXTURE_USER")});
        QByteArray output;
        QElapsedTimer started;
        started.start();
        while (!output.contains("connected\n") && client.state() != QProcess::NotRunning &&
               started.elapsed() < 30000) {
            client.waitForReadyRead(100);
            output += client.readAllStandardOutput();
        }
        if (!output.contains("connected\n")) {
            state.SkipWithError("the client did not connect");
            break;
        }
        bridge.takeEvents();
        state.ResumeTiming();

        stopwatch.start();
        ::kill(pid_t(client.processId()), SIGKILL);
        const bool connected = startAndWaitFor(bridge, "status: connected", [&] {
            NEVPNTesting::setBackend(makeStrongSwanBackend(settings()));
            return true;
        });
        if (!connected) {
            state.SkipWithError("the tunnel was not adopted");
            break;
        }
        stopwatch.stop();

        state.PauseTiming();
        client.waitForFinished();
        bridge.takeEvents();
        bridge.invoke("stopVpn");
        if (!waitForEvent(bridge, "status: disconnected"))
            state.SkipWithError("the adopted tunnel did not go down");
        state.ResumeTiming();
    }
    stopwatch.record("SIGKILL of a connected client to a new one showing connected");
    bridge.tearDown();
}
BENCHMARK(BM_KilledClientToAdoptedConnected)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The server's link cut while connected: from the cut to "disconnected". With
// the test's short times (2 s without traffic, 3 s for an answer, a look every
// 250 ms); the shipped ones are 30 s, 25 s and 5 s.
void BM_LinkCutToDisconnected(benchmark::State &state)
{
    StrongSwanSettings shortTimes = settings();
    shortTimes.dpdDelay = std::chrono::seconds(2);
    shortTimes.peerTimeout = std::chrono::milliseconds(3000);
    shortTimes.watchInterval = std::chrono::milliseconds(250);
    Stopwatch stopwatch;
    for (auto _ : state) {
        state.PauseTiming();
        auto backend = makeStrongSwanBackend(shortTimes);
        StatusWaiter waiter;
        waiter.attach(*backend);
        if (backend->start(configuration()) || !waiter.waitFor(NEVPNStatusConnected)) {
            state.SkipWithError("the tunnel did not come up");
            break;
        }
        state.ResumeTiming();
        stopwatch.start();
        if (!fixture->setServerLinkUp(false)) {
            state.SkipWithError("cannot cut the link");
            break;
        }
        const bool down = waiter.waitFor(NEVPNStatusDisconnected);
        stopwatch.stop();
        state.PauseTiming();
        fixture->setServerLinkUp(true);
        if (!down) {
            state.SkipWithError("the dead server was not noticed");
            break;
        }
        state.ResumeTiming();
    }
    stopwatch.record("server link cut to disconnected (2 s DPD, 3 s budget)");
}
BENCHMARK(BM_LinkCutToDisconnected)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void printFigures()
{
    std::printf("\nFigures (median of the timed iterations):\n");
    // CONNECT stores the password and reads it back; through the Secret
    // Service, as the program does, that is most of the difference.
    std::printf("  CONNECT's keychain: %s\n", qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
                                                  ? "in memory (no D-Bus session)"
                                                  : "the session's Secret Service, as the program uses it");
    for (const auto &[name, ms] : figures)
        std::printf("  %-62s %8.1f ms\n", name.c_str(), ms);
    if (!pairedRatios.empty()) {
        std::sort(pairedRatios.begin(), pairedRatios.end());
        const std::size_t middle = pairedRatios.size() / 2;
        const double median = pairedRatios.size() % 2 ? pairedRatios[middle]
                                                      : (pairedRatios[middle - 1] + pairedRatios[middle]) / 2;
        std::printf("  CONNECT to connected / swanctl --initiate, median of %zu pairs: %.2f (goal <= 0.9)\n",
                    pairedRatios.size(), median);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (const QString missing = TunnelFixture::missingPrerequisite(); !missing.isEmpty()) {
        std::printf("SKIP: strongSwan connect benchmark not run: %s\n", qPrintable(missing));
        return 0;
    }
    // The host's window needs a display, or the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::printf("SKIP: strongSwan connect benchmark not run: no display (set DISPLAY, or "
                    "QT_QPA_PLATFORM=offscreen)\n");
        return 0;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TunnelFixture bed;
    fixture = &bed;
    if (!bed.up())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printFigures();
    return bed.down() ? 0 : 1;
}
