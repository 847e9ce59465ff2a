// The reference core's connection list, in process: 10,000 registered connections written as
// the JSON text of /v1/connections/active, next to the same list built as a JSON tree and
// serialised, as it was done before. The argument of the text benchmark puts that many bytes of
// other allocations between two connections, as a busy core does.
#include "dataplane/Registry.h"

#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>

namespace {

using palvex::dataplane::ConnectionInfo;
using palvex::dataplane::Registry;

constexpr int kConnections = 10000;

// Blocks allocated between connections and kept until the benchmark ends.
std::vector<std::unique_ptr<char[]>> g_spacers;

void fill(Registry &registry, std::size_t spacing = 0)
{
    for (int i = 0; i < kConnections; ++i) {
        ConnectionInfo info;
        info.target = "host-" + std::to_string(i) + ".example.com:443";
        info.src = "127.0.0.1:" + std::to_string(40000 + i % 20000);
        info.rule = "DOMAIN-SUFFIX,example.com";
        info.policy = "Proxy";
        info.chain = {"Proxy", "Auto"};
        info.outbound = "@sub/node-" + std::to_string(i % 50);
        info.process = "browser";
        auto connection = registry.open(std::move(info), [] {});
        connection->up = std::uint64_t(i) * 1000;
        connection->down = std::uint64_t(i) * 3000;
        if (spacing > 0) {
            g_spacers.push_back(std::make_unique<char[]>(spacing));
            std::fill_n(g_spacers.back().get(), spacing, char(1));
        }
    }
}

void BM_ActiveListText(benchmark::State &state)
{
    Registry registry;
    fill(registry, std::size_t(state.range(0)));
    std::size_t bytes = 0;
    std::string out;
    for (auto _ : state) {
        out.clear(); // the core reuses its reply buffers too
        registry.appendActiveList(out);
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    g_spacers.clear();
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ActiveListText)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ActiveListThroughTree(benchmark::State &state)
{
    Registry registry;
    fill(registry);
    for (auto _ : state) {
        const auto text = boost::json::serialize(registry.active());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ActiveListThroughTree)->Unit(benchmark::kMillisecond);

// The once-a-second traffic sample (rates, totals, per-policy sums), taken on the engine's loop.
void BM_TrafficTick(benchmark::State &state)
{
    Registry registry;
    fill(registry, std::size_t(state.range(0)));
    std::uint64_t timeMs = 0;
    auto monotonic = std::chrono::steady_clock::time_point();
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.tick(timeMs += 1000, monotonic += std::chrono::seconds(1)));
    g_spacers.clear();
}
BENCHMARK(BM_TrafficTick)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
