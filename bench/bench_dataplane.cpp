// Whole-process measurements of the reference core's data plane on loopback: bulk transfer
// through the SOCKS5 listener (DIRECT) beside the same transfer straight to the origin, and
// 1,000 tunnels held open with the core's resident memory before and after.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kTransferBytes = 64 * 1024 * 1024;
constexpr int kHeldConnections = 1000;

// Sends kTransferBytes to every client that connects, then closes; echoes nothing.
class Source {
public:
    Source() : m_acceptor(m_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), m_thread([this] { serve(); }) {}
    ~Source()
    {
        m_io.stop();
        m_thread.join();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void serve()
    {
        accept();
        m_io.run();
    }
    void accept()
    {
        m_acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            auto s = std::make_shared<tcp::socket>(std::move(socket));
            auto sent = std::make_shared<std::size_t>(0);
            send(s, sent);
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

std::uint16_t freePort()
{
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// The real core, started on a DIRECT-only profile in a temporary home.
class Core {
public:
    Core()
    {
        char dir[] = "/tmp/palvex-bench-XXXXXX";
        m_home = mkdtemp(dir);
        socksPort = freePort();
        const auto apiPort = freePort();
        std::ofstream(m_home + "/bench.conf") << "[General]\napi-listen = 127.0.0.1:" << apiPort
                                              << "\nsocks5-listen = 127.0.0.1:" << socksPort
                                              << "\nloglevel = warn\n[Rule]\nFINAL,DIRECT\n";
        const std::string core = std::string(PALVEX_BUNDLE_DIR) + "/Resources/palvex";
        const std::string profile = m_home + "/bench.conf";
        const std::string home = "HOME=" + m_home, data = "XDG_DATA_HOME=" + m_home, state = "XDG_STATE_HOME=" + m_home;
        char *argv[] = {const_cast<char *>(core.c_str()), const_cast<char *>("run"), const_cast<char *>(profile.c_str()), nullptr};
        char *envp[] = {const_cast<char *>(home.c_str()), const_cast<char *>(data.c_str()), const_cast<char *>(state.c_str()), nullptr};
        if (posix_spawn(&pid, core.c_str(), nullptr, nullptr, argv, envp) != 0)
            std::abort();
        for (int i = 0; i < 100; ++i) { // ready when the SOCKS port answers
            asio::io_context io;
            tcp::socket s(io);
            boost::system::error_code ec;
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), socksPort), ec);
            if (!ec)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::abort();
    }
    ~Core()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf " + m_home).c_str());
    }
    long rssKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                long kib = 0;
                status >> kib;
                return kib;
            }
            status.ignore(4096, '\n');
        }
        return 0;
    }
    pid_t pid = 0;
    std::uint16_t socksPort = 0;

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

std::size_t drain(tcp::socket &s)
{
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    boost::system::error_code ec;
    while (!ec)
        total += s.read_some(asio::buffer(buffer), ec);
    return total;
}

void BM_BulkStraightToOrigin(benchmark::State &state)
{
    Source source;
    for (auto _ : state) {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), source.port()));
        benchmark::DoNotOptimize(drain(s));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTransferBytes));
}
BENCHMARK(BM_BulkStraightToOrigin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BulkThroughSocksDirect(benchmark::State &state)
{
    Source source;
    Core core;
    for (auto _ : state) {
        asio::io_context io;
        tcp::socket s(io);
        s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.socksPort));
        socksHandshake(s, source.port());
        benchmark::DoNotOptimize(drain(s));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTransferBytes));
}
BENCHMARK(BM_BulkThroughSocksDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Holds kHeldConnections idle tunnels to an idle listener; reports the core's memory.
void BM_HoldThousandTunnels(benchmark::State &state)
{
    asio::io_context io;
    tcp::acceptor idle(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), true);
    idle.listen(4096);
    std::vector<tcp::socket> accepted;
    std::function<void()> accept = [&] {
        idle.async_accept([&](boost::system::error_code ec, tcp::socket s) {
            if (ec)
                return;
            accepted.push_back(std::move(s));
            accept();
        });
    };
    accept();
    std::thread server([&io] { io.run(); });
    Core core;
    const long before = core.rssKiB();
    long held = 0, afterFirst = 0, afterSecond = 0;
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) {
            asio::io_context clientIo;
            std::vector<tcp::socket> clients;
            clients.reserve(kHeldConnections);
            for (int i = 0; i < kHeldConnections; ++i) {
                clients.emplace_back(clientIo);
                clients.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.socksPort));
                socksHandshake(clients.back(), idle.local_endpoint().port());
            }
            held = core.rssKiB();
            clients.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            (round == 0 ? afterFirst : afterSecond) = core.rssKiB();
        }
    }
    state.counters["rss_before_KiB"] = double(before);
    state.counters["rss_1000_open_KiB"] = double(held);
    state.counters["rss_after_round1_KiB"] = double(afterFirst);
    state.counters["rss_after_round2_KiB"] = double(afterSecond);
    io.stop();
    server.join();
}
BENCHMARK(BM_HoldThousandTunnels)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
