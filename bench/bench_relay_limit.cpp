// The reference core's relay against the limit of this machine: a minimal SOCKS5 relay (a
// thread per direction, blocking splice(2)) carries the same transfers as the core's SOCKS5 and
// HTTP CONNECT listeners and the direct path, every way in the same rounds, the order rotated
// each round so load drift on the machine moves all alike:
// - bulk transfer, one tunnel and four in parallel;
// - 1-byte round trips over one tunnel, p50 and p99.
// The minimal relay runs in a process of its own, as the core does: inside this one, a round
// trip through it would never switch address spaces, which on a loaded virtual machine made
// its p50 about a quarter lower than the same relay's in a process of its own.
// Every ratio is the median over rounds of the ratio within each round. The core's two ways
// against each other measure the run's own noise: with 16 spinners, one round's ratio strays by
// about a third, and the median of 26 rounds by as much as a fifth.
// The argument is how many threads spin beside the measurement (0: the machine as it is, else
// a loaded machine); `load1` is the load average when it started. A second benchmark times the
// process lookup that names every local client (sock_diag, then /proc).
#include "CoreUnderBench.h"

#include "dataplane/ProcessIndex.h"
#include "dataplane/ProcessLookup.h"
#include "BenchGoals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>

using namespace benchcore;

namespace {

constexpr int kRounds = 26; // even: each cycle runs as often as the other
constexpr int kRoundTrips = 3000;

void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The floor: SOCKS5 CONNECT to IPv4 addresses only, then a thread per direction moving bytes
// socket → pipe → socket with blocking splice(2). Nothing between the kernel's calls.
class MinimalRelay {
public:
    MinimalRelay() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0)), m_thread([this] { acceptLoop(); }) {}
    ~MinimalRelay()
    {
        m_stopping = true;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void acceptLoop()
    {
        for (;;) {
            const int client = ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (m_stopping)
                    return;
                continue;
            }
            std::thread([client] { serve(client); }).detach();
        }
    }
    static bool readFull(int fd, unsigned char *p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t got = ::read(fd, p, n);
            if (got <= 0)
                return false;
            p += got;
            n -= std::size_t(got);
        }
        return true;
    }
    static void serve(int client)
    {
        noDelay(client);
        unsigned char hello[3], request[10];
        if (!readFull(client, hello, 3) || ::write(client, "\x05\x00", 2) != 2 || !readFull(client, request, 10) || request[3] != 1) {
            ::close(client);
            return;
        }
        sockaddr_in target {};
        target.sin_family = AF_INET;
        std::memcpy(&target.sin_addr, request + 4, 4);
        std::memcpy(&target.sin_port, request + 8, 2);
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(upstream, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
            ::close(upstream);
            ::close(client);
            return;
        }
        noDelay(upstream);
        const unsigned char ok[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        if (::write(client, ok, sizeof ok) != sizeof ok) {
            ::close(upstream);
            ::close(client);
            return;
        }
        std::thread down([client, upstream] { pump(upstream, client); });
        pump(client, upstream);
        down.join();
        ::close(upstream);
        ::close(client);
    }
    static void pump(int from, int to)
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        ::fcntl(pipe[1], F_SETPIPE_SZ, 1 << 20);
        for (;;) {
            const ssize_t in = ::splice(from, nullptr, pipe[1], nullptr, 1 << 20, SPLICE_F_MOVE);
            if (in <= 0)
                break;
            for (ssize_t left = in; left > 0;) {
                const ssize_t out = ::splice(pipe[0], nullptr, to, nullptr, std::size_t(left), SPLICE_F_MOVE);
                if (out <= 0)
                    goto done;
                left -= out;
            }
        }
    done:
        ::shutdown(to, SHUT_WR);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

// Answers each byte with one byte, a blocking thread per connection.
class ByteEcho {
public:
    ByteEcho() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0)), m_thread([this] { acceptLoop(); }) {}
    ~ByteEcho()
    {
        m_stopping = true;
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void acceptLoop()
    {
        for (;;) {
            const int fd = ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (m_stopping)
                    return;
                continue;
            }
            std::thread([fd] {
                noDelay(fd);
                char byte;
                while (::read(fd, &byte, 1) == 1 && ::write(fd, &byte, 1) == 1) {
                }
                ::close(fd);
            }).detach();
        }
    }
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::atomic<bool> m_stopping {false};
    std::thread m_thread;
};

// The minimal relay in a child process: this benchmark started again with kServeMinimal. The
// child writes its port to its standard output and ends when its standard input does.
constexpr const char *kServeMinimal = "--serve-minimal-relay";

