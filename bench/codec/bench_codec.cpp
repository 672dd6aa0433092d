// Encoding and decoding what crosses the channels: a "startVpn" call and the
// server list the application handles.

#include "codec/standard_codec.h"

#include <benchmark/benchmark.h>

namespace {

// A fixed method call whose argument is a map of three short texts.
MethodCall startVpnCall()
{
    return {"startVpn", EncodableValue(EncodableMap{{"server", "de-fra-01.vpn.example.net"},
                                                    {"username", "someone@example.net"},
                                                    {"password", "correct horse battery staple"}})};
}

EncodableValue serverList(int count)
{
    EncodableList servers;
    servers.reserve(count);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        servers.emplace_back(
            EncodableMap{{"name", "Server " + n},
                         {"main_ip", "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)},
                         {"main_domain", "server" + n + ".vpn.example.net"},
                         {"country_code", "de"},
                         {"city_string", "Frankfurt"},
                         {"country_string", "Germany"}});
    }
    return EncodableValue(std::move(servers));
}

void encodeStartVpn(benchmark::State &state)
{
    // The call is built once, outside the timed loop, so only encoding is measured.
    const MethodCall call = startVpnCall();
    // DoNotOptimize keeps the result alive so the compiler cannot drop the call.
    for (auto _ : state)
        benchmark::DoNotOptimize(StandardMethodCodec::encodeMethodCall(call));
}
BENCHMARK(encodeStartVpn);

void decodeStartVpn(benchmark::State &state)
{
    // Encoded once before timing, so the loop measures decoding alone.
    const ByteBuffer bytes = StandardMethodCodec::encodeMethodCall(startVpnCall());
    for (auto _ : state)
        benchmark::DoNotOptimize(StandardMethodCodec::decodeMethodCall(bytes));
    // Reporting the bytes handled adds a throughput figure to the timing.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(decodeStartVpn);

void encodeServerList(benchmark::State &state)
{
    const EncodableValue list = serverList(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(StandardMessageCodec::encode(list));
}
// Reported in microseconds, since a 1000-entry list takes far longer than one call.
BENCHMARK(encodeServerList)->Unit(benchmark::kMicrosecond);

void decodeServerList(benchmark::State &state)
{
    const ByteBuffer bytes = StandardMessageCodec::encode(serverList(1000));
    for (auto _ : state)
        benchmark::DoNotOptimize(StandardMessageCodec::decode(bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(decodeServerList)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
