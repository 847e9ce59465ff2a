// Naming the programs of new clients must not stall tunnels already open. With 2,000 idle
// processes of the client's user beside it, a tunnel through the core's SOCKS5 listener carries
// 1-byte probes on a fixed schedule while nothing else happens, then while 20 new short-lived
// clients (each a new process) connect through the core at once and exchange a byte. A lookup
// that ran on a connection loop would hold every tunnel of that loop for as long as it reads /proc.
// Each round has an idle window and two bursts: the same 20 clients talking to the echo directly
// (what the burst's forks, exits and echoes cost the measuring process, with the core doing nothing
// for them), then through the core. The goal is the p50 of every busy probe over that of every
// direct one, pooled over the rounds: what naming and serving the new clients adds, with the core's
// loops as users run them. The same is reported with one loop (no goal): there the new clients'
// handshakes share the tunnel's thread, which on a virtual machine, where every wake-up of a peer
// costs a hypervisor exit, reads about 2x. The busy p50 over the idle p50 is reported beside it
// (on an 8-core machine the direct burst alone reads about 5x idle). The last benchmark counts
// how many short-lived clients' records name their program on a loaded machine.
#include "BenchGoals.h"
#include "CoreUnderBench.h"

#include <benchmark/benchmark.h>

#include <deque>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

using namespace benchcore;

namespace {

constexpr int kIdleProcesses = 2000;
constexpr int kNewClients = 20;
constexpr int kRounds = 11;
constexpr auto kIdleWindow = std::chrono::milliseconds(400);

// Answers every byte with the same byte.
class ByteEcho {
public:
    ByteEcho() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0))
    {
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~ByteEcho()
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
            auto s = std::make_shared<tcp::socket>(std::move(socket));
            s->set_option(tcp::no_delay(true));
            echo(s, std::make_shared<std::array<char, 256>>());
            accept();
        });
    }
    void echo(std::shared_ptr<tcp::socket> s, std::shared_ptr<std::array<char, 256>> buffer)
    {
        s->async_read_some(asio::buffer(*buffer), [this, s, buffer](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            asio::async_write(*s, asio::buffer(buffer->data(), n), [this, s, buffer](boost::system::error_code error, std::size_t) {
                if (!error)
                    echo(s, buffer);
            });
        });
    }
    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

// A process that forks the idle processes (each holding a socket, as real ones hold a few) and
// ends them when released. Forked before the core starts, from a process that holds little.
class IdleProcesses {
public:
    explicit IdleProcesses(int count)
    {
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0)
            std::abort();
        m_nursery = ::fork();
        if (m_nursery == 0) {
            // Only system calls from here on: the parent may have threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            ::close(release[1]); // else the release would never come
            static pid_t children[kIdleProcesses];
            int made = 0;
            for (; made < count && made < kIdleProcesses; ++made) {
                const pid_t child = ::fork();
                if (child == 0) {
                    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                    ::socket(AF_INET, SOCK_DGRAM, 0);
                    for (;;)
                        ::pause();
                }
                if (child < 0)
                    break;
                children[made] = child;
            }
            const char byte = made == count ? 'y' : 'n';
            (void)::write(ready[1], &byte, 1);
            char wait;
            (void)::read(release[0], &wait, 1);
            for (int i = 0; i < made; ++i)
                ::kill(children[i], SIGKILL);
            for (int i = 0; i < made; ++i)
                ::waitpid(children[i], nullptr, 0);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1 || byte != 'y')
            std::abort();
        ::close(ready[0]);
    }
    ~IdleProcesses()
    {
        ::close(m_release);
        ::waitpid(m_nursery, nullptr, 0);
    }

private:
    pid_t m_nursery = -1;
    int m_release = -1;
};

// One new client: a child process that connects through the core's SOCKS5 listener to the echo,
// exchanges a byte and ends. System calls only: the parent has threads.
pid_t startClient(std::uint16_t socksPort, std::uint16_t echoPort, bool direct)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in core {};
    core.sin_family = AF_INET;
    core.sin_port = htons(direct ? echoPort : socksPort);
    core.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&core), sizeof core) != 0)
        ::_exit(1);
    if (direct) {
        unsigned char echoed = 0;
        ::_exit(::write(fd, "x", 1) == 1 && ::read(fd, &echoed, 1) == 1 ? 0 : 1);
    }
    const unsigned char hello[3] = {5, 1, 0};
    const unsigned char request[10] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(echoPort >> 8),
                                       static_cast<unsigned char>(echoPort & 0xFF)};
    unsigned char reply[12];
    auto readExactly = [fd](unsigned char *into, std::size_t size) {
        for (std::size_t got = 0; got < size;) {
            const auto n = ::read(fd, into + got, size - got);
            if (n <= 0)
                return false;
            got += std::size_t(n);
        }
        return true;
    };
    if (::write(fd, hello, 3) != 3 || !readExactly(reply, 2) || ::write(fd, request, 10) != 10 || !readExactly(reply, 10)
        || reply[1] != 0 || ::write(fd, "x", 1) != 1 || !readExactly(reply, 1))
        ::_exit(1);
    ::_exit(0);
}

