/*
 * Opens outbound TCP routes, either directly or through a chain of HTTP, HTTPS, SOCKS5 and
 * SOCKS5-over-TLS proxies, and turns failures into ConnectError kinds. openRoute resolves and
 * connects to the first host, refuses endpoints that lead back to this core's own listeners, then
 * walks the hops in order. Each TLS hop wraps the stream, and each hop is asked by CONNECT or by a
 * SOCKS5 request for the next hop or the target. One timer bounds the whole route and aborts it by
 * closing the base socket or stream. The same SOCKS5 exchange serves UDP ASSOCIATE for
 * socksAssociate, and connectTcp is a plain lookup-and-connect.
 */
#include "Connectors.h"
#include "SocketMark.h"

#include <boost/asio/redirect_error.hpp>

#include "LookupPool.h"

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace palvex::dataplane {
namespace {

namespace http = boost::beast::http;
using asio::use_awaitable;
using Kind = ConnectError::Kind;

std::string hostPort(const std::string &host, std::uint16_t port)
{
    // Any host with a colon is taken as an IPv6 literal and bracketed: ::1 and 443 give [::1]:443,
    // while host and 80 give host:80.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string base64(const std::string &text)
{
    // encoded_size is the padded upper bound; encode returns the count actually written, which the
    // resize keeps.
    std::string out(boost::beast::detail::base64::encoded_size(text.size()), '\0');
    out.resize(boost::beast::detail::base64::encode(out.data(), text.data(), text.size()));
    return out;
}

ConnectError asConnectError(const boost::system::system_error &error, const std::string &where, bool timedOut)
{
    // A deadline expiry is reported as a time-out, whatever error the abort itself produced.
    if (timedOut)
        return ConnectError(Kind::TimedOut, where + ": connect timed out");
    const auto code = error.code();
    if (code == asio::error::connection_refused)
        return ConnectError(Kind::Refused, where + ": connection refused");
    if (code == asio::error::host_not_found || code == asio::error::host_not_found_try_again)
        return ConnectError(Kind::Unreachable, "failed to lookup host " + where);
    if (code == asio::error::network_unreachable || code == asio::error::host_unreachable)
        return ConnectError(Kind::Unreachable, where + ": network unreachable");
    if (code == asio::error::eof)
        return ConnectError(Kind::Other, where + ": unexpected eof");
    if (code == asio::error::connection_reset)
        return ConnectError(Kind::Other, where + ": connection reset");
    return ConnectError(Kind::Other, where + ": " + code.message());
}

asio::awaitable<void> httpConnect(Stream &stream, const ProxyNode &node, const std::string &next, std::string *ahead)
{
    // An HTTP/1.1 CONNECT whose request target and Host are both the host:port of the next hop or
    // of the target.
    http::request<http::empty_body> request{http::verb::connect, next, 11};
    request.set(http::field::host, next);
    if (const auto auth = basicProxyAuthorization(node); !auth.empty())
        request.set(http::field::proxy_authorization, auth);
    StreamRef ref(&stream);
    co_await http::async_write(ref, request, use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    parser.skip(true); // a CONNECT reply has no body
    // Only the header is read; any bytes the read pulled in past it stay in buffer.
    co_await http::async_read_header(ref, buffer, parser, use_awaitable);
    const auto status = parser.get().result_int();
    // Any status outside 200-299 fails the route with ProxyRefused.
    if (status < 200 || status > 299) {
        ConnectError error(Kind::ProxyRefused, "proxy " + node.name + " refused CONNECT " + next + " (HTTP " + std::to_string(status) + ")");
        if (status != 407) // not our credentials: the proxy could not or would not reach `next`
            error.setNextHostRefused();
        throw error;
    }
    // Bytes after the reply header already belong to the tunnel; ahead hands them to the caller,
    // which replays them before the stream's own.
    const auto data = buffer.data();
    ahead->assign(static_cast<const char *>(data.data()), data.size());
}

// `command` 1 = CONNECT, 3 = UDP ASSOCIATE; `bound` receives the reply's address (4 or 16 bytes,
// or empty for a name) and port.
asio::awaitable<void> socksRequest(Stream &stream, const ProxyNode &node, const std::string &host, std::uint16_t port,
                                   unsigned char command, std::pair<std::string, std::uint16_t> *bound)
{
    StreamRef ref(&stream);
    const auto user = node.parameter("username");
    // SOCKS5 greeting: version 5 offering only no authentication or, when a user is set, user name
    // and password as well.
    const std::string greeting = user.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
    co_await asio::async_write(ref, asio::buffer(greeting), use_awaitable);
    unsigned char choice[2];
    // The reply holds the version and the method the server chose.
    co_await asio::async_read(ref, asio::buffer(choice), use_awaitable);
    if (choice[0] != 5)
        throw ConnectError(Kind::ProxyRefused, "proxy " + node.name + " is not a SOCKS5 server");
    // Method 2 is the user name and password exchange: version 1, then each value after a one-byte
    // length, which caps both at 255.
    if (choice[1] == 2 && !user.empty()) {
        const auto password = node.parameter("password");
        if (user.size() > 255 || password.size() > 255)
            throw ConnectError(Kind::Other, "proxy " + node.name + ": user name or password too long");
        std::string auth{char(1), char(user.size())};
        auth += user;
        auth += char(password.size());
        auth += password;
        co_await asio::async_write(ref, asio::buffer(auth), use_awaitable);
        unsigned char status[2];
        co_await asio::async_read(ref, asio::buffer(status), use_awaitable);
        // Only the status byte is checked; any nonzero value is a refusal.
        if (status[1] != 0)
            throw ConnectError(Kind::ProxyRefused, "proxy " + node.name + " refused the user name and password");
    } else if (choice[1] != 0) {
        // Any other choice fails, including 2 when no user was offered.
        throw ConnectError(Kind::ProxyRefused, "proxy " + node.name + " accepts none of our SOCKS5 methods");
    }
    // Request: version 5, the command, a reserved zero, then the address type and the address.
    std::string request{char(5), char(command), char(0)};
    boost::system::error_code ec;
    // A host that parses as an address goes as 4 or 16 raw bytes. Anything else goes as a name
    // after a one-byte length, so names over 255 bytes fail.
    const auto address = asio::ip::make_address(host, ec);
    if (!ec && address.is_v4()) {
        request += char(1);
        const auto bytes = address.to_v4().to_bytes();
        request.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    } else if (!ec && address.is_v6()) {
        request += char(4);
        const auto bytes = address.to_v6().to_bytes();
        request.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    } else {
        if (host.size() > 255)
            throw ConnectError(Kind::Other, "host name too long for SOCKS5: " + host);
        request += char(3);
        request += char(host.size());
        request += host;
    }
    // The port goes in network order: 443 becomes the bytes 0x01 and 0xBB.
    request += char(port >> 8);
    request += char(port & 0xFF);
    co_await asio::async_write(ref, asio::buffer(request), use_awaitable);
    unsigned char head[5];
    // Reads the fixed reply head plus the first byte of the bound address, which for a name is its
    // length, so the rest can be sized.
    co_await asio::async_read(ref, asio::buffer(head), use_awaitable);
    if (head[0] != 5)
        throw ConnectError(Kind::ProxyRefused, "proxy " + node.name + " sent a malformed SOCKS5 reply");
    if (head[1] != 0) {
        static const char *const reasons[] = {"succeeded", "general failure", "connection not allowed by ruleset",
                                              "network unreachable", "host unreachable", "connection refused",
                                              "TTL expired", "command not supported", "address type not supported"};
        // Reply codes 0 to 8 have names in reasons; higher codes are shown by number.
        const std::string reason = head[1] < 9 ? reasons[head[1]] : "error " + std::to_string(head[1]);
        // Code 5 maps to Refused, 2 to Rejected and anything else to ProxyRefused; each case marks
        // the next host as refused.
        const auto kind = head[1] == 5 ? Kind::Refused : head[1] == 2 ? Kind::Rejected : Kind::ProxyRefused;
        throw ConnectError(kind, "proxy " + node.name + " could not reach " + hostPort(host, port) + ": " + reason).setNextHostRefused();
    }
    // The bound address: 4 or 16 bytes, or a length-prefixed name, then the port.
    std::size_t rest = 0;
    // One address byte came with the head. IPv4 leaves 3 address bytes plus 2 of port, IPv6 leaves
    // 15 plus 2, and a name of length n leaves n plus 2.
    switch (head[3]) {
    case 1: rest = 4 - 1 + 2; break;
    case 4: rest = 16 - 1 + 2; break;
    case 3: rest = std::size_t(head[4]) + 2; break;
    default: throw ConnectError(Kind::ProxyRefused, "proxy " + node.name + " sent a malformed SOCKS5 reply");
    }
    std::string skip(rest, '\0');
    co_await asio::async_read(ref, asio::buffer(skip), use_awaitable);
    // Only IP replies fill bound: the first address byte from the head, the rest from skip, and
    // the last two bytes as a big-endian port. A name reply leaves bound untouched.
    if (bound && head[3] != 3) {
        std::string address(1, char(head[4]));
        address += skip.substr(0, rest - 2);
        const auto boundPort = std::uint16_t(static_cast<unsigned char>(skip[rest - 2]) << 8 | static_cast<unsigned char>(skip[rest - 1]));
        *bound = {address, boundPort};
    }
}

asio::awaitable<void> socksConnect(Stream &stream, const ProxyNode &node, const std::string &host, std::uint16_t port)
{
    // Command 1 (CONNECT), with no bound address wanted.
    co_await socksRequest(stream, node, host, port, 1, nullptr);
}

} // namespace

asio::awaitable<asio::ip::udp::endpoint> socksAssociate(Stream &stream, const ProxyNode &node)
{
    std::pair<std::string, std::uint16_t> bound;
    co_await socksRequest(stream, node, "0.0.0.0", 0, 3, &bound);
    asio::ip::address address;
    // 4 bytes are IPv4 and 16 are IPv6; the empty address a name reply leaves is refused.
    if (bound.first.size() == 4) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy(bound.first.begin(), bound.first.end(), bytes.begin());
        address = asio::ip::address_v4(bytes);
    } else if (bound.first.size() == 16) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy(bound.first.begin(), bound.first.end(), bytes.begin());
        address = asio::ip::address_v6(bytes);
    } else {
        throw ConnectError(Kind::ProxyRefused, "proxy " + node.name + " named its UDP relay by a host name");
    }
    co_return asio::ip::udp::endpoint(address, bound.second);
}

std::string basicProxyAuthorization(const ProxyNode &node)
{
    const auto user = node.parameter("username");
    // No user name means no header; otherwise user:password goes in base64 after Basic.
    return user.empty() ? std::string() : "Basic " + base64(user + ":" + node.parameter("password"));
}

bool isForwardedProxyType(std::string_view type)
{
    // The hop types openRoute can pass; any other type fails with Unsupported before a connection
    // is made.
    return type == "direct" || type == "reject" || type == "http" || type == "https" || type == "socks5" || type == "socks5-tls";
}

std::string unsupportedTypeMessage(std::string_view type)
{
    return "proxy type " + std::string(type) + " is not supported by this core";
}

namespace {

// Connects to the first endpoint that answers; in enhanced mode each socket carries the mark
// before it connects (asio's range connect opens sockets where the mark cannot be set).
asio::awaitable<void> connectMarked(tcp::socket &socket, const std::vector<tcp::endpoint> &endpoints)
{
    // Without a mark the plain range connect does the work.
    if (outboundMark() == 0) {
        co_await asio::async_connect(socket, endpoints, use_awaitable);
        co_return;
    }
    // host_not_found is what an empty endpoint list reports; each failed attempt below replaces
    // it.
    boost::system::error_code last = asio::error::host_not_found;
    for (const auto &endpoint : endpoints) {
        // Addresses in the fake range are skipped and count as unreachable if nothing else
        // connects.
        if (inFakeRange(endpoint.address())) {
            last = asio::error::host_unreachable;
            continue;
        }
        boost::system::error_code ec;
        // Each attempt opens a fresh socket so the mark is on it before connect.
        socket.close(ec);
        socket.open(endpoint.protocol(), ec);
        if (!ec) {
            markSocket(socket.native_handle());
            co_await socket.async_connect(endpoint, asio::redirect_error(use_awaitable, ec));
        }
        if (!ec)
            co_return;
        last = ec;
        // operation_aborted comes from the socket being closed, as the route deadline does, so no
        // further endpoint is tried.
        if (ec == asio::error::operation_aborted)
            break;
    }
    throw boost::system::system_error(last);
}

} // namespace

asio::awaitable<tcp::socket> connectTcp(const std::string &host, std::uint16_t port, bool ipv6)
{
    auto executor = co_await asio::this_coro::executor;
    std::vector<tcp::endpoint> endpoints;
    boost::system::error_code notLiteral;
    // An address literal skips the lookup; an IPv6 literal is dropped when ipv6 is false, which
    // ends in host_not_found.
    if (const auto literal = asio::ip::make_address(host, notLiteral); !notLiteral) {
        if (ipv6 || literal.is_v4())
            endpoints.emplace_back(literal, port);
    } else {
        auto resolve = [host, ipv6] { return systemLookup(host, ipv6); }; // named: see LookupPool::run
        // The lookup runs on LookupPool with the default connect time-out as its deadline.
        const auto found = co_await LookupPool::shared().run(resolve, std::chrono::steady_clock::now() + ConnectOptions::kDefaultTimeout);
        for (const auto &address : found)
            endpoints.emplace_back(address, port);
    }
    if (endpoints.empty())
        throw boost::system::system_error(asio::error::host_not_found);
    tcp::socket socket(executor);
    co_await connectMarked(socket, endpoints);
    // Nagle's algorithm is turned off on each connected socket.
    socket.set_option(tcp::no_delay(true));
    co_return socket;
}

bool isLocalAddress(const asio::ip::address &address)
{
    const asio::ip::address a = address.is_v6() && address.to_v6().is_v4_mapped()
        ? asio::ip::address(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()))
        : address;
    if (a.is_loopback() || a.is_unspecified())
        return true;
    ifaddrs *list = nullptr;
    // If the interface list cannot be read, the address counts as not local.
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET && a.is_v4()) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
            found = a.to_v4().to_uint() == ntohl(in->sin_addr.s_addr);
        } else if (i->ifa_addr->sa_family == AF_INET6 && a.is_v6()) {
            const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(i->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), &in6->sin6_addr, 16);
            found = a.to_v6().to_bytes() == bytes;
        }
    }
    ::freeifaddrs(list);
    return found;
}

