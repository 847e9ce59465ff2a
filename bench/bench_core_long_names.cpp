// The reference core's memory with 300 connections through a node whose name is a megabyte long,
// beside the same with a short name: the core's resident set once the connections have closed and
// are kept as recent records. Each record names the node (its chain and its outbound) and the
// group before it; they share the profile's one copy of the name, so the long name costs the core
// a few copies of itself (the profile and its tables), not one per record. Whole-process: the
// core under test forwards every connection through a second core, the node, to a local listener
// that closes at once.
#include "BenchGoals.h"
#include "CoreUnderBench.h"

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

namespace {

using namespace benchcore;

constexpr int kConnections = 300;
constexpr std::size_t kLongName = 1 << 20;
// The profile's own copies of the long name (its text, the node, the group's member, the tables)
// may cost this much beside the short name's figure; a copy per record would cost 300 MB.
constexpr double kGoalOverShortMiB = 24;

// Takes connections and closes them: the connections' target.
class Closer {
public:
    Closer() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0))
    {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~Closer()
    {
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket) {
            if (!ec)
                accept();
        });
    }
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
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
    double residentMiB = 0;
    double connectSeconds = 0; // the connections, opened one after another
};

// The core's resident set after kConnections through the node `name`, all closed.
Measured afterConnections(const std::string &name)
{
    Closer target;
    Core node;
    Core core({}, "FINAL,Proxy\n[Proxy]\n" + name + " = socks5, 127.0.0.1, " + std::to_string(node.socksPort)
                      + "\n[Proxy Group]\nProxy = select, " + name + ", DIRECT\n");
    asio::io_context io;
    const auto start = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
        tcp::socket s(io);
        s.connect(tcp::endpoint(kLoopback, core.socksPort));
        socksHandshake(s, target.port());
    }
    Measured measured;
    measured.connectSeconds = secondsSince(start);
    // Every connection closed and recorded: the active list is empty again.
    for (int i = 0; i < 400 && core.body("/v1/connections/active") != "[]"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    measured.residentMiB = double(core.rssKiB()) / 1024.0;
    return measured;
}

void BM_CoreMemoryLongNodeName(benchmark::State &state)
{
    Measured shortName, longName;
    for (auto _ : state) {
        shortName = afterConnections("Node");
        longName = afterConnections(megabyteName());
    }
    state.counters["short_name_MiB"] = shortName.residentMiB;
    state.counters["short_name_connect_s"] = shortName.connectSeconds;
    state.counters["long_name_connect_s"] = longName.connectSeconds;
    benchgoal::atMost(state, "long_name_MiB", longName.residentMiB, shortName.residentMiB + kGoalOverShortMiB);
}
BENCHMARK(BM_CoreMemoryLongNodeName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
