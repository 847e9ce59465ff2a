// Opening a connection to a target directly or through a chain of upstream proxies.
#pragma once

#include "ProfileLines.h"
#include "Rules.h"
#include "Stream.h"

#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace palvex::dataplane {

// Types this core forwards through; others fail at connect time.
bool isForwardedProxyType(std::string_view type);
std::string unsupportedTypeMessage(std::string_view type); // "proxy type <type> is not supported by this core"

// A failure of the route, with a message that names what went wrong.
class ConnectError : public std::runtime_error {
public:
    enum class Kind { Refused, Unreachable, TimedOut, Rejected, ProxyRefused, Unsupported, Loop, Other };
    ConnectError(Kind kind, const std::string &message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

    // A proxy answered that it could not reach the host after it (not that it refused us).
    bool nextHostRefused() const { return m_nextHostRefused; }
    ConnectError &setNextHostRefused()
    {
        m_nextHostRefused = true;
        return *this;
    }
    // The route's own hops did their part and the target failed (refused, unreachable, slow to
    // answer, or a direct route): another option of a fallback group would fare no better.
    bool targetFailed() const { return m_targetFailed; }
    ConnectError &setTargetFailed(bool failed = true)
    {
        m_targetFailed = failed;
        return *this;
    }

private:
    Kind m_kind;
    bool m_nextHostRefused = false;
    bool m_targetFailed = false;
};

struct ConnectOptions {
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};
    std::chrono::milliseconds timeout = kDefaultTimeout; // the whole route: lookups, connects, handshakes
    bool ipv6 = true;
    // Leaves the last hop unasked when it is an HTTP proxy: the caller then sends it a plain
    // absolute-form request (HTTP proxies often refuse CONNECT to port 80).
    bool stopAtHttpProxy = false;
    // The core's own resolver for the first hop's name, bounded by the route's deadline; nullopt
    // (or no resolver) = the system's. Throws boost::system::system_error when the name does not
    // resolve, ConnectError(TimedOut) when the lookup does not end in time.
    using Resolver = std::function<asio::awaitable<std::optional<std::vector<asio::ip::address>>>(
        std::string host, bool ipv6, std::chrono::steady_clock::time_point deadline)>;
    Resolver resolve;
    // The listener of this core at `endpoint` ("127.0.0.1:6252"), if any: a first hop there would
    // feed the core its own connections until its descriptors run out.
    std::function<std::optional<std::string>(const tcp::endpoint &endpoint)> ownListener;
};

// Whether `address` belongs to this machine (loopback or an interface's address).
bool isLocalAddress(const asio::ip::address &address);

struct RouteTiming {
    std::chrono::milliseconds connect{0}; // TCP connect of the first hop
};

// Connects to the first hop (or the target without hops), then asks each hop for the next one.
// Throws ConnectError. Runs on the calling coroutine's executor.
asio::awaitable<std::unique_ptr<Stream>> openRoute(const RouteHops &hops, const Target &target,
                                                   const ConnectOptions &options, RouteTiming *timing = nullptr);

std::string basicProxyAuthorization(const ProxyNode &node); // "Basic …", empty without a user name

// SOCKS5 UDP ASSOCIATE on a connection to `node` (greeting and login included); returns the
// relay the proxy named (an unspecified address means the proxy's own). Throws ConnectError.
asio::awaitable<asio::ip::udp::endpoint> socksAssociate(Stream &stream, const ProxyNode &node);

// Looks up and connects one TCP address (used by openRoute and by tests).
asio::awaitable<tcp::socket> connectTcp(const std::string &host, std::uint16_t port, bool ipv6);

} // namespace palvex::dataplane