namespace {

// A later hop (or the target behind the hops) that is one of this core's listeners, as the hop
// before it would reach it: a loopback address means this machine only while every hop before
// it runs here too; another local address reaches this core from anywhere. Only addresses and
// names of the hosts file are checked (no lookup is made for this).
void refuseLaterLoops(const RouteHops &hops, const Target &target, const std::vector<tcp::endpoint> &first,
                      const ConnectOptions &options)
{
    // allHere holds while every host so far resolves only to local addresses; it starts from the
    // first host's endpoints.
    bool allHere = !first.empty()
        && std::all_of(first.begin(), first.end(), [](const tcp::endpoint &e) { return isLocalAddress(e.address()); });
    // i runs over the hops after the first, and i == hops.size() stands for the target. With hops
    // A and B, i 1 checks B and i 2 checks the target.
    for (std::size_t i = 1; i <= hops.size(); ++i) {
        const bool isTarget = i == hops.size();
        const std::string &host = isTarget ? target.host : hops[i]->server;
        const std::uint16_t port = isTarget ? target.port : hops[i]->port;
        std::vector<asio::ip::address> addresses;
        boost::system::error_code notLiteral;
        if (const auto literal = asio::ip::make_address(host, notLiteral); !notLiteral)
            addresses = {literal};
        else
            addresses = hostsFileLookup(host, options.ipv6);
        // here is true only when every address is local; an empty lookup makes it false.
        bool here = !addresses.empty();
        for (const auto &address : addresses) {
            const bool local = isLocalAddress(address);
            here = here && local;
            // A non-local address is never this core; a loopback one is this core only while every
            // earlier hop runs here.
            if (!local || (address.is_loopback() && !allHere))
                continue;
            if (const auto listener = options.ownListener(tcp::endpoint(address, port)))
                throw ConnectError(Kind::Loop, (isTarget ? hostPort(host, port) : hops[i]->name) + " points back at this core (" + *listener + ")")
                    .setTargetFailed(isTarget);
        }
        allHere = allHere && here;
    }
}

} // namespace

