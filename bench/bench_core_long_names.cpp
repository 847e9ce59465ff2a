// The reference core's memory with 300 connections through a node whose name is a megabyte long,
// beside the same with a short name: the core's resident set while the connections are open, and
// once they have closed and are kept as recent records. Each record names the node (its chain and its outbound) and the
// group before it; they share the profile's one copy of the name, so the long name costs the core
// a few copies of itself (the profile and its tables), not one per record. Whole-process: the
// core under test forwards every connection through a second core, the node, to a local listener
// that holds it; and the list of those records, its time and what it adds to the core's peak.
// Beside it, the core's CPU time per connection through the long name and the short, and the
// statistics' reply through a megabyte group.
#include "BenchGoals.h"
#include "CoreUnderBench.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace benchcore;

constexpr int kConnections = 300;
constexpr std::size_t kLongName = 1 << 20;
// The profile's own copies of the long name (its text, the node, the group's member, the tables)
// may cost this much beside the short name's figure; a copy per record would cost 300 MB.
constexpr double kGoalOverShortMiB = 24;
// GET /v1/connections of the 300 records through the long name may raise the core's peak by this.
constexpr double kGoalListPeakMiB = 16;

// Takes connections and holds them until it ends (or, `closing`, until their client has finished
// sending): the connections' target.
class Holder {
public:
    explicit Holder(bool closing = false) : m_acceptor(m_io, tcp::endpoint(kLoopback, 0)), m_closing(closing)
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
            if (m_closing)
                drain(std::make_shared<tcp::socket>(std::move(socket)));
            else
                m_held.push_back(std::move(socket));
            accept();
        });
    }
    void drain(std::shared_ptr<tcp::socket> socket)
    {
        socket->async_read_some(asio::buffer(m_scratch), [this, socket](boost::system::error_code ec, std::size_t) {
            if (!ec)
                drain(socket); // the end of its stream drops the last reference: the socket closes
        });
    }
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    const bool m_closing;
    char m_scratch[4096]; // on the loop's thread only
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
    double listSeconds = 0;    // GET /v1/connections of every record, read whole
    double listPeakMiB = 0;    // what the reply added to the core's peak resident set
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
    // The list is written a chunk at a time as it is read: the core holds a chunk and a record, not
    // the reply (300 MB through the long name).
    const long peakBefore = core.statusField("VmHWM:");
    const auto listStart = Clock::now();
    core.get("/v1/connections");
    measured.listSeconds = secondsSince(listStart);
    measured.listPeakMiB = double(core.statusField("VmHWM:") - peakBefore) / 1024.0;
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
    state.counters["long_name_list_s"] = longName.listSeconds;
    benchgoal::atMost(state, "long_name_list_peak_MiB", longName.listPeakMiB, kGoalListPeakMiB);
}
BENCHMARK(BM_CoreMemoryLongNodeName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The core's CPU time (user and system, in ms) per connection, for kConnections through the node
// `name`, each opened and closed, with connection lines written (loglevel info) to the core's
// output and core.log. The core's work per connection is its route, its line and its records;
// the node's name appears in each. No event stream follows: a connection through a megabyte name
// makes events of several megabytes, over what the core queues for one stream, so the stream
// would be dropped at the first one and the two names measured unlike.
double cpuPerConnection(const std::string &name, const std::string &group = "Proxy", const std::string &loglevel = "info")
{
    Holder target(true);
    Core node;
    Core core({}, "FINAL," + group + "\n[Proxy]\n" + name + " = socks5, 127.0.0.1, " + std::to_string(node.socksPort)
                      + "\n[Proxy Group]\n" + group + " = select, " + name + ", DIRECT\n", loglevel);
    asio::io_context io;
    // A warm-up connection: the first one through a node sets up what every later one shares.
    {
        tcp::socket warm(io);
        warm.connect(tcp::endpoint(kLoopback, core.socksPort));
        socksHandshake(warm, target.port());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long before = core.cpuTicks();
    for (int i = 0; i < kConnections; ++i) {
        tcp::socket client(io);
        client.connect(tcp::endpoint(kLoopback, core.socksPort));
        socksHandshake(client, target.port());
    }
    for (int i = 0; i < 400 && core.body("/v1/traffic").find("\"active\":0") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const long after = core.cpuTicks();
    return double(after - before) * 1000.0 / double(::sysconf(_SC_CLK_TCK)) / kConnections;
}

// A connection through a megabyte-named node must cost the core about what a short name costs:
// its line carries the name whole (a megabyte written to core.log is the floor), but nothing per
// connection may scan, check or copy it again and again.
constexpr double kCpuGoalFactor = 2;
constexpr double kCpuGoalOverMs = 2;

void BM_CoreCpuLongNodeName(benchmark::State &state)
{
    double shortName = 0, longName = 0;
    for (auto _ : state) {
        shortName = cpuPerConnection("Node");
        longName = cpuPerConnection(megabyteName());
    }
    state.counters["short_name_cpu_ms"] = shortName;
    benchgoal::atMost(state, "long_name_cpu_ms", longName, kCpuGoalFactor * shortName + kCpuGoalOverMs);
}
BENCHMARK(BM_CoreCpuLongNodeName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through a group with a megabyte name (the rule's policy), without connection lines
// (whose megabyte would hide the rest): the route finds the group and its choice without reading
// its name, by what the profile's tables found once.
void BM_CoreCpuLongGroupName(benchmark::State &state)
{
    double shortName = 0, longName = 0;
    std::string group = megabyteName();
    group[0] = 'G'; // not the node's name
    for (auto _ : state) {
        shortName = cpuPerConnection("Node", "Proxy", "warn");
        longName = cpuPerConnection("Node", group, "warn");
    }
    state.counters["short_group_cpu_ms"] = shortName;
    benchgoal::atMost(state, "long_group_cpu_ms", longName, kCpuGoalFactor * shortName + kCpuGoalOverMs);
}
BENCHMARK(BM_CoreCpuLongGroupName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The core's CPU time in nanoseconds, every thread's (the scheduler's own count: a clock tick is
// 10 ms, more than a second at rest costs).
std::uint64_t cpuNanoseconds(pid_t pid)
{
    std::uint64_t total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream stat(dir + "/" + e->d_name + "/schedstat");
            std::uint64_t ns = 0;
            if (stat >> ns)
                total += ns;
        }
        ::closedir(d);
    }
    return total;
}

constexpr int kRestConnections = 100;
constexpr auto kRestSpan = std::chrono::seconds(8);

// The core's CPU time per second (ms) at rest, with kRestConnections open through a group named
// `group` and as many closed before: no bytes move and no stream follows, so all it does is its
// once-a-second tick (rates, totals by policy, history), which meets the group's name.
double cpuAtRest(const std::string &group)
{
    Holder open;
    Holder closing(true);
    Core node;
    Core core({}, "FINAL," + group + "\n[Proxy]\nNode = socks5, 127.0.0.1, " + std::to_string(node.socksPort)
                      + "\n[Proxy Group]\n" + group + " = select, Node, DIRECT\n");
    asio::io_context io;
    for (int i = 0; i < kRestConnections; ++i) {
        tcp::socket client(io);
        client.connect(tcp::endpoint(kLoopback, core.socksPort));
        socksHandshake(client, closing.port());
    }
    std::vector<tcp::socket> clients;
    for (int i = 0; i < kRestConnections; ++i) {
        clients.emplace_back(io);
        clients.back().connect(tcp::endpoint(kLoopback, core.socksPort));
        socksHandshake(clients.back(), open.port());
    }
    const std::string settled = "\"active\":" + std::to_string(kRestConnections) + "}";
    for (int i = 0; i < 400 && core.body("/v1/traffic").find(settled) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the rates of the connecting second pass
    const std::uint64_t before = cpuNanoseconds(core.pid);
    std::this_thread::sleep_for(kRestSpan);
    const std::uint64_t after = cpuNanoseconds(core.pid);
    return double(after - before) / 1e6 / double(kRestSpan.count());
}

// At rest a megabyte group name may cost the tick no more than a short one, give or take the
// measurement's noise: it must not be copied or compared whole every second.
constexpr double kRestGoalOverMsPerSecond = 0.5;

void BM_CoreCpuAtRestLongGroupName(benchmark::State &state)
{
    double shortName = 0, longName = 0;
    for (auto _ : state) {
        shortName = cpuAtRest("Group");
        longName = cpuAtRest(megabyteName());
    }
    state.counters["short_group_rest_ms_per_s"] = shortName;
    benchgoal::atMost(state, "long_group_rest_ms_per_s", longName, shortName + kRestGoalOverMsPerSecond);
}
BENCHMARK(BM_CoreCpuAtRestLongGroupName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr auto kStatsSpan = std::chrono::seconds(30);
// GET /v1/stats of kStatsSpan seconds' history through a megabyte group that moved bytes in each
// (the group's name in every point: a 30 MB reply, 600 MB after ten minutes) may raise the core's
// peak by this: a chunk and a point, not the reply.
constexpr double kGoalStatsPeakMiB = 16;

struct StatsMeasured {
    double seconds = 0;   // the reply, read whole
    double peakMiB = 0;   // what it added to the core's peak resident set
    double replyMiB = 0;  // its body
};

// The core with one connection through a group named `group` that sends a little every 100 ms
// for kStatsSpan, then its statistics read once.
StatsMeasured statsThroughGroup(const std::string &group)
{
    Holder target(true);
    Core node;
    Core core({}, "FINAL," + group + "\n[Proxy]\nNode = socks5, 127.0.0.1, " + std::to_string(node.socksPort)
                      + "\n[Proxy Group]\n" + group + " = select, Node, DIRECT\n");
    asio::io_context io;
    tcp::socket client(io);
    client.connect(tcp::endpoint(kLoopback, core.socksPort));
    socksHandshake(client, target.port());
    const std::string bytes(1024, 'x');
    for (const auto end = Clock::now() + kStatsSpan; Clock::now() < end;) {
        asio::write(client, asio::buffer(bytes));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    StatsMeasured measured;
    const long peakBefore = core.statusField("VmHWM:");
    const auto start = Clock::now();
    measured.replyMiB = double(core.get("/v1/stats")) / (1024.0 * 1024.0);
    measured.seconds = secondsSince(start);
    measured.peakMiB = double(core.statusField("VmHWM:") - peakBefore) / 1024.0;
    return measured;
}

void BM_CoreStatsLongGroupName(benchmark::State &state)
{
    StatsMeasured shortName, longName;
    for (auto _ : state) {
        shortName = statsThroughGroup("Group");
        longName = statsThroughGroup(megabyteName());
    }
    state.counters["short_group_stats_s"] = shortName.seconds;
    state.counters["short_group_stats_peak_MiB"] = shortName.peakMiB;
    state.counters["long_group_stats_s"] = longName.seconds;
    state.counters["long_group_stats_reply_MiB"] = longName.replyMiB;
    benchgoal::atMost(state, "long_group_stats_peak_MiB", longName.peakMiB, kGoalStatsPeakMiB);
}
BENCHMARK(BM_CoreStatsLongGroupName)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
