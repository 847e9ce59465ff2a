// The reference core as a process for whole-process benchmarks, a bulk source, and the
// clients' handshakes, shared by the data plane benchmarks.
#pragma once

#include <boost/asio.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchcore {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kTransferBytes = 64 * 1024 * 1024;
inline const auto kLoopback = asio::ip::make_address("127.0.0.1");

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 10,000 tunnels take 20,000 descriptors here and 20,000 in the core (which inherits the limit):
// raise the hard limit too where the system lets us (root), else take what it grants.
inline void raiseDescriptorLimit()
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

// Sends kTransferBytes to every client that connects, then closes. Its loop runs on `threads`
// threads: one thread feeding several tunnels at once becomes the limit of what is measured.
// Each socket has one write in flight, so its handlers never run at once.
class Source {
public:
    explicit Source(int threads = 1) : m_acceptor(m_io, tcp::endpoint(kLoopback, 0))
    {
        accept();
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { m_io.run(); });
    }
    ~Source()
    {
        m_io.stop();
        for (auto &thread : m_threads)
            thread.join();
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
    std::vector<std::thread> m_threads;
};

inline std::uint16_t freePort()
{
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(kLoopback, 0));
    return a.local_endpoint().port();
}

// The real core, started on a DIRECT-only profile (or the `rules` given) in a temporary home.
// PALVEX_THREADS and the allocator's settings pass through; `environment` ("NAME=value") goes
// before them. At `loglevel` info it writes a line per connection: its output then goes to
// /dev/null (core.log still has every line).
class Core {
public:
    explicit Core(std::vector<std::string> environment = {}, std::string rules = "FINAL,DIRECT\n", std::string loglevel = "warn")
        : m_extraEnvironment(std::move(environment)), m_rules(std::move(rules)), m_loglevel(std::move(loglevel))
    {
        char dir[] = "/tmp/palvex-bench-XXXXXX";
        m_home = mkdtemp(dir);
        // The ports are free when chosen, but another process on a shared machine may bind one
        // before the core does: the core then exits, and is started again on fresh ports.
        for (int attempt = 0; attempt < 5; ++attempt)
            if (start())
                return;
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
        const auto &reply = response(path);
        const auto body = reply.find("\r\n\r\n");
        return body == std::string::npos ? 0 : reply.size() - body - 4;
    }
    // The body of one request's answer.
    std::string body(const std::string &path) const
    {
        const auto &reply = response(path);
        const auto body = reply.find("\r\n\r\n");
        return body == std::string::npos ? std::string() : reply.substr(body + 4);
    }

    pid_t pid = 0;
    std::uint16_t socksPort = 0, httpPort = 0, apiPort = 0;
    std::string token;

private:
    const std::string &response(const std::string &path) const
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
        dechunk(reply);
        return reply;
    }

    // A chunked reply's body as sent, in place: the long lists come a chunk at a time.
    static void dechunk(std::string &reply)
    {
        const auto head = reply.find("\r\n\r\n");
        if (head == std::string::npos)
            return;
        std::string fields = reply.substr(0, head);
        std::transform(fields.begin(), fields.end(), fields.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (fields.find("\r\ntransfer-encoding: chunked") == std::string::npos)
            return;
        std::size_t read = head + 4, write = head + 4;
        for (;;) {
            const auto lineEnd = reply.find("\r\n", read);
            if (lineEnd == std::string::npos)
                std::abort();
            const std::size_t size = std::stoul(reply.substr(read, lineEnd - read), nullptr, 16);
            read = lineEnd + 2;
            if (size == 0 || read + size > reply.size())
                break;
            std::memmove(reply.data() + write, reply.data() + read, size); // moves left: write <= read
            write += size;
            read += size + 2;
        }
        reply.resize(write);
    }

    // True once the core wrote its API token; false when it exited first.
    bool start()
    {
        socksPort = freePort();
        httpPort = freePort();
        apiPort = freePort();
        std::ofstream(m_home + "/bench.conf") << "[General]\napi-listen = 127.0.0.1:" << apiPort << "\nsocks5-listen = 127.0.0.1:"
                                              << socksPort << "\nhttp-listen = 127.0.0.1:" << httpPort
                                              << "\nloglevel = " << m_loglevel << "\n[Rule]\n" << m_rules;
        // PALVEX_BENCH_CORE names another build's core, to compare two builds with one benchmark.
        const char *other = std::getenv("PALVEX_BENCH_CORE");
        const std::string core = other && *other ? std::string(other) : std::string(PALVEX_BUNDLE_DIR) + "/Resources/palvex";
        const std::string profile = m_home + "/bench.conf";
        std::vector<std::string> env = {"HOME=" + m_home, "XDG_DATA_HOME=" + m_home, "XDG_STATE_HOME=" + m_home};
        env.insert(env.end(), m_extraEnvironment.begin(), m_extraEnvironment.end());
        for (const char *name : {"PALVEX_THREADS", "MALLOC_ARENA_MAX", "GLIBC_TUNABLES"})
            if (const char *value = std::getenv(name))
                env.push_back(std::string(name) + "=" + value);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(core.c_str()), const_cast<char *>("run"), const_cast<char *>(profile.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (m_loglevel != "warn")
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, core.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            std::abort();
        for (int i = 0; i < 200; ++i) {
            std::ifstream tokenFile(m_home + "/Palvex/api-token-" + std::to_string(apiPort));
            if (tokenFile >> token)
                return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::abort();
    }

    std::string m_home;
    std::vector<std::string> m_extraEnvironment;
    std::string m_rules;
    std::string m_loglevel;
};

inline void socksHandshake(tcp::socket &s, std::uint16_t port)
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
inline std::size_t connectHandshake(tcp::socket &s, std::uint16_t port)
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

inline std::size_t drain(tcp::socket &s)
{
    std::vector<char> buffer(256 * 1024);
    std::size_t total = 0;
    boost::system::error_code ec;
    while (!ec)
        total += s.read_some(asio::buffer(buffer), ec);
    return total;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace benchcore
