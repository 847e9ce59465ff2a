// The HTTP proxy listener: CONNECT tunnels and absolute-form requests, one per connection.
#include "EngineInternals.h"

#include "LineText.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <sstream>

namespace palvex::dataplane {
namespace http = boost::beast::http;
using asio::use_awaitable;

namespace {

// A complete reply that closes the connection; Content-Length counts the body's bytes, e.g.
// "rejected by rule\n" gives 17.
std::string statusText(int status, const std::string &reason, const std::string &body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
           + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

asio::awaitable<void> ProxyEngine::handleHttp(tcp::socket socket, Slot slot)
{
    auto self = shared_from_this();
    boost::system::error_code ec;
    // These errors are not checked: ec is overwritten by the header read below.
    const auto source = socket.remote_endpoint(ec);
    const auto local = socket.local_endpoint(ec);
    boost::beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(kHeaderLimit);
    {
        // If the header does not arrive in time, the socket is closed, the read fails and the
        // connection ends without a reply.
        Watchdog watchdog(co_await asio::this_coro::executor, m_options.handshakeTimeout);
        watchdog.onFire([&socket] {
            boost::system::error_code ignored;
            socket.close(ignored);
        });
        co_await http::async_read_header(socket, buffer, parser, asio::redirect_error(use_awaitable, ec));
    }
    auto client = makeTcpStream(std::move(socket));
    if (ec) {
        // Only a malformed request gets a 400; a timeout or the client closing ends the connection
        // silently.
        if (ec == http::error::header_limit || ec == http::error::bad_target || ec == http::error::bad_method
            || ec == http::error::bad_version || ec == http::error::bad_field || ec == http::error::bad_value) {
            const auto text = statusText(400, "Bad Request", "malformed proxy request\n");
            // A failed write is ignored because the connection ends here either way.
            try {
                co_await client->writeAll(asio::buffer(text));
            } catch (...) {
            }
        }
        co_return;
    }
    auto request = parser.release();
    const auto data = buffer.data();
    // Bytes read past the header (a body start, or data sent early into a tunnel) are kept and
    // passed on first.
    std::string ahead(static_cast<const char *>(data.data()), data.size());

    // Rejected gives 403, a timed-out connect gives 504, and any other failure gives 502 with the
    // error text as the body.
    auto failureReply = [](Reply::Outcome outcome, const ConnectError *error) -> std::string {
        if (outcome == Reply::Outcome::Rejected)
            return statusText(403, "Forbidden", "rejected by rule\n");
        return statusText(error && error->kind() == ConnectError::Kind::TimedOut ? 504 : 502,
                          error && error->kind() == ConnectError::Kind::TimedOut ? "Gateway Timeout" : "Bad Gateway",
                          std::string(error ? error->what() : "connection failed") + "\n");
    };

    if (request.method() == http::verb::connect) {
        // A CONNECT target without a port defaults to 443.
        const auto target = Target::parse(std::string(request.target()), 443);
        if (!target || target->port == 0 || !target->addressable()) {
            const auto text = statusText(400, "Bad Request", "invalid CONNECT target\n");
            co_await client->writeAll(asio::buffer(text));
            co_return;
        }
        auto reply = std::make_shared<Reply>();
        reply->peer = slot.peer;
        reply->early = slot.early;
        reply->bytes = [failureReply](Reply::Outcome outcome, const ConnectError *error) -> std::string {
            if (outcome == Reply::Outcome::Connected)
                return "HTTP/1.1 200 Connection established\r\n\r\n";
            return failureReply(outcome, error);
        };
        co_await forward(std::move(client), *target, source, local, std::move(ahead), reply);
        co_return;
    }

    // Absolute-form request: forwarded in origin form, one request per connection.
    const auto url = boost::urls::parse_absolute_uri(std::string_view(request.target().data(), request.target().size()));
    // Only plain http is accepted here; https has to come as CONNECT.
    if (!url || asciiLower(url->scheme()) != "http" || url->encoded_host().empty()) {
        const auto text = statusText(400, "Bad Request", "this is a proxy: send absolute-form http:// requests or CONNECT\n");
        co_await client->writeAll(asio::buffer(text));
        co_return;
    }
    std::string hostText(url->encoded_host().data(), url->encoded_host().size());
    // An IPv6 host is rebuilt in brackets from its parsed address, so "host:port" below splits at
    // the right colon.
    if (url->host_type() == boost::urls::host_type::ipv6)
        hostText = "[" + std::string(url->host_ipv6_address().to_string()) + "]";
    std::uint16_t port = 80;
    if (url->has_port()) {
        // The port must be 1 to 65535.
        const auto parsed = parseUnsigned(std::string(url->port()), 65535);
        if (!parsed || *parsed == 0) {
            const auto text = statusText(400, "Bad Request", "invalid port\n");
            co_await client->writeAll(asio::buffer(text));
            co_return;
        }
        port = std::uint16_t(*parsed);
    }
    const auto target = Target::parse(hostText + ":" + std::to_string(port));
    if (!target || !target->addressable()) {
        const auto text = statusText(400, "Bad Request", "invalid host\n");
        co_await client->writeAll(asio::buffer(text));
        co_return;
    }
    std::string originForm(url->encoded_path().data(), url->encoded_path().size());
    if (originForm.empty())
        originForm = "/";
    if (url->has_query())
        originForm += "?" + std::string(url->encoded_query().data(), url->encoded_query().size());
    // Connection: close matches one request per connection; the origin's close ends the transfer.
    request.erase("Proxy-Connection");
    request.erase(http::field::proxy_authorization); // the client's credentials are for this proxy
    request.set(http::field::connection, "close");
    // The target decided the route; a different Host would reach another site on that server.
    request.set(http::field::host, port == 80 ? hostText : hostText + ":" + std::to_string(port));
    // Serialized before the target changes, so this head stays in absolute form for a route whose
    // last hop is an HTTP proxy (see openUpstream).
    std::ostringstream absoluteHead;
    absoluteHead << request.base();
    request.target(originForm);
    std::ostringstream head;
    head << request.base();
    auto reply = std::make_shared<Reply>();
    reply->peer = slot.peer;
    reply->early = slot.early;
    reply->bytes = [failureReply](Reply::Outcome outcome, const ConnectError *error) -> std::string {
        // On success nothing is sent from here: the origin's own response is the reply.
        return outcome == Reply::Outcome::Connected ? std::string() : failureReply(outcome, error);
    };
    // The origin-form head, then the bytes already read, are written to the upstream first.
    co_await forward(std::move(client), *target, source, local, head.str() + ahead, reply, absoluteHead.str());
}

} // namespace palvex::dataplane