int serveMinimal()
{
    MinimalRelay relay;
    const std::uint16_t port = relay.port();
    if (::write(STDOUT_FILENO, &port, sizeof port) != sizeof port)
        return 1;
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    ::_exit(0); // its tunnels' threads are detached: leave without waiting for them
}

class MinimalRelayProcess {
public:
    MinimalRelayProcess()
    {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        char self[] = "/proc/self/exe";
        char *argv[] = {self, const_cast<char *>(kServeMinimal), nullptr};
        if (posix_spawn(&m_pid, self, &actions, nullptr, argv, environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_lifeline = toChild[1];
        if (::read(fromChild[0], &m_port, sizeof m_port) != sizeof m_port)
            std::abort();
        ::close(fromChild[0]);
    }
    ~MinimalRelayProcess()
    {
        ::close(m_lifeline);
        waitpid(m_pid, nullptr, 0);
    }
    std::uint16_t port() const { return m_port; }

private:
    pid_t m_pid = 0;
    int m_lifeline = -1;
    std::uint16_t m_port = 0;
};

enum Way { Direct, Minimal, CoreSocks, CoreConnect, kWays };
const char *const kWayNames[kWays] = {"direct", "minimal", "socks", "connect"};

// The order of one round, rotated from round to round. No way follows a way through the same
// relay: the core's two listeners back to back would give the second a core whose threads and
// caches the first had just woken, while the minimal relay and the first of the two start cold.
// Every other round runs the cycle backwards, so each of the core's ways follows the direct path
// in half the rounds and the minimal relay in the other half: with one cycle, SOCKS5 always came
// after the direct path's round trips and CONNECT after the minimal relay's, and the two differed
// by that alone.
constexpr Way kCycle[2][kWays] = {{Direct, CoreSocks, Minimal, CoreConnect}, {Direct, CoreConnect, Minimal, CoreSocks}};

struct Ends {
    std::uint16_t minimalPort;
    const Core *core;
};

// A socket connected to `targetPort` by `way`; the count of body bytes its handshake read ahead.
tcp::socket open(asio::io_context &io, Way way, std::uint16_t targetPort, const Ends &ends, std::size_t *ahead = nullptr)
{
    tcp::socket s(io);
    switch (way) {
    case Direct: s.connect(tcp::endpoint(kLoopback, targetPort)); break;
    case Minimal:
        s.connect(tcp::endpoint(kLoopback, ends.minimalPort));
        socksHandshake(s, targetPort);
        break;
    case CoreSocks:
        s.connect(tcp::endpoint(kLoopback, ends.core->socksPort));
        socksHandshake(s, targetPort);
        break;
    default: {
        s.connect(tcp::endpoint(kLoopback, ends.core->httpPort));
        const auto n = connectHandshake(s, targetPort);
        if (ahead)
            *ahead = n;
    }
    }
    s.set_option(tcp::no_delay(true));
    return s;
}

// Seconds for `tunnels` parallel transfers of kTransferBytes each.
double bulk(Way way, int tunnels, std::uint16_t sourcePort, const Ends &ends)
{
    std::vector<std::thread> threads;
    std::atomic<std::size_t> bytes {0};
    const auto start = Clock::now();
    for (int i = 0; i < tunnels; ++i)
        threads.emplace_back([&] {
            asio::io_context io;
            std::size_t ahead = 0;
            auto s = open(io, way, sourcePort, ends, &ahead);
            bytes += ahead + drain(s);
        });
    for (auto &t : threads)
        t.join();
    if (bytes.load() != kTransferBytes * std::size_t(tunnels))
        std::abort();
    return secondsSince(start);
}

// Microseconds of each 1-byte round trip over one tunnel to the echo.
std::vector<double> roundTrips(Way way, std::uint16_t echoPort, const Ends &ends)
{
    asio::io_context io;
    auto s = open(io, way, echoPort, ends);
    const int fd = s.native_handle();
    std::vector<double> us;
    us.reserve(kRoundTrips);
    char byte = 'x';
    for (int i = 0; i < kRoundTrips + 100; ++i) {
        const auto start = Clock::now();
        if (::write(fd, &byte, 1) != 1 || ::read(fd, &byte, 1) != 1)
            std::abort();
        if (i >= 100) // the first ones warm the path
            us.push_back(secondsSince(start) * 1e6);
    }
    return us;
}

double loadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// Spinning threads: a machine busy with other work.
class Spinners {
public:
    explicit Spinners(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~Spinners()
    {
        m_stop = true;
        for (auto &t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop {false};
    std::vector<std::thread> m_threads;
};

void BM_RelayAgainstMinimal(benchmark::State &state)
{
    const double load1 = loadAverage();
    Source source(4); // a thread per tunnel of the four-tunnel transfers
    ByteEcho echo;
    MinimalRelayProcess minimal;
    Core core;
    const Ends ends {minimal.port(), &core};
    Spinners spinners(int(state.range(0)));
    for (int way = 0; way < kWays; ++way) // warm-up, not counted
        bulk(Way(way), 1, source.port(), ends);
    // Each round's figures per way: a burst of other work on the machine lands in one round of
    // one way, so the medians over rounds, and of the ratios within each round, are reported.
    std::vector<double> seconds1[kWays], seconds4[kWays], p50[kWays], p99[kWays];
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int k = 0; k < kWays; ++k) {
                const Way way = kCycle[round % 2][(round + k) % kWays];
                seconds1[way].push_back(bulk(way, 1, source.port(), ends));
                seconds4[way].push_back(bulk(way, 4, source.port(), ends));
                const auto t = roundTrips(way, echo.port(), ends);
                p50[way].push_back(percentile(t, 0.5));
                p99[way].push_back(percentile(t, 0.99));
            }
        }
    }
    // The median over rounds of a[i] / b[i].
    auto ratio = [](const std::vector<double> &a, const std::vector<double> &b) {
        std::vector<double> r;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            r.push_back(a[i] / b[i]);
        return median(r);
    };
    state.counters["load1"] = load1;
    state.counters["spinners"] = double(state.range(0));
    for (int way = 0; way < kWays; ++way) {
        const std::string name = kWayNames[way];
        state.counters["bulk1_GBps_" + name] = double(kTransferBytes) / median(seconds1[way]) / 1e9;
        state.counters["bulk4_GBps_" + name] = 4.0 * double(kTransferBytes) / median(seconds4[way]) / 1e9;
        state.counters["rtt_us_p50_" + name] = median(p50[way]);
        state.counters["rtt_us_p99_" + name] = median(p99[way]);
    }
    for (const Way way : {CoreSocks, CoreConnect}) {
        const std::string name = kWayNames[way];
        benchgoal::atLeast(state, "ratio_bulk1_" + name + "_over_minimal", ratio(seconds1[Minimal], seconds1[way]), 0.9);
        benchgoal::atLeast(state, "ratio_bulk4_" + name + "_over_minimal", ratio(seconds4[Minimal], seconds4[way]), 0.9);
        benchgoal::atMost(state, "ratio_rtt_p50_" + name + "_over_minimal", ratio(p50[way], p50[Minimal]), 1.5);
        benchgoal::atMost(state, "ratio_rtt_p99_" + name + "_over_minimal", ratio(p99[way], p99[Minimal]), 3);
    }
    state.counters["ratio_bulk1_minimal_over_direct"] = ratio(seconds1[Direct], seconds1[Minimal]);
    // The core against itself: both listeners hand their tunnels to the same relay, so how far
    // these stray from 1 is how far this run's noise alone moves a ratio over its rounds.
    state.counters["ratio_bulk1_socks_over_connect"] = ratio(seconds1[CoreConnect], seconds1[CoreSocks]);
    state.counters["ratio_bulk4_socks_over_connect"] = ratio(seconds4[CoreConnect], seconds4[CoreSocks]);
}
BENCHMARK(BM_RelayAgainstMinimal)->Arg(0)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The lookup that names a local client: sock_diag for the socket's user and inode, then the
// process holding it (this one, read again first as a recent holder, as in a burst), and
// sock_diag alone (what refusing another user's connection costs).
void BM_ProcessLookupPerConnection(benchmark::State &state)
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(kLoopback, 0));
    const bool diagOnly = state.range(0) == 1;
    std::size_t named = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        tcp::socket server = acceptor.accept();
        state.ResumeTiming();
        const auto peer = palvex::dataplane::tcpPeerSocket(server.remote_endpoint(), server.local_endpoint());
        if (!peer)
            std::abort();
        if (!diagOnly)
            named += !palvex::dataplane::ProcessIndex::shared().find(*peer).empty();
    }
    if (!diagOnly && named != std::size_t(state.iterations()))
        std::abort();
}
BENCHMARK(BM_ProcessLookupPerConnection)->ArgName("diag_only")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    raiseDescriptorLimit();
    if (argc == 2 && std::string_view(argv[1]) == kServeMinimal)
        return serveMinimal();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
