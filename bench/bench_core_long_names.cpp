// The reference core's memory with 300 connections through a node whose name is a megabyte long,
// beside the same with a short name: the core's resident set while the connections are open, and
// once they have closed and are kept as recent records. Each record names the node (its chain and its outbound) and the
// group before it; they share the profile's one copy of the name, so the long name costs the core
// a few copies of itself (the profile and its tables), not one per record. Whole-process: the
// core under test forwards every connection through a second core, the node, to a local listener
// that holds it.
#include "BenchGoals.h"
#include "CoreUnderBench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>
#include <thread>

namespace {

using namespace benchcore;

constexpr int kConnections = 300;
constexpr std::size_t kLongName = 1 << 20;
// The profile's own copies of the long name (its text, the node, the group's member, the tables)
// may cost this much beside the short name's figure; a copy per record would cost 300 MB.
constexpr double kGoalOverShortMiB = 24;

// Takes connections and holds them until it ends: the connections' target.
class Holder {
public:
    Holder() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0))
    {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~Holder()
    {
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            m_held.push_back(std::move(socket));
            accept();
        });
    }
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::vector<tcp::socket> m_held; // on the loop's thread only
    std::thread m_thread;
};

// A megabyte of varied letters, as a pasted blob would be.
std::string megabyteName()
{
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-";
    std::string name;
    name.reserve(kLongName);
    for (std::size_t i = 0; i < kLongName; ++i)
        name += alphabet[(i * 7 + i / 37) % alphabet.size()];
    return name;
}

struct Measured {
    double openMiB = 0;   // the core's resident set with every connection open
    double closedMiB = 0; // and once they have closed and are kept as recent records
    double connectSeconds = 0; // the connections, opened one after another
};

// The core with kConnections through the node `name`.
Measured afterConnections(const std::string &name)
{
    Holder target;
    Core node;
    Core core({}, "FINAL,Proxy\n[Proxy]\n" + name + " = socks5, 127.0.0.1, " + std::to_string(node.socksPort)
                      + "\n[Proxy Group]\nProxy = select, " + name + ", DIRECT\n");
    asio::io_context io;
    std::vector<tcp::socket> clients;
    const auto start = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        clients.emplace_back(io);
        clients.back().connect(tcp::endpoint(kLoopback, core.socksPort));
        socksHandshake(clients.back(), target.port());
    }
    Measured measured;
    measured.connectSeconds = secondsSince(start);
    measured.openMiB = double(core.rssKiB()) / 1024.0;
    clients.clear();
    // Every connection closed and recorded. Asked of the counters, not of the list: a list of 300
    // connections through the long name is a reply of 600 MB.
    for (int i = 0; i < 400 && core.body("/v1/traffic").find("\"active\":0") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    measured.closedMiB = double(core.rssKiB()) / 1024.0;
    return measured;
}

void BM_CoreMemoryLongNodeName(benchmark::State &state)
{
    Measured shortName, longName;
    for (auto _ : state) {
        shortName = afterConnections("Node");
        longName = afterConnections(megabyteName());
    }
    state.counters["short_name_open_MiB"] = shortName.openMiB;
    state.counters["short_name_MiB"] = shortName.closedMiB;
    state.counters["short_name_connect_s"] = shortName.connectSeconds;
    state.counters["long_name_connect_s"] = longName.connectSeconds;
    benchgoal::atMost(state, "long_name_open_MiB", longName.openMiB, shortName.openMiB + kGoalOverShortMiB);
    benchgoal::atMost(state, "long_name_MiB", longName.closedMiB, shortName.closedMiB + kGoalOverShortMiB);
}
BENCHMARK(BM_CoreMemoryLongNodeName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
