// A blocking loopback client for the fuzz targets that talk to a listener in the same process.
#pragma once

#include "FuzzCheck.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fuzzclient {

// libFuzzer's timers interrupt blocking calls (EINTR): every wait here is a poll against a deadline.
inline bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { fd, events, 0 };
        const int n = ::poll(&p, 1, int(left.count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Connects to 127.0.0.1:port from the next of 65,536 source addresses in 127.1.0.0/16: a listener
// that closes first leaves a time-wait socket per connection, and from one source address a long
// run would use up every local port towards it within a minute.
inline int connectLoopback(std::uint16_t port)
{
    static std::uint32_t next = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in source {};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | (next++ & 0xFFFFu));
    FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) == 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINTR) { // the connection goes on in the background
        socklen_t length = sizeof error;
        error = waitFor(fd, POLLOUT, std::chrono::steady_clock::now() + std::chrono::seconds(10))
                && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0
            ? error
            : ETIMEDOUT;
    }
    if (error != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(error));
        FUZZ_CHECK(!"the listener accepts connections");
    }
    return fd;
}

// Sends what it can within `wait` (the listener may close early or stop reading), then ends this side.
inline void sendAndEnd(int fd, const char *data, std::size_t size, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (std::size_t sent = 0; sent < size;) {
        if (!waitFor(fd, POLLOUT, deadline))
            break;
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
}

struct Received {
    std::size_t bytes = 0;
    bool ended = false; // the listener closed (or reset) the connection within the wait
};

// Reads until the listener ends the connection, `wait` passes or more than `limit` bytes came.
inline Received receiveUntilEnd(int fd, std::chrono::milliseconds wait, std::size_t limit, bool show = false)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    Received out;
    char buffer[4096];
    while (out.bytes <= limit && waitFor(fd, POLLIN, deadline)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            out.ended = true;
            break;
        }
        if (show)
            std::fwrite(buffer, 1, std::size_t(n), stderr);
        out.bytes += std::size_t(n);
    }
    return out;
}

// Closed with a reset: no time-wait socket on this side either.
inline void closeNow(int fd)
{
    const linger reset { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

} // namespace fuzzclient
