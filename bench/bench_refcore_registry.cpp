// The reference core's connection list, in process: 10,000 registered connections written as
// the JSON text of /v1/connections/active (snapshot, order, text), next to the same list built as
// a JSON tree and serialised, as it was done before.
#include "dataplane/Registry.h"

#include <benchmark/benchmark.h>

#include <boost/json/serialize.hpp>

namespace {

using palvex::dataplane::ConnectionInfo;
using palvex::dataplane::Registry;

constexpr int kConnections = 10000;

void fill(Registry &registry)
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
    }
}

void BM_ActiveListText(benchmark::State &state)
{
    Registry registry;
    fill(registry);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto list = registry.activeSnapshot();
        std::string out;
        out.reserve(64 + list.size() * 256);
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i)
                out += ',';
            Registry::appendActiveJson(out, list[i]);
        }
        out += ']';
        bytes = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ActiveListText)->Unit(benchmark::kMillisecond);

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

} // namespace

BENCHMARK_MAIN();