// A process that starts the bursts of new clients: forked before the measurement, so this one,
// which holds the tunnel and the echo, never forks while it measures (a fork here would make every
// page its threads write afterwards a copy, and that would be measured). Each burst starts
// `clients` at once and is over when all have ended.
class Launcher {
public:
    Launcher(int clients, std::uint16_t socksPort, std::uint16_t echoPort)
    {
        int command[2], result[2];
        if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(result, O_CLOEXEC) != 0)
            std::abort();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(command[1]);
            ::close(result[0]);
            char go;
            while (::read(command[0], &go, 1) == 1) {
                pid_t children[64];
                const int count = clients < 64 ? clients : 64;
                for (int i = 0; i < count; ++i)
                    children[i] = startClient(socksPort, echoPort, go == 'd');
                bool ok = true;
                for (int i = 0; i < count; ++i) {
                    int status = 0;
                    ok = ::waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
                }
                const char done = ok ? 'y' : 'n';
                (void)::write(result[1], &done, 1);
            }
            ::_exit(0);
        }
        ::close(command[0]);
        ::close(result[1]);
        m_command = command[1];
        m_result = result[0];
    }
    ~Launcher()
    {
        ::close(m_command);
        ::close(m_result);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A burst of clients, through the core or (`direct`) straight to the echo.
    void start(bool direct) const
    {
        if (::write(m_command, direct ? "d" : "g", 1) != 1)
            std::abort();
    }
    // Waits for the burst's end; false when a client failed.
    bool finished() const
    {
        char done = 0;
        return ::read(m_result, &done, 1) == 1 && done == 'y';
    }

private:
    pid_t m_pid = -1;
    int m_command = -1, m_result = -1;
};

// Round trips of probes sent on a fixed schedule (one a millisecond) over `fd` until `until`
// says stop: the microseconds from each probe's planned send to its echo. Measured from the plan,
// not from the send, a tunnel held up for a second counts as the thousand probes it held, not as
// one slow round trip (a client waiting for each answer before the next would see only that one).
template<class Until>
std::vector<double> probes(int fd, Until until)
{
    constexpr auto kEvery = std::chrono::microseconds(1000);
    std::mutex mutex;
    std::deque<Clock::time_point> planned;
    std::thread writer([&] {
        auto next = Clock::now();
        bool last = false;
        while (!last) {
            std::this_thread::sleep_until(next);
            last = until();
            {
                std::lock_guard lock(mutex);
                planned.push_back(next);
            }
            const char byte = last ? 'E' : 'x';
            if (::write(fd, &byte, 1) != 1)
                std::abort();
            next += kEvery;
        }
    });
    std::vector<double> us;
    char bytes[256];
    for (bool end = false; !end;) {
        const auto n = ::read(fd, bytes, sizeof bytes);
        if (n <= 0)
            std::abort();
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        for (ssize_t i = 0; i < n; ++i) {
            us.push_back(std::chrono::duration<double, std::micro>(now - planned.front()).count());
            planned.pop_front();
            end = end || bytes[i] == 'E';
        }
    }
    writer.join();
    return us;
}

