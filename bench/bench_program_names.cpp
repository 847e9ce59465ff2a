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
#include "ClientProcesses.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>

using namespace benchcore;

namespace {

constexpr int kIdleProcesses = 2000;
constexpr int kNewClients = 20;
constexpr int kRounds = 11;
constexpr auto kIdleWindow = std::chrono::milliseconds(400);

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
    const auto [clients, named] = namedRecords(core, echo.port());
    state.counters["spinning_processes"] = 2 * cores;
    state.counters["clients"] = clients;
    state.counters["named"] = named;
    state.counters["named_share"] = clients > 0 ? double(named) / clients : 0.0;
}
BENCHMARK(BM_ShortLivedClientsNamedUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kHeavyProcesses = 50;
constexpr int kHeavySockets = 400;
constexpr auto kStreamEvery = std::chrono::microseconds(5000); // 200 clients a second
constexpr int kVictimConnections = 80;
constexpr auto kVictimEvery = std::chrono::milliseconds(100);
constexpr const char *kVictimName = "palvex-victim";

// The older program of the sustained stream: `kVictimConnections` tunnels one every
// `kVictimEvery`, each a new socket; prints how many the core served (routed by its
// PROCESS-NAME rule: the profile rejects everything else). Runs as a copy of this binary under
// another name, started before the processes it must be found behind.
int victimMain(std::uint16_t socksPort, std::uint16_t echoPort)
{
    char go = 0;
    if (::read(0, &go, 1) != 1)
        return 1;
    int routed = 0;
    for (int i = 0; i < kVictimConnections; ++i) {
        const auto start = Clock::now();
        const int fd = connectLoopback(socksPort);
        const auto request = socksRequest(echoPort);
        unsigned char choice[2], reply[10];
        if (fd >= 0 && ::write(fd, request.data(), request.size()) == ssize_t(request.size()) && readExactly(fd, choice, 2)
            && readExactly(fd, reply, 10) && reply[1] == 0 && ::write(fd, "x", 1) == 1 && readExactly(fd, reply, 1))
            ++routed;
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_until(start + kVictimEvery);
    }
    std::printf("%d\n", routed);
    return 0;
}

// A copy of this binary named kVictimName, started in victim mode; its stdin starts it.
class Victim {
public:
    Victim(std::uint16_t socksPort, std::uint16_t echoPort)
    {
        char dir[] = "/tmp/palvex-victim-XXXXXX";
        m_dir = ::mkdtemp(dir);
        m_path = m_dir + "/" + kVictimName;
        std::system(("cp /proc/" + std::to_string(::getpid()) + "/exe " + m_path).c_str());
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        const std::string socks = std::to_string(socksPort), echo = std::to_string(echoPort);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const char *argv[] = {m_path.c_str(), "--victim", socks.c_str(), echo.c_str(), nullptr};
            ::execv(m_path.c_str(), const_cast<char **>(argv));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_go = in[1];
        m_result = out[0];
    }
    ~Victim()
    {
        ::close(m_go);
        ::close(m_result);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        std::system(("rm -rf " + m_dir).c_str());
    }
    // Runs its tunnels; how many were served.
    int run() const
    {
        if (::write(m_go, "g", 1) != 1)
            std::abort();
        std::string text;
        char buffer[64];
        for (ssize_t n; (n = ::read(m_result, buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(n));
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

private:
    std::string m_dir, m_path;
    pid_t m_pid = -1;
    int m_go = -1, m_result = -1;
};

// A sustained stream of short-lived clients that send their request and end without waiting
// (200 a second), beside 50 processes of the same user holding 400 sockets each, and an older
// program under a PROCESS-NAME rule (everything else is rejected) opening a tunnel every 100 ms:
// how many of its tunnels its rule routed (each waits up to 3 s for its name, then goes to FINAL),
// and the core's CPU meanwhile. Compare builds with PALVEX_BENCH_CORE.
void BM_OlderProgramBesideAStreamOfEndedClients(benchmark::State &state)
{
    ByteEcho echo;
    Core core({}, std::string("PROCESS-NAME,") + kVictimName + ",DIRECT\nFINAL,REJECT\n");
    const Victim victim(core.socksPort, echo.port());
    const HeavyProcesses heavy(kHeavyProcesses, kHeavySockets); // newer than the victim
    int routed = 0;
    long ticks = 0;
    for (auto _ : state) {
        const ClientStream stream(core.socksPort, echo.port(), false, kStreamEvery);
        const long before = core.cpuTicks();
        routed = victim.run();
        ticks = core.cpuTicks() - before;
    }
    if (routed < 0)
        std::abort();
    state.counters["older_connections"] = kVictimConnections;
    state.counters["older_routed_by_rule"] = routed;
    state.counters["core_cpu_s"] = cpuSeconds(ticks);
}
BENCHMARK(BM_OlderProgramBesideAStreamOfEndedClients)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 short-lived clients a second that wait for their reply, beside 50 processes of their user
// holding 400 sockets each, for 8 s: the core's CPU, and the share of records named.
void BM_WaitingClientsBesideHeavyProcesses(benchmark::State &state)
{
    ByteEcho echo;
    Core core;
    const HeavyProcesses heavy(kHeavyProcesses, kHeavySockets);
    long ticks = 0;
    for (auto _ : state) {
        const long before = core.cpuTicks();
        {
            const ClientStream stream(core.socksPort, echo.port(), true, kStreamEvery);
            std::this_thread::sleep_for(std::chrono::seconds(8));
        }
        ticks = core.cpuTicks() - before;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1)); // late names come as updates
    const auto [clients, named] = namedRecords(core, echo.port());
    state.counters["clients"] = clients;
    state.counters["named_share"] = clients > 0 ? double(named) / clients : 0.0;
    state.counters["core_cpu_s"] = cpuSeconds(ticks);
}
BENCHMARK(BM_WaitingClientsBesideHeavyProcesses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kBursts = 10;
constexpr int kBurstConnections = 600;

// A long-lived program (this one) opening tunnels held 1 ms, in bursts of 600: the share named in
// each burst (the first, the fifth and the tenth are reported), and the core's CPU per tunnel.
// With state.range(0) spinning threads beside it (0 or 16).
void BM_LongLivedProgramShortConnections(benchmark::State &state)
{
    Core core;
    std::vector<double> shares;
    long ticks = 0;
    {
        const Spinners load(int(state.range(0)));
        for (auto _ : state) {
            for (int burst = 0; burst < kBursts; ++burst) {
                ByteEcho echo; // one per burst: its records are told apart by target
                const long before = core.cpuTicks();
                for (int i = 0; i < kBurstConnections; ++i) {
                    asio::io_context io;
                    tcp::socket tunnel(io);
                    tunnel.connect(tcp::endpoint(kLoopback, core.socksPort));
                    socksHandshake(tunnel, echo.port());
                    asio::write(tunnel, asio::buffer("x", 1));
                    char echoed = 0;
                    asio::read(tunnel, asio::buffer(&echoed, 1));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                ticks += core.cpuTicks() - before;
                std::this_thread::sleep_for(std::chrono::milliseconds(700)); // held closes and late names
                const auto [clients, named] = namedRecords(core, echo.port());
                shares.push_back(clients > 0 ? double(named) / clients : 0.0);
            }
        }
    }
    state.counters["spinning_threads"] = double(state.range(0));
    state.counters["named_share_burst_1"] = shares.front();
    state.counters["named_share_burst_5"] = shares[4];
    state.counters["named_share_burst_10"] = shares.back();
    state.counters["core_cpu_us_per_connection"] = cpuSeconds(ticks) * 1e6 / (kBursts * kBurstConnections);
}
BENCHMARK(BM_LongLivedProgramShortConnections)->Arg(0)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Short-lived clients refused by a REJECT rule end as soon as they read the refusal: the share of
// their records named, and how long each waited for its refusal (at most 50 ms of it for the
// name). Bursts of 20 forked clients, 10 rounds, 16 spinning processes beside them.
void BM_RefusedClientsNamed(benchmark::State &state)
{
    ByteEcho echo;
    Core core({}, "FINAL,REJECT\n");
    int waits[2];
    if (::pipe2(waits, O_CLOEXEC) != 0)
        std::abort();
    std::vector<double> waited;
    {
        const Spinners load(16);
        for (auto _ : state) {
            for (int round = 0; round < kNamedRounds; ++round) {
                std::vector<pid_t> children;
                for (int i = 0; i < kNewClients; ++i) {
                    const pid_t child = ::fork();
                    if (child == 0) { // system calls only
                        const int fd = connectLoopback(core.socksPort);
                        const auto request = socksRequest(echo.port());
                        timespec sent {}, answered {};
                        unsigned char choice[2], reply[2];
                        ::clock_gettime(CLOCK_MONOTONIC, &sent);
                        if (fd < 0 || ::write(fd, request.data(), request.size()) != ssize_t(request.size()) || !readExactly(fd, choice, 2)
                            || !readExactly(fd, reply, 2))
                            ::_exit(1);
                        ::clock_gettime(CLOCK_MONOTONIC, &answered);
                        const std::int64_t us = (answered.tv_sec - sent.tv_sec) * 1000000 + (answered.tv_nsec - sent.tv_nsec) / 1000;
                        ::_exit(::write(waits[1], &us, sizeof us) == sizeof us && reply[1] != 0 ? 0 : 1);
                    }
                    if (child > 0)
                        children.push_back(child);
                }
                for (const pid_t child : children) {
                    int status = 0;
                    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
                        std::abort();
                    std::int64_t us = 0;
                    if (::read(waits[0], &us, sizeof us) != sizeof us)
                        std::abort();
                    waited.push_back(double(us) / 1000.0);
                }
            }
        }
    }
    ::close(waits[0]);
    ::close(waits[1]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto [clients, named] = namedRecords(core, echo.port());
    state.counters["clients"] = clients;
    state.counters["named_share"] = clients > 0 ? double(named) / clients : 0.0;
    state.counters["refusal_ms_p50"] = percentile(waited, 0.5);
    state.counters["refusal_ms_max"] = percentile(waited, 1.0);
}
BENCHMARK(BM_RefusedClientsNamed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--victim")
        return victimMain(std::uint16_t(std::atoi(argv[2])), std::uint16_t(std::atoi(argv[3])));
    raiseDescriptorLimit();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
