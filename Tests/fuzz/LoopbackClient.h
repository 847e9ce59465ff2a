// A blocking loopback client for the fuzz targets that talk to a listener in the same process.
#pragma once

#include "FuzzCheck.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace fuzzclient {

// Connects to 127.0.0.1:port from the next of 65,536 source addresses in 127.1.0.0/16: a listener
// that closes first leaves a time-wait socket per connection, and from one source address a long
// run would use up every local port towards it within a minute.
inline int connectLoopback(std::uint16_t port, timeval wait)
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
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        FUZZ_CHECK(!"the listener accepts connections");
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    return fd;
}

// Sends what it can (the listener may close early), then ends this side.
inline void sendAndEnd(int fd, const char *data, std::size_t size)
{
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
}

// Closed with a reset: no time-wait socket on this side either.
inline void closeNow(int fd)
{
    const linger reset { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

} // namespace fuzzclient
