// Whole-process measurement of the reference core's event stream with clients that never read:
// ten such clients while the core writes 700 log events of 16 kB each. Reports the core's
// resident memory before, at its highest, and after the clients were dropped.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// These clients never read from their sockets.
constexpr int kSilentClients = 10;
constexpr int kEvents = 700;
// Each client is sent 700 × 16,384 bytes, about 11.2 MB of event text, that it never reads.
constexpr std::size_t kEventBytes = 16 * 1024;

// The acceptor binds port 0, the system assigns a port, and the acceptor closes on return, leaving
// that number for the core's api-listen.
std::uint16_t freePort()
{
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Returns an empty string when the file is missing; the constructor's token poll relies on this.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The real core with one select group whose 16-kB name every selection logs.
class Core {
public:
    // Writes a profile that listens for the API on a fresh port, then spawns the bundled binary
    // with its output sent to /dev/null and an environment of only HOME and the two XDG
    // directories. The constructor aborts when the spawn fails or when no token file appears.
    explicit Core(const std::string &groupName)
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char dir[] = "/tmp/palvex-bench-XXXXXX";
        m_home = mkdtemp(dir);
        apiPort = freePort();
        std::ofstream(m_home + "/bench.conf") << "[General]\napi-listen = 127.0.0.1:" << apiPort << "\n[Proxy Group]\n"
                                              << groupName << " = select, DIRECT, REJECT\n[Rule]\nFINAL,DIRECT\n";
        const std::string core = std::string(PALVEX_BUNDLE_DIR) + "/Resources/palvex";
        const std::string profile = m_home + "/bench.conf";
        const std::string home = "HOME=" + m_home, data = "XDG_DATA_HOME=" + m_home, state = "XDG_STATE_HOME=" + m_home;
        char *argv[] = {const_cast<char *>(core.c_str()), const_cast<char *>("run"), const_cast<char *>(profile.c_str()), nullptr};
        char *envp[] = {const_cast<char *>(home.c_str()), const_cast<char *>(data.c_str()), const_cast<char *>(state.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid, core.c_str(), &actions, nullptr, argv, envp) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        // Polls up to 200 × 25 ms = 5 s for the token file that the core writes for this port.
        for (int i = 0; i < 200 && token.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            token = readFile(m_home + "/Palvex/api-token-" + std::to_string(apiPort));
        }
        if (token.empty())
            std::abort();
    }
    // Terminates the core and reaps it before deleting its directory.
    ~Core()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf " + m_home).c_str());
    }
    // Reads /proc/<pid>/status word by word until "VmRSS:" and returns the next number, in KiB;
    // the result is 0 when the key is absent or the file cannot be read.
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
            // Skips the rest of the line, so the next word read is the following line's key.
            status.ignore(4096, '\n');
        }
        return 0;
    }
    // Counts the log lines the core wrote for dropped event clients; the search restarts at at +
    // 1, so each occurrence is counted once.
    int dropped() const
    {
        const auto log = readFile(m_home + "/Palvex/logs/core.log");
        int count = 0;
        for (auto at = log.find("event stream client dropped"); at != std::string::npos; at = log.find("event stream client dropped", at + 1))
            ++count;
        return count;
    }
    pid_t pid = 0;
    std::uint16_t apiPort = 0;
    std::string token;

private:
    std::string m_home;
};

// A receive buffer, when given, is set before connecting, so it applies to the connection from its
// start.
tcp::socket connectApi(asio::io_context &io, const Core &core, int receiveBuffer = 0)
{
    tcp::socket s(io);
    s.open(tcp::v4());
    if (receiveBuffer > 0)
        s.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), core.apiPort));
    return s;
}

void BM_NonReadingEventClients(benchmark::State &state)
{
    const std::string group(kEventBytes, 'g');
    Core core(group);
    asio::io_context io;
    auto api = connectApi(io, core);
    asio::streambuf replies;
    // Alternating REJECT and DIRECT by parity makes every request a real change of selection, so
    // each one makes the core log the 16-kB group name.
    auto select = [&](int i) {
        const std::string request = "POST /v1/policies/" + group + (i % 2 ? "?select=DIRECT" : "?select=REJECT")
                                    + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nAuthorization: Bearer " + core.token + "\r\n\r\n";
        asio::write(api, asio::buffer(request));
        const auto n = asio::read_until(api, replies, "\r\n\r\n");
        replies.consume(n);
    };
    // Twenty selections before the baseline is taken.
    for (int i = 0; i < 20; ++i) // warm: the same work without event clients
        select(i);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long before = core.rssKiB();
    long highest = before, after = 0;
    int dropped = 0;
    for (auto _ : state) {
        // The silent sockets stay open until the iteration ends, after the drops and the final
        // memory have been read.
        std::vector<tcp::socket> silent;
        for (int i = 0; i < kSilentClients; ++i) {
            silent.push_back(connectApi(io, core, 4096));
            const std::string request = "GET /v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\nAuthorization: Bearer "
                                        + core.token + "\r\n\r\n";
            asio::write(silent.back(), asio::buffer(request));
        }
        // Gives the ten subscriptions time to be set up before the events start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < kEvents; ++i) {
            select(i);
            // Memory is sampled every 25th selection (28 samples) and once more after the loop,
            // keeping the peak.
            if (i % 25 == 0)
                highest = std::max(highest, core.rssKiB());
        }
        highest = std::max(highest, core.rssKiB());
        // Waits up to 200 × 50 ms = 10 s for the log to show all ten clients dropped.
        for (int i = 0; i < 200 && core.dropped() < kSilentClients; ++i) // within the 5 s stall time and a tick
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        after = core.rssKiB();
        dropped = core.dropped();
    }
    state.counters["rss_before_KiB"] = double(before);
    state.counters["rss_highest_KiB"] = double(highest);
    state.counters["rss_after_drop_KiB"] = double(after);
    state.counters["clients_dropped"] = double(dropped);
}
// A single iteration, since the core and its clients make up one whole-process run.
BENCHMARK(BM_NonReadingEventClients)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
