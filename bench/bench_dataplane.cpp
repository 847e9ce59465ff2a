// Whole-process measurements of the reference core's data plane on loopback. Every ratio is
// measured in alternating pairs in one run (straight to the origin, then through the core), so
// load drift on the machine moves both sides alike:
// - bulk transfer through SOCKS5 and HTTP CONNECT, one tunnel and four in parallel;
// - 10,000 tunnels held open: the active list's time, /v1/status while the list is polled, a
//   bulk transfer while the list is polled against the same transfer unloaded;
// - the core's resident memory and CPU after those tunnels closed.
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

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kTransferBytes = 64 * 1024 * 1024;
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
constexpr int kPairs = 5;

const auto kLoopback = asio::ip::make_address("127.0.0.1");

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 10,000 tunnels take 20,000 descriptors here and 20,000 in the core (which inherits the limit):
// raise the hard limit too where the system lets us (root), else take what it grants.
void raiseDescriptorLimit()
{
    rlimit wanted {262144, 262144};
    if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0)
        return;
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Sends kTransferBytes to every client that connects, then closes.
class Source {
public:
    Source() : m_acceptor(m_io, tcp::endpoint(kLoopback, 0)), m_thread([this] { accept(); m_io.run(); }) {}
    ~Source()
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
            send(std::make_shared<tcp::socket>(std::move(socket)), std::make_shared<std::size_t>(0));
            accept();
        });
    }
    void send(std::shared_ptr<tcp::socket> s, std::shared_ptr<std::size_t> sent)
    {
        static const std::string chunk(256 * 1024, 'b');
        if (*sent >= kTransferBytes) {
            boost::system::error_code ignored;
            s->shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        asio::async_write(*s, asio::buffer(chunk), [this, s, sent](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            *sent += n;
            send(s, sent);
        });
    }

    asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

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

std::uint16_t freePort()
{
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(kLoopback, 0));
    return a.local_endpoint().port();
}

// The real core, started on a DIRECT-only profile in a temporary home. PALVEX_THREADS and the
// allocator's settings pass through.
class Core {
public:
    Core()
    {
        char dir[] = "/tmp/palvex-bench-XXXXXX";
        m_home = mkdtemp(dir);
        socksPort = freePort();
        httpPort = freePort();
        apiPort = freePort();
        std::ofstream(m_home + "/bench.conf") << "[General]\napi-listen = 127.0.0.1:" << apiPort << "\nsocks5-listen = 127.0.0.1:"
                                              << socksPort << "\nhttp-listen = 127.0.0.1:" << httpPort
                                              << "\nloglevel = warn\n[Rule]\nFINAL,DIRECT\n";
        const std::string core = std::string(PALVEX_BUNDLE_DIR) + "/Resources/palvex";
        const std::string profile = m_home + "/bench.conf";
        std::vector<std::string> env = {"HOME=" + m_home, "XDG_DATA_HOME=" + m_home, "XDG_STATE_HOME=" + m_home};
        for (const char *name : {"PALVEX_THREADS", "MALLOC_ARENA_MAX", "GLIBC_TUNABLES"})
            if (const char *value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(core.c_str()), const_cast<char *>("run"), const_cast<char *>(profile.c_str()), nullptr};
        if (posix_spawn(&pid, core.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            std::abort();
        for (int i = 0; i < 200; ++i) {
            std::ifstream tokenFile(m_home + "/Palvex/api-token-" + std::to_string(apiPort));
            if (tokenFile >> token)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::abort();
    }
    ~Core()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf " + m_home).c_str());
    }
    long statusField(const std::string &field) const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (status >> key) {
            if (key == field) {
                long value = 0;
                status >> value;
                return value;
            }
            status.ignore(4096, '\n');
        }
        return 0;
    }
    long rssKiB() const { return statusField("VmRSS:"); }
    // User plus system CPU time in clock ticks.
    long cpuTicks() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return utime + stime;
    }

    // One request on a fresh connection; returns the body's size. The reply goes into a buffer
    // each thread keeps: a fresh buffer of megabytes per request would time this process's page
    // faults (about 60 µs each on a virtual machine) rather than the core.
    std::size_t get(const std::string &path) const
    {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(kLoopback, apiPort));
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                                    + "\r\nConnection: close\r\n\r\n";
        asio::write(s, asio::buffer(request));
        thread_local std::string reply;
        reply.clear();
        boost::system::error_code ec;
        char buffer[65536];
        for (;;) {
            const auto n = s.read_some(asio::buffer(buffer), ec);
            reply.append(buffer, n);
            if (ec)
                break;
        }
        if (!reply.starts_with("HTTP/1.1 200 "))
            std::abort();
        const auto body = reply.find("\r\n\r\n");
        return body == std::string::npos ? 0 : reply.size() - body - 4;
    }

    pid_t pid = 0;
    std::uint16_t socksPort = 0, httpPort = 0, apiPort = 0;
    std::string token;

private:
    std::string m_home;
};

void socksHandshake(tcp::socket &s, std::uint16_t port)
{
    const unsigned char hello[3] = {5, 1, 0};
    asio::write(s, asio::buffer(hello));
    unsigned char choice[2];
    asio::read(s, asio::buffer(choice));
    const unsigned char request[10] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFF)};
    asio::write(s, asio::buffer(request));
    unsigned char reply[10];
    asio::read(s, asio::buffer(reply));
    if (reply[1] != 0)
        std::abort();
}

// Returns how many body bytes came with the reply's head.
std::size_t connectHandshake(tcp::socket &s, std::uint16_t port)
{
    const std::string request = "CONNECT 127.0.0.1:" + std::to_string(port) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    asio::write(s, asio::buffer(request));
    asio::streambuf head;
    const std::size_t headSize = asio::read_until(s, head, "\r\n\r\n");
    const std::string status(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + 12);
    if (status.find(" 200") == std::string::npos)
        std::abort();
    return head.size() - headSize;
}

std::size_t drain(tcp::socket &s)
{
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    boost::system::error_code ec;
    while (!ec)
        total += s.read_some(asio::buffer(buffer), ec);
    return total;
}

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

// Direct and relayed transfers, alternating; the ratio is relayed throughput over direct.
void relayPairs(benchmark::State &state, Way way)
{
    const int tunnels = int(state.range(0));
    Source source;
    Core core;
    double direct = 0, relayed = 0;
    for (auto _ : state) {
        direct += transfer(Way::Direct, tunnels, source.port(), nullptr);
        relayed += transfer(way, tunnels, source.port(), &core);
    }
    state.counters["direct_GBps"] = double(kTransferBytes) * tunnels * double(state.iterations()) / direct / 1e9;
    state.counters["relayed_GBps"] = double(kTransferBytes) * tunnels * double(state.iterations()) / relayed / 1e9;
    state.counters["ratio_relayed_over_direct"] = direct / relayed;
}

void BM_SocksRelayPairs(benchmark::State &state) { relayPairs(state, Way::Socks); }
BENCHMARK(BM_SocksRelayPairs)->Arg(1)->Arg(4)->Iterations(kPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HttpConnectRelayPairs(benchmark::State &state) { relayPairs(state, Way::Connect); }
BENCHMARK(BM_HttpConnectRelayPairs)->Arg(1)->Arg(4)->Iterations(kPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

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
        double unloaded = 0, loaded = 0;
        for (int pair = 0; pair < 3; ++pair) {
            unloaded += transfer(Way::Socks, 1, source.port(), &core);
            startPolling();
            loaded += transfer(Way::Socks, 1, source.port(), &core);
            stopPolling();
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
