// Client processes for the benchmarks of program naming: an echo, new clients through the SOCKS5
// listener (one at a time, or a steady stream), processes that keep every core busy or hold many
// sockets, and what the core's records tell of them. The forking ones make only system calls in
// their children: the benchmark's process has threads.
#pragma once

#include "CoreUnderBench.h"

#include <array>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>

namespace benchcore {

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

inline int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool readExactly(int fd, unsigned char *into, std::size_t size)
{
    for (std::size_t got = 0; got < size;) {
        const auto n = ::read(fd, into + got, size - got);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

// One new client: a child process that connects through the core's SOCKS5 listener to the echo,
// exchanges a byte and ends. System calls only: the parent has threads.
inline pid_t startClient(std::uint16_t socksPort, std::uint16_t echoPort, bool direct)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const int fd = connectLoopback(direct ? echoPort : socksPort);
    if (fd < 0)
        ::_exit(1);
    if (direct) {
        unsigned char echoed = 0;
        ::_exit(::write(fd, "x", 1) == 1 && ::read(fd, &echoed, 1) == 1 ? 0 : 1);
    }
    const unsigned char hello[3] = {5, 1, 0};
    const unsigned char request[10] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(echoPort >> 8),
                                       static_cast<unsigned char>(echoPort & 0xFF)};
    unsigned char reply[12];
    if (::write(fd, hello, 3) != 3 || !readExactly(fd, reply, 2) || ::write(fd, request, 10) != 10 || !readExactly(fd, reply, 10)
        || reply[1] != 0 || ::write(fd, "x", 1) != 1 || !readExactly(fd, reply, 1))
        ::_exit(1);
    ::_exit(0);
}

// `count` child processes, each running `body` (system calls only: the parent has threads) until
// this object ends them.
class Children {
public:
    template<class Body>
    Children(int count, Body body)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                body();
                ::_exit(0);
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    Children(const Children &) = delete;
    Children &operator=(const Children &) = delete;
    ~Children()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> m_children;
};

// Processes that keep every core busy, as a build does; ended with this object.
class Spinners : Children {
public:
    explicit Spinners(int count)
        : Children(count, [] {
              volatile unsigned long turns = 0;
              for (;;)
                  turns = turns + 1;
          })
    {
    }
};

// How many of the records to the echo at `port` name a program.
inline std::pair<int, int> namedRecords(const Core &core, std::uint16_t port)
{
    const std::string records = core.body("/v1/connections");
    const std::string target = "\"target\":\"127.0.0.1:" + std::to_string(port) + "\"";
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
    return {clients, named};
}

inline double cpuSeconds(long ticks)
{
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// A SOCKS5 greeting and the request of a CONNECT to 127.0.0.1:`port`, sent at once: the answer is
// the greeting's two bytes, then the request's reply.
inline std::array<unsigned char, 13> socksRequest(std::uint16_t port)
{
    return {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port & 0xFF)};
}

// Processes of this user, each holding `sockets` descriptors (one socket, duplicated), as busy
// programs hold their connections: slow to read. Ended with this object.
class HeavyProcesses : Children {
public:
    HeavyProcesses(int count, int sockets)
        : Children(count, [sockets] {
              const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
              for (int d = 1; d < sockets; ++d)
                  ::dup(fd);
              for (;;)
                  ::pause();
          })
    {
    }
};

// A process that starts a new client every `every`, until this object ends: each connects through
// the SOCKS5 listener and either (`waits`) exchanges a byte with the echo, or sends its greeting and
// request and ends without waiting for any reply (its socket gone before most scans reach it).
class ClientStream {
public:
    ClientStream(std::uint16_t socksPort, std::uint16_t echoPort, bool waits, std::chrono::microseconds every)
    {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        timespec next {};
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        for (;;) {
            next.tv_nsec += long(every.count()) * 1000;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            if (waits) {
                startClient(socksPort, echoPort, false);
            } else if (::fork() == 0) {
                const int fd = connectLoopback(socksPort);
                const auto request = socksRequest(echoPort);
                ::_exit(fd >= 0 && ::write(fd, request.data(), request.size()) == ssize_t(request.size()) ? 0 : 1);
            }
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
        }
    }
    ~ClientStream()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

} // namespace benchcore