// `environment` starts the core (empty: its default loops).
void tunnelWhileNewProgramsConnect(benchmark::State &state, std::vector<std::string> environment, bool goal)
{
    ByteEcho echo;
    IdleProcesses idle(kIdleProcesses);
    Core core(std::move(environment));
    asio::io_context io;
    tcp::socket tunnel(io);
    tunnel.connect(tcp::endpoint(kLoopback, core.socksPort));
    socksHandshake(tunnel, echo.port());
    tunnel.set_option(tcp::no_delay(true));
    const int fd = tunnel.native_handle();
    const Launcher launcher(kNewClients, core.socksPort, echo.port());
    // Warm: the first round trips, and the tunnel's own program named.
    const auto warmUntil = Clock::now() + kIdleWindow;
    probes(fd, [&] { return Clock::now() >= warmUntil; });

    std::vector<double> quiet, direct, busy, busyMax;
    int failedClients = 0;
    // A burst: every client started at once, round trips until the last has ended.
    const auto burst = [&](bool straight) {
        launcher.start(straight);
        std::atomic<bool> done {false};
        std::thread reaper([&] {
            failedClients += launcher.finished() ? 0 : 1;
            done = true;
        });
        auto measured = probes(fd, [&] { return done.load(); });
        reaper.join();
        return measured;
    };
    const auto append = [](std::vector<double> &to, const std::vector<double> &from) { to.insert(to.end(), from.begin(), from.end()); };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto idleUntil = Clock::now() + kIdleWindow;
            append(quiet, probes(fd, [&] { return Clock::now() >= idleUntil; }));
            append(direct, burst(true));
            const auto through = burst(false);
            busyMax.push_back(percentile(through, 1.0));
            append(busy, through);
        }
    }
    if (failedClients > 0)
        std::abort();
    const double idleP50 = percentile(quiet, 0.5), directP50 = percentile(direct, 0.5), busyP50 = percentile(busy, 0.5);
    state.counters["idle_processes"] = kIdleProcesses;
    state.counters["new_clients_per_round"] = kNewClients;
    state.counters["rounds"] = kRounds;
    state.counters["rtt_us_p50_idle"] = idleP50;
    state.counters["rtt_us_p50_direct_burst"] = directP50;
    state.counters["rtt_us_p50_busy"] = busyP50;
    state.counters["rtt_us_max_busy"] = median(busyMax);
    state.counters["ratio_rtt_p50_busy_over_idle"] = busyP50 / idleP50;
    if (goal)
        benchgoal::atMost(state, "ratio_rtt_p50_busy_over_direct_burst", busyP50 / directP50, 2.0);
    else
        state.counters["ratio_rtt_p50_busy_over_direct_burst"] = busyP50 / directP50;
}

void BM_TunnelWhileNewProgramsConnect(benchmark::State &state)
{
    tunnelWhileNewProgramsConnect(state, {}, true);
}
BENCHMARK(BM_TunnelWhileNewProgramsConnect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TunnelWhileNewProgramsConnectOneLoop(benchmark::State &state)
{
    tunnelWhileNewProgramsConnect(state, {"PALVEX_THREADS=1"}, false);
}
BENCHMARK(BM_TunnelWhileNewProgramsConnectOneLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Processes that keep every core busy, as a build does; ended with this object.
class Spinners {
public:
    explicit Spinners(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long turns = 0;
                for (;;)
                    turns = turns + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~Spinners()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> m_children;
};

constexpr int kNamedRounds = 10;
constexpr int kHeldSockets = 4000;

// Short-lived clients keep their names under load. Twice as many spinning processes as cores,
// 2,000 idle processes of the clients' user beside them, and this process holding 4,000 sockets
// and naming a connection of its own before each burst (so it is a recent holder, slow to read).
// Each burst starts 20 new clients at once, each a new process that connects through the SOCKS5
// listener, exchanges a byte and ends (a command-line call). The figure is the share of their
// records that name a program, read from the recent records once every late name had time to
// come. No goal: compare builds with PALVEX_BENCH_CORE.
void BM_ShortLivedClientsNamedUnderLoad(benchmark::State &state)
{
    ByteEcho echo;
    ByteEcho own;
    IdleProcesses idle(kIdleProcesses);
    Core core;
    const Launcher launcher(kNewClients, core.socksPort, echo.port());
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    int failedClients = 0;
    {
        const Spinners load(2 * cores);
        // Opened after the forks: neither the clients nor the spinners hold them.
        std::vector<int> held;
        for (int i = 0; i < kHeldSockets; ++i)
            if (const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); fd >= 0)
                held.push_back(fd);
        for (auto _ : state) {
            for (int round = 0; round < kNamedRounds; ++round) {
                asio::io_context io;
                tcp::socket mine(io);
                mine.connect(tcp::endpoint(kLoopback, core.socksPort));
                socksHandshake(mine, own.port());
                asio::write(mine, asio::buffer("x", 1));
                char echoed = 0;
                asio::read(mine, asio::buffer(&echoed, 1));
                launcher.start(false);
                failedClients += launcher.finished() ? 0 : 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::seconds(2)); // late names come as updates
        for (const int fd : held)
            ::close(fd);
    }
    if (failedClients > 0)
        std::abort();
    const std::string records = core.body("/v1/connections");
    const std::string target = "\"target\":\"127.0.0.1:" + std::to_string(echo.port()) + "\"";
    int clients = 0, named = 0;
    for (auto at = records.find("{\"id\":"); at != std::string::npos;) {
        const auto next = records.find("{\"id\":", at + 1);
        const std::string record = records.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (record.find(target) != std::string::npos) {
            ++clients;
            named += record.find("\"process\":\"") != std::string::npos ? 1 : 0;
        }
        at = next;
    }
    state.counters["spinning_processes"] = 2 * cores;
    state.counters["clients"] = clients;
    state.counters["named"] = named;
    state.counters["named_share"] = clients > 0 ? double(named) / clients : 0.0;
}
BENCHMARK(BM_ShortLivedClientsNamedUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
