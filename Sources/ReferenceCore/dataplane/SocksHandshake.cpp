// The SOCKS5 listener: greeting, method choice and request (CONNECT or UDP ASSOCIATE).
#include "EngineInternals.h"

#include "LineText.h"

#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace palvex::dataplane {
using asio::use_awaitable;

// Reads the SOCKS5 greeting and request under the handshake watchdog, then gives the socket either
// to `serveUdpAssociate` or to `forward`, along with a `Reply` that builds the SOCKS5 reply once
// the connection's outcome is known.
asio::awaitable<void> ProxyEngine::handleSocks(tcp::socket socket, Slot slot)
{
    auto self = shared_from_this();
    boost::system::error_code ec;
    const auto source = socket.remote_endpoint(ec);
    const auto local = socket.local_endpoint(ec);
    std::optional<Target> target;
    std::optional<asio::ip::udp::endpoint> udpRequest; // set for UDP ASSOCIATE (port 0 = not announced)
    bool failed = false;
    bool badName = false;
    {
        // When the time-out fires the socket is closed, the pending read throws `system_error`,
        // and the catch below ends the coroutine; the block scope ends the watchdog before
        // forwarding starts.
        Watchdog watchdog(co_await asio::this_coro::executor, m_options.handshakeTimeout);
        watchdog.onFire([&socket] {
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        try {
            unsigned char greeting[2];
            co_await asio::async_read(socket, asio::buffer(greeting), use_awaitable);
            // A version other than 5 gets no reply; the socket just closes.
            if (greeting[0] != 5)
                co_return;
            std::string methods(greeting[1], '\0');
            co_await asio::async_read(socket, asio::buffer(methods), use_awaitable);
            // Only method 0 (no authentication) is accepted; without it the client gets 0xFF, no
            // acceptable method.
            if (methods.find('\0') == std::string::npos) {
                const unsigned char refuse[2] = {5, 0xFF};
                co_await asio::async_write(socket, asio::buffer(refuse), use_awaitable);
                co_return;
            }
            const unsigned char accept[2] = {5, 0};
            co_await asio::async_write(socket, asio::buffer(accept), use_awaitable);
            unsigned char head[4];
            co_await asio::async_read(socket, asio::buffer(head), use_awaitable);
            std::string host;
            // The address type is 1 for IPv4, 4 for IPv6 (bracketed so the later "host:port" text
            // keeps its colons apart from the port) and 3 for a name with a one-byte length.
            if (head[3] == 1) {
                asio::ip::address_v4::bytes_type bytes;
                co_await asio::async_read(socket, asio::buffer(bytes), use_awaitable);
                host = asio::ip::address_v4(bytes).to_string();
            } else if (head[3] == 4) {
                asio::ip::address_v6::bytes_type bytes;
                co_await asio::async_read(socket, asio::buffer(bytes), use_awaitable);
                host = "[" + asio::ip::address_v6(bytes).to_string() + "]";
            } else if (head[3] == 3) {
                unsigned char length = 0;
                co_await asio::async_read(socket, asio::buffer(&length, 1), use_awaitable);
                host.assign(length, '\0');
                co_await asio::async_read(socket, asio::buffer(host), use_awaitable);
                // Only a host name or an IP literal: the rules read the name as bytes, the
                // resolver as a C string (a NUL would let the two see different hosts), and a
                // space or a colon would make the connection line say something else. An IPv6
                // literal sent as a name needs brackets to keep its colons apart from the port.
                boost::system::error_code literal;
                if (asio::ip::make_address_v6(host, literal); !literal) {
                    host = "[" + host + "]";
                } else if (!isHostName(host)) {
                    badName = true;
                }
            } else {
                // For an unknown address type the port bytes are not read, since the address
                // length is unknown; the client gets reply code 8.
                failed = true;
            }
            unsigned char portBytes[2];
            if (!failed)
                co_await asio::async_read(socket, asio::buffer(portBytes), use_awaitable);
            // Each reply is VER, REP, RSV, ATYP 1, then four zero address bytes and two zero port
            // bytes.
            const unsigned char addressNotSupported[10] = {5, 8, 0, 1, 0, 0, 0, 0, 0, 0};
            const unsigned char commandNotSupported[10] = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};
            const unsigned char hostUnreachable[10] = {5, 4, 0, 1, 0, 0, 0, 0, 0, 0};
            if (failed) {
                co_await asio::async_write(socket, asio::buffer(addressNotSupported), use_awaitable);
                co_return;
            }
            if (badName) {
                if (m_log)
                    m_log("DEBUG", "SOCKS5 request for " + refcore::jsonQuote(host) + " refused: not a host name");
                co_await asio::async_write(socket, asio::buffer(hostUnreachable), use_awaitable);
                co_return;
            }
            // The port is big-endian: bytes 0x01 0xBB give 443.
            const std::uint16_t port = std::uint16_t(portBytes[0] << 8 | portBytes[1]);
            // `head[0]` is the request's version and `head[1]` its command: 1 CONNECT, 3 UDP
            // ASSOCIATE.
            if (head[0] == 5 && head[1] == 3) { // UDP ASSOCIATE: the address the client will send from
                std::optional<asio::ip::udp::endpoint> announced;
                if (const auto t = Target::parse(host + ":" + std::to_string(port)); t && t->literal)
                    announced = asio::ip::udp::endpoint(*t->literal, port);
                // A name, or a host that does not parse, leaves a default endpoint with port 0,
                // which stands for "not announced".
                udpRequest = announced ? announced : std::optional<asio::ip::udp::endpoint>(asio::ip::udp::endpoint());
            } else if (head[0] != 5 || head[1] != 1) { // CONNECT or UDP ASSOCIATE only
                co_await asio::async_write(socket, asio::buffer(commandNotSupported), use_awaitable);
                co_return;
            }
            if (!udpRequest)
                target = Target::parse(host + ":" + std::to_string(port));
            // Port 0 or an unparsable target refuses a CONNECT; UDP ASSOCIATE skips this test.
            if (!udpRequest && (!target || port == 0)) {
                co_await asio::async_write(socket, asio::buffer(addressNotSupported), use_awaitable);
                co_return;
            }
        } catch (const boost::system::system_error &) {
            co_return;
        }
    }
    if (udpRequest) {
        // The port-0 endpoint set above becomes nullopt here, telling `serveUdpAssociate` that no
        // address was announced.
        const auto announced = udpRequest->port() != 0 ? udpRequest : std::nullopt;
        co_await serveUdpAssociate(std::move(socket), source, local, announced, slot.peer);
        co_return;
    }
    auto reply = std::make_shared<Reply>();
    reply->peer = slot.peer;
    reply->early = slot.early;
    // A success keeps code 0. A rule rejection gives 2. A failure gives 1 unless the error kind
    // maps to 5 (refused), 4 (unreachable), 6 (timed out) or 2 (rejected).
    reply->bytes = [](Reply::Outcome outcome, const ConnectError *error) -> std::string {
        unsigned char code = 0;
        if (outcome == Reply::Outcome::Rejected) {
            code = 2;
        } else if (outcome == Reply::Outcome::Failed) {
            code = 1;
            if (error && error->kind() == ConnectError::Kind::Refused)
                code = 5;
            else if (error && error->kind() == ConnectError::Kind::Unreachable)
                code = 4;
            else if (error && error->kind() == ConnectError::Kind::TimedOut)
                code = 6;
            else if (error && error->kind() == ConnectError::Kind::Rejected)
                code = 2;
        }
        // The bound address and port are always sent as zeros.
        return std::string{char(5), char(code), char(0), char(1), 0, 0, 0, 0, 0, 0};
    };
    // `target` is set here, since without `udpRequest` the code above has already refused any
    // request where parsing failed.
    co_await forward(makeTcpStream(std::move(socket)), *target, source, local, std::string(), reply);
}

} // namespace palvex::dataplane
