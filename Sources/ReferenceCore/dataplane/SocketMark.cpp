/*
 * Two process-wide atomics hold the outbound firewall mark and the fake IPv4 range; setters store
 * them and `markSocket` and `inFakeRange` read them, so any thread may ask at any time.
 * `markedDnsExchange` applies the mark to each UDP socket it opens, which keeps its queries off
 * the device. `systemNameServers` supplies the IPv4 servers from the classic resolver state as
 * candidates for that exchange.
 */
#include "SocketMark.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

namespace palvex::dataplane {
namespace {

std::atomic<std::uint32_t> g_mark{0};
std::atomic<std::uint64_t> g_fakeRange{0}; // network << 8 | length

} // namespace

void setOutboundMark(std::uint32_t mark)
{
    g_mark = mark;
}

std::uint32_t outboundMark()
{
    return g_mark;
}

void markSocket(int fd)
{
    // The mark is read once, so the zero check and the `setsockopt` use the same value even if
    // `setOutboundMark` runs meanwhile.
    const std::uint32_t mark = g_mark;
    if (mark != 0 && fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
}

void setFakeRange(std::uint32_t network, int length)
{
    g_fakeRange = std::uint64_t(network) << 8 | std::uint64_t(length & 0xFF);
}

bool inFakeRange(const boost::asio::ip::address &address)
{
    const std::uint64_t range = g_fakeRange;
    const int length = int(range & 0xFF);
    if (length == 0)
        return false;
    auto v4 = address;
    // A v4-mapped IPv6 address (::ffff:a.b.c.d) is unwrapped so it is tested against the IPv4
    // range like the plain address.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (!v4.is_v4())
        return false;
    // Length 15 gives ~(0xFFFFFFFF >> 15) = 0xFFFE0000; 32 and above are special-cased because
    // shifting a 32-bit value by 32 is undefined.
    const std::uint32_t mask = length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> length);
    return (v4.to_v4().to_uint() & mask) == (std::uint32_t(range >> 8) & mask);
}

std::optional<std::string> markedDnsExchange(const std::string &query, const std::vector<boost::asio::ip::udp::endpoint> &servers)
{
    constexpr int kAttempts = 2;
    constexpr int kWaitMs = 2000;
    // Two full rounds over the list, each server waiting up to 2 s, so the worst case is 4 s per
    // server.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        for (const auto &server : servers) {
            const auto endpoint = server.data();
            const int fd = ::socket(endpoint->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                continue;
            markSocket(fd);
            std::optional<std::string> answer;
            if (::connect(fd, endpoint, socklen_t(server.size())) == 0 && ::send(fd, query.data(), query.size(), 0) == ssize_t(query.size())) {
                // The deadline is fixed before the loop, so datagrams with another id do not
                // extend the wait; each poll gets only the time left.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
                for (;;) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
                    pollfd p{fd, POLLIN, 0};
                    if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                        break;
                    char buffer[4096];
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    // A reply shorter than a 12-byte DNS header or with another id is skipped, and
                    // the loop waits again.
                    if (n < 0)
                        break;
                    // The answer to this query: same id.
                    if (n >= 12 && query.size() >= 2 && std::memcmp(buffer, query.data(), 2) == 0) {
                        answer = std::string(buffer, std::size_t(n));
                        break;
                    }
                }
            }
            ::close(fd);
            if (answer)
                return answer;
        }
    }
    return std::nullopt;
}

std::vector<boost::asio::ip::udp::endpoint> systemNameServers()
{
    std::vector<boost::asio::ip::udp::endpoint> out;
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return out;
    for (int i = 0; i < state.nscount; ++i) {
        const auto &a = state.nsaddr_list[i];
        // Only IPv4 entries of `nsaddr_list` are taken; others are skipped.
        if (a.sin_family != AF_INET)
            continue;
        boost::asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &a.sin_addr, 4);
        // `sin_port` is in network byte order, hence `ntohs`.
        out.emplace_back(boost::asio::ip::address_v4(bytes), ntohs(a.sin_port));
    }
    res_nclose(&state);
    return out;
}

} // namespace palvex::dataplane
