// Whole-process measurements of the reference core's data plane on loopback. Every ratio is
// measured in alternating pairs in one run (straight to the origin, then through the core), so
// load drift on the machine moves both sides alike:
// - bulk transfer through SOCKS5 and HTTP CONNECT, one tunnel and four in parallel;
// - 10,000 tunnels held open: the active list's time, /v1/status while the list is polled, a
//   bulk transfer while the list is polled against the same transfer unloaded;
// - the core's resident memory and CPU after those tunnels closed.
#include "CoreUnderBench.h"

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace benchcore;

namespace {

constexpr int kWantedTunnels = 10000;

// 10,000 where the descriptor limit allows; else as many as fit both here and in the core (each
// tunnel takes two descriptors in each process, and the core keeps a reserve).
int heldTunnels()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kWantedTunnels;
    return int(std::min<rlim_t>(kWantedTunnels, (limit.rlim_cur - 600) / 2));
}
constexpr int kPairs = 9;

// Accepts and holds connections; closes each one when its client side ends, as a real origin does.
class IdleServer {
public:
    IdleServer() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0), true)
    {
        m_acceptor.listen(4096);
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~IdleServer()
    {
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::size_t open() const { return m_open.load(); }

private:
    void accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            ++m_open;
            auto s = std::make_shared<tcp::socket>(std::move(socket));
            auto byte = std::make_shared<char>();
            std::function<void()> wait;
            readUntilEnd(s, byte);
            accept();
        });
    }
    void readUntilEnd(std::shared_ptr<tcp::socket> s, std::shared_ptr<char> byte)
    {
        s->async_read_some(asio::buffer(byte.get(), 1), [this, s, byte](boost::system::error_code ec, std::size_t) {
            if (ec) {
                --m_open;
                return; // the socket closes with its last owner
            }
            readUntilEnd(s, byte);
        });
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
    std::atomic<std::size_t> m_open {0};
};

enum class Way { Direct, Socks, Connect };

// Seconds for `tunnels` parallel transfers of kTransferBytes each.
double transfer(Way way, int tunnels, std::uint16_t sourcePort, const Core *core)
{
    std::vector<std::thread> threads;
    std::atomic<std::size_t> bytes {0};
    const auto start = Clock::now();
    for (int i = 0; i < tunnels; ++i)
        threads.emplace_back([&] {
            asio::io_context io;
            tcp::socket s(io);
            if (way == Way::Direct) {
                s.connect(tcp::endpoint(kLoopback, sourcePort));
            } else if (way == Way::Socks) {
                s.connect(tcp::endpoint(kLoopback, core->socksPort));
                socksHandshake(s, sourcePort);
            } else {
                s.connect(tcp::endpoint(kLoopback, core->httpPort));
                bytes += connectHandshake(s, sourcePort);
            }
            bytes += drain(s);
        });
    for (auto &t : threads)
        t.join();
    if (bytes.load() != kTransferBytes * std::size_t(tunnels))
        std::abort();
    return secondsSince(start);
}

// Direct and relayed transfers in pairs after one pair not counted (the core's threads, pipes and
// buffers warm up); each pair swaps which side goes first, so neither always meets a machine the
// other just warmed or slowed. The ratio is relayed throughput over direct over all pairs, and
// the median of the pairs' own ratios beside it (one disturbed pair moves it least).
void relayPairs(benchmark::State &state, Way way)
{
    const int tunnels = int(state.range(0));
    Source source;
    Core core;
    transfer(Way::Direct, tunnels, source.port(), nullptr);
    transfer(way, tunnels, source.port(), &core);
    double direct = 0, relayed = 0;
    std::vector<double> pairRatios;
    bool directFirst = true;
    for (auto _ : state) {
        double d = 0, r = 0;
        if (directFirst) {
            d = transfer(Way::Direct, tunnels, source.port(), nullptr);
            r = transfer(way, tunnels, source.port(), &core);
        } else {
            r = transfer(way, tunnels, source.port(), &core);
            d = transfer(Way::Direct, tunnels, source.port(), nullptr);
        }
        directFirst = !directFirst;
        direct += d;
        relayed += r;
        pairRatios.push_back(d / r);
    }
    state.counters["direct_GBps"] = double(kTransferBytes) * tunnels * double(state.iterations()) / direct / 1e9;
    state.counters["relayed_GBps"] = double(kTransferBytes) * tunnels * double(state.iterations()) / relayed / 1e9;
    state.counters["ratio_relayed_over_direct"] = direct / relayed;
    state.counters["ratio_relayed_over_direct_median_pair"] = median(pairRatios);
}