asio::awaitable<std::unique_ptr<Stream>> openRoute(const RouteHops &hops, const Target &target,
                                                   const ConnectOptions &options, RouteTiming *timing)
{
    // Types are checked before any network work, so an unsupported hop fails at once.
    for (const auto &hop : hops)
        if (!isForwardedProxyType(hop->type))
            throw ConnectError(Kind::Unsupported, unsupportedTypeMessage(hop->type));

    auto executor = co_await asio::this_coro::executor;
    // The first TCP connection goes to the first hop or, without hops, straight to the target.
    const std::string firstHost = hops.empty() ? target.host : hops.front()->server;
    const std::uint16_t firstPort = hops.empty() ? target.port : hops.front()->port;

    // One deadline for the whole route: on expiry every layer is aborted by closing the base.
    auto expired = std::make_shared<bool>(false);
    auto closer = std::make_shared<std::function<void()>>();
    const auto routeDeadline = std::chrono::steady_clock::now() + options.timeout;
    asio::steady_timer deadline(executor, routeDeadline);
    // The handler acts only on expiry, not on cancel: it marks the route expired and calls
    // whatever closer holds at that moment.
    deadline.async_wait([expired, closer](boost::system::error_code ec) {
        if (ec)
            return;
        *expired = true;
        if (*closer)
            (*closer)();
    });
    // On every exit, whether a return or a throw, the timer is cancelled and closer cleared, so
    // the handler can no longer reach this frame's socket or stream.
    struct CancelOnExit {
        asio::steady_timer &timer;
        std::shared_ptr<std::function<void()>> closer;
        ~CancelOnExit()
        {
            timer.cancel();
            *closer = nullptr;
        }
    } cancelOnExit{deadline, closer};

    std::unique_ptr<Stream> stream;
    // What a failure names: the first host, or the hop being passed (named only on a failure: a
    // node's name may be a megabyte).
    std::optional<std::size_t> passing;
    auto where = [&] { return passing ? "proxy " + hops[*passing]->name : hostPort(firstHost, firstPort); };
    // Without hops every failure is the target's; with hops, only what the last hop answers
    // about the target (or its silence about it) is.
    bool askingForTarget = hops.empty();
    try {
        const auto started = std::chrono::steady_clock::now();
        {
            std::vector<tcp::endpoint> endpoints;
            std::optional<std::vector<asio::ip::address>> own;
            // An address needs no lookup: no resolver thread, no wait.
            boost::system::error_code notLiteral;
            if (const auto literal = asio::ip::make_address(firstHost, notLiteral); !notLiteral)
                own = std::vector<asio::ip::address>{literal};
            else if (options.resolve)
                own = co_await options.resolve(firstHost, options.ipv6, routeDeadline);
            // own is empty when options.resolve is unset or returned nothing; then the system
            // lookup runs under the same route deadline.
            if (own) {
                // The custom resolver may return after the deadline, which counts as a time-out.
                if (*expired)
                    throw boost::system::system_error(asio::error::timed_out);
                // IPv6 results are dropped unless options.ipv6 allows them.
                for (const auto &address : *own)
                    if (options.ipv6 || address.is_v4())
                        endpoints.emplace_back(address, firstPort);
            } else {
                const bool ipv6 = options.ipv6;
                auto resolve = [firstHost, ipv6] { return systemLookup(firstHost, ipv6); }; // named: see LookupPool::run
                const auto found = co_await LookupPool::shared().run(resolve, routeDeadline);
                for (const auto &address : found)
                    endpoints.emplace_back(address, firstPort);
            }
            if (endpoints.empty())
                throw boost::system::system_error(asio::error::host_not_found);
            // Loop checks run only when the caller supplies ownListener: first the first host's
            // endpoints, then every later hop and the target.
            if (options.ownListener) {
                for (const auto &endpoint : endpoints)
                    if (const auto listener = options.ownListener(endpoint))
                        throw ConnectError(Kind::Loop, (hops.empty() ? hostPort(firstHost, firstPort) : hops.front()->name)
                                                            + " points back at this core (" + *listener + ")");
                refuseLaterLoops(hops, target, endpoints, options);
            }
            // Until the stream exists, an expiry aborts the connect by closing this socket.
            tcp::socket socket(executor);
            *closer = [&socket] {
                boost::system::error_code ignored;
                socket.close(ignored);
            };
            co_await connectMarked(socket, endpoints);
            socket.set_option(tcp::no_delay(true));
            stream = makeTcpStream(std::move(socket));
        }
        if (timing)
            timing->connect = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // From here on an expiry closes the base stream, which aborts whichever layer is reading
        // or writing over it.
        Stream *base = stream.get();
        *closer = [base] { base->close(); };

        for (std::size_t i = 0; i < hops.size(); ++i) {
            const ProxyNode &hop = *hops[i];
            passing = i;
            const std::string nextHost = i + 1 < hops.size() ? hops[i + 1]->server : target.host;
            const std::uint16_t nextPort = i + 1 < hops.size() ? hops[i + 1]->port : target.port;
            // A TLS hop first wraps the stream. SNI is the sni parameter or the hop's server, and
            // certificates are verified unless skip-cert-verify is set.
            if (hop.type == "https" || hop.type == "socks5-tls") {
                const auto sni = hop.parameter("sni").empty() ? hop.server : hop.parameter("sni");
                stream = co_await makeTlsClientStream(std::move(stream), sni, !hop.flag("skip-cert-verify"));
            }
            // With stopAtHttpProxy, the route ends at a last HTTP or HTTPS hop without a CONNECT,
            // leaving the caller to talk to that proxy itself.
            if ((hop.type == "http" || hop.type == "https") && options.stopAtHttpProxy && i + 1 == hops.size())
                break;
            // Only the request made through the last hop is about the target.
            askingForTarget = i + 1 == hops.size();
            if (hop.type == "http" || hop.type == "https") {
                std::string ahead;
                co_await httpConnect(*stream, hop, hostPort(nextHost, nextPort), &ahead);
                // Bytes the proxy sent after its reply are put back in front of the stream.
                stream = makePrefixedStream(std::move(stream), std::move(ahead));
            } else {
                co_await socksConnect(*stream, hop, nextHost, nextPort);
            }
        }
    } catch (const ConnectError &error) {
        // The partly built route is closed before the error leaves.
        if (stream)
            stream->close();
        // An expiry that surfaced as another error is rewritten as a time-out naming the host or
        // hop being passed.
        if (*expired && error.kind() != Kind::TimedOut) // a lookup's time-out says what timed out
            throw ConnectError(Kind::TimedOut, where() + ": connect timed out").setTargetFailed(askingForTarget);
        // The target is blamed when there are no hops, or when the last hop reported it refused or
        // timed out; other errors pass on unchanged.
        if (askingForTarget && (hops.empty() || error.nextHostRefused() || error.kind() == Kind::TimedOut))
            throw ConnectError(error).setTargetFailed();
        throw;
    } catch (const boost::system::system_error &error) {
        // Socket errors become ConnectError kinds. They blame the target only without hops, or
        // when the deadline expired while the last hop was asked for it.
        if (stream)
            stream->close();
        // A proxy that drops the connection instead of answering is taken to be at fault.
        throw asConnectError(error, where(), *expired).setTargetFailed(hops.empty() || (askingForTarget && *expired));
    }
    co_return stream;
}

} // namespace palvex::dataplane
