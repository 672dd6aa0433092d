// From a start to "connected" over a real IKEv2 tunnel (the fixture of the
// real-tunnel test): "startVpn" over the host's channels, the strongSwan
// backend alone, and for comparison `swanctl --initiate` on the same charon.
// Needs root and /dev/net/tun; says so and does nothing without them.

#include "bridge_fixture.h"
#include "tunnel_fixture.h"

#include "network_extension_testing/ne_testing.h"
#include "security/in_memory_keychain.h"
#include "security/keychain_backend.h"
#include "vici/client.h"
#include "vici/strongswan_backend.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

const std::string swanctlConnection = "bench-swanctl";

TunnelFixture *fixture = nullptr;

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

// Collects the host's timeline until `event` is in it.
bool waitForEvent(BridgeFixture &bridge, const QString &event)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (bridge.takeEvents().contains(event))
            return true;
    }
    return false;
}

// The whole host: "startVpn" answered, the tunnel up, "connected" on the
// status channel. The password goes through the Secret Service when the
// session has one, else through an in-memory keychain.
void BM_StartVpnToConnected(benchmark::State &state)
{
    BridgeFixture bridge;
    bridge.setUp();
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        setKeychainBackend(nullptr);
    NEVPNTesting::setBackend(makeStrongSwanBackend(fixture->settings()));
    bridge.listen(kStatusChannel);
    bridge.listen(kLogChannel);
    const EncodableValue arguments =
        EncodableMap{{"server", fixture->value("FIXTURE_SERVER_NAME").toStdString()},
                     {"username", fixture->value("FIXTURE_USER").toStdString()},
                     {"password", TunnelFixture::password}};
    // The first start loads the CAs into charon; it is measured on its own below.
    const bool warm =
        bridge.invoke("startVpn", arguments) == "connecting" && waitForEvent(bridge, "status: connected") &&
        bridge.invoke("stopVpn") == "disconnecting" && waitForEvent(bridge, "status: disconnected");
    if (!warm)
        state.SkipWithError("the tunnel did not come up");
    for (auto _ : state) {
        if (!warm)
            break;
        if (bridge.invoke("startVpn", arguments) != "connecting" ||
            !waitForEvent(bridge, "status: connected")) {
            state.SkipWithError("the tunnel did not come up");
            break;
        }
        state.PauseTiming();
        bridge.invoke("stopVpn");
        if (!waitForEvent(bridge, "status: disconnected"))
            state.SkipWithError("the tunnel did not go down");
        state.ResumeTiming();
    }
    bridge.tearDown();
}
BENCHMARK(BM_StartVpnToConnected)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// Only the way up is timed, when `timed`.
void connectAndDisconnect(benchmark::State &state, VpnBackend &backend, StatusWaiter &waiter,
                          bool timed = true)
{
    if (auto refusal = backend.start(configuration()))
        return state.SkipWithError(refusal->c_str());
    if (!waiter.waitFor(NEVPNStatusConnected))
        return state.SkipWithError("the tunnel did not come up");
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
    for (auto _ : state)
        connectAndDisconnect(state, *backend, waiter);
}
BENCHMARK(BM_BackendStartToConnected)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The first start after charon came up: the system's CAs are loaded as well.
void BM_BackendFirstStartToConnected(benchmark::State &state)
{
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
        connectAndDisconnect(state, *backend, waiter);
    }
}
BENCHMARK(BM_BackendFirstStartToConnected)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// swanctl on the same charon with an equivalent connection, loaded beforehand
// over VICI (so the password goes to no file).
void BM_SwanctlInitiate(benchmark::State &state)
{
    ViciClient client;
    client.connect(clientSocket());
    QFile ca(fixture->value("FIXTURE_CA"));
    if (!ca.open(QIODevice::ReadOnly))
        return state.SkipWithError("cannot read the test CA");
    const QByteArray pem = ca.readAll();
    if (!client
             .call("load-cert",
                   ViciMessage().add("type", "X509").add("flag", "CA").add("data", pem.toStdString()))
             .isYes("success"))
        return state.SkipWithError("charon refused the test CA");

    ViciMessage local;
    local.add("auth", "eap-mschapv2").add("eap_id", fixture->value("FIXTURE_USER").toStdString());
    ViciMessage remote;
    remote.add("auth", "pubkey").add("id", fixture->value("FIXTURE_SERVER_NAME").toStdString());
    ViciMessage children;
    children.addSection(swanctlConnection, ViciMessage().addList("remote_ts", {"0.0.0.0/0", "::/0"}));
    ViciMessage conn;
    conn.add("version", "2")
        .addList("remote_addrs", {fixture->value("FIXTURE_SERVER_NAME").toStdString()})
        .addList("vips", {"0.0.0.0", "::"})
        .add("encap", "yes")
        .addSection("local", local)
        .addSection("remote", remote)
        .addSection("children", children);
    ViciMessage secret;
    secret.add("id", swanctlConnection)
        .add("type", "EAP")
        .add("data", TunnelFixture::password)
        .addList("owners", {fixture->value("FIXTURE_USER").toStdString()});
    if (!client.call("load-shared", secret).isYes("success") ||
        !client.call("load-conn", ViciMessage().addSection(swanctlConnection, conn)).isYes("success"))
        return state.SkipWithError("charon refused the swanctl connection");

    const QStringList arguments{"--initiate", "--child", QString::fromStdString(swanctlConnection), "--uri",
                                "unix://" + QString::fromStdString(clientSocket())};
    for (auto _ : state) {
        QProcess swanctl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("STRONGSWAN_CONF", fixture->value("FIXTURE_TOOLS_CONF"));
        swanctl.setProcessEnvironment(environment);
        swanctl.start("swanctl", arguments);
        if (!swanctl.waitForFinished(30000) || swanctl.exitCode() != 0)
            return state.SkipWithError("swanctl --initiate failed");
        state.PauseTiming();
        client.call("terminate", ViciMessage().add("ike", swanctlConnection).add("timeout", "5000"));
        state.ResumeTiming();
    }
    client.call("unload-conn", ViciMessage().add("name", swanctlConnection));
    client.call("unload-shared", ViciMessage().add("id", swanctlConnection));
}
BENCHMARK(BM_SwanctlInitiate)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (const QString missing = TunnelFixture::missingPrerequisite(); !missing.isEmpty()) {
        std::printf("SKIP: strongSwan connect benchmark not run: %s\n", qPrintable(missing));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    TunnelFixture bed;
    fixture = &bed;
    if (!bed.up())
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bed.down() ? 0 : 1;
}