void BM_SocksRelayPairs(benchmark::State &state) { relayPairs(state, Way::Socks); }
BENCHMARK(BM_SocksRelayPairs)->Arg(1)->Arg(4)->Iterations(kPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpConnectRelayPairs(benchmark::State &state) { relayPairs(state, Way::Connect); }
BENCHMARK(BM_HttpConnectRelayPairs)->Arg(1)->Arg(4)->Iterations(kPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10,000 tunnels through the SOCKS listener to an idle origin: the list, the status while the
// list is polled, a transfer while the list is polled, then memory and CPU after they closed.
void BM_TenThousandTunnels(benchmark::State &state)
{
    IdleServer idle;
    Source source;
    Core core;
    const long rssBefore = core.rssKiB();
    const int tunnels = heldTunnels();
    for (auto _ : state) {
        asio::io_context clientIo;
        std::vector<tcp::socket> clients;
        clients.reserve(std::size_t(tunnels));
        for (int i = 0; i < tunnels; ++i) {
            clients.emplace_back(clientIo);
            clients.back().connect(tcp::endpoint(kLoopback, core.socksPort));
            socksHandshake(clients.back(), idle.port());
        }
        const long rssOpen = core.rssKiB();

        std::vector<double> listMs;
        std::size_t listBytes = 0;
        for (int i = 0; i < 20; ++i) {
            const auto start = Clock::now();
            listBytes = core.get("/v1/connections/active");
            listMs.push_back(secondsSince(start) * 1000);
        }

        // Pollers keep asking for the list while status requests and a transfer run.
        std::atomic<bool> polling {false};
        std::vector<std::thread> pollers;
        auto startPolling = [&] {
            polling = true;
            for (int i = 0; i < 4; ++i)
                pollers.emplace_back([&] {
                    while (polling)
                        core.get("/v1/connections/active");
                });
        };
        auto stopPolling = [&] {
            polling = false;
            for (auto &t : pollers)
                t.join();
            pollers.clear();
        };
        startPolling();
        std::vector<double> statusMs;
        for (int i = 0; i < 300; ++i) {
            const auto start = Clock::now();
            core.get("/v1/status");
            statusMs.push_back(secondsSince(start) * 1000);
        }
        stopPolling();
        // Pairs in alternating order, as for the relay pairs.
        double unloaded = 0, loaded = 0;
        for (int pair = 0; pair < 4; ++pair) {
            if (pair % 2)
                unloaded += transfer(Way::Socks, 1, source.port(), &core);
            startPolling();
            loaded += transfer(Way::Socks, 1, source.port(), &core);
            stopPolling();
            if (pair % 2 == 0)
                unloaded += transfer(Way::Socks, 1, source.port(), &core);
        }

        clients.clear();
        for (int i = 0; i < 200 && idle.open() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // the core trims once a second
        const long cpuStart = core.cpuTicks();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long cpuIdle = core.cpuTicks() - cpuStart;

        state.counters["tunnels"] = double(tunnels);
        state.counters["list_bytes"] = double(listBytes);
        state.counters["list_ms_p50"] = percentile(listMs, 0.5);
        state.counters["list_ms_max"] = percentile(listMs, 1.0);
        state.counters["status_ms_p50_polled"] = percentile(statusMs, 0.5);
        state.counters["status_ms_p99_polled"] = percentile(statusMs, 0.99);
        state.counters["ratio_transfer_polled_over_unloaded"] = unloaded / loaded;
        state.counters["rss_before_MiB"] = double(rssBefore) / 1024;
        state.counters["rss_open_MiB"] = double(rssOpen) / 1024;
        state.counters["rss_after_close_MiB"] = double(core.rssKiB()) / 1024;
        state.counters["idle_cpu_pct"] = double(cpuIdle) / double(sysconf(_SC_CLK_TCK)) / 2.0 * 100.0;
    }
}
BENCHMARK(BM_TenThousandTunnels)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    raiseDescriptorLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
