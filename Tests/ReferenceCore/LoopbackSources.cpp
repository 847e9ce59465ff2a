/*
 * Each Server or Proxy owns an io_context, an acceptor bound to an ephemeral loopback port, and a
 * thread started in the constructor. That thread runs an accept coroutine which spawns one session
 * coroutine per connection; the destructor stops the context and joins the thread. The Server
 * answers one request per connection from a route table that tests may change with setRoute while
 * it runs. It records hit counts, concurrency and the last User-Agent under one mutex. The Proxy
 * reads one request, connects to its target, then relays bytes both ways, counting requests in an
 * atomic.
 */
#include "LoopbackSources.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

namespace LoopbackSources {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string certificatePath()
{
    // REFCORE_FIXTURES_DIR is a compile-time string; the Server constructor loads the matching key
    // from the same directory.
    return std::string(REFCORE_FIXTURES_DIR) + "/loopback-cert.pem";
}

struct Server::Impl {
    asio::io_context io;
    // Port 0 lets the kernel pick a free port; port() reads it back.
    tcp::acceptor acceptor { io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0) };
    asio::ssl::context tlsContext { asio::ssl::context::tls_server };
    bool tls = false;
    // Guards routes and the counters, which the io thread and the test thread both touch.
    mutable std::mutex mutex;
    std::map<std::string, Route> routes;
    std::map<std::string, int> hits;
    std::map<std::string, int> inFlight, mostAtOnce;
    std::string userAgent;
    std::thread thread;

    template <class Stream> asio::awaitable<void> serve(Stream &stream, tcp::socket &socket)
    {
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        // Each connection handles exactly one request: the response goes out with keep_alive false
        // and the send side is then shut down, so every request needs a new connection.
        co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        const std::string path(req.target());
        Route route;
        {
            std::lock_guard lock(mutex);
            // Counting happens before the route lookup, so unknown paths are counted too. If two
            // requests for one path overlap, inFlight goes 1 then 2 and mostAtOnce records 2.
            ++hits[path];
            mostAtOnce[path] = std::max(mostAtOnce[path], ++inFlight[path]);
            userAgent = std::string(req[http::field::user_agent]);
            auto it = routes.find(path);
            // The route is copied under the lock, so a setRoute during a delay does not change an
            // answer already in progress. Unknown paths get 404 "not here".
            route = it != routes.end() ? it->second : Route { 404, "not here", {}, false, false };
        }
        // The head is written by hand, so no body has to exist. hang promises 100000 bytes that
        // never come, while endless omits any length, so its body runs until the connection ends.
        if (route.hang || route.endless) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                + std::string(route.hang ? "Content-Length: 100000\r\n\r\n" : "\r\n");
            co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
            if (route.hang) {
                // An hour-long timer holds the connection open; io.stop in the destructor ends it.
                asio::steady_timer t(io, std::chrono::hours(1));
                co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                co_return;
            }
            const std::string chunk(64 * 1024, 'x');
            // Writes 64 KiB chunks until a write fails, for example after the client closes.
            while (!ec)
                co_await asio::async_write(stream, asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        // The delay counts as in flight, so overlapping delayed requests raise mostAtOnce.
        if (route.delayMs > 0) {
            asio::steady_timer t(io, std::chrono::milliseconds(route.delayMs));
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        {
            std::lock_guard lock(mutex);
            --inFlight[path];
        }
        http::response<http::string_body> res { http::status(route.status), 11 };
        for (const auto &[k, v] : route.headers)
            res.set(k, v);
        res.body() = route.body;
        // Sets Content-Length from the body.
        res.prepare_payload();
        res.keep_alive(false);
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        // The raw socket is passed in separately because the TLS stream and the plain socket
        // differ in type, and only the socket offers shutdown.
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        if (!tls) {
            co_await serve(socket, socket);
            co_return;
        }
        // For TLS the socket moves into an ssl stream; a failed handshake drops the connection
        // without any response.
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tlsContext);
        boost::system::error_code ec;
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        // serve gets the TLS stream for I/O and its next layer for the final send shutdown.
        co_await serve(stream, stream.next_layer());
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
    }

    asio::awaitable<void> accept()
    {
        for (;;) {
            boost::system::error_code ec;
            // An accept error ends the loop, and the server then takes no more connections.
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
            // Each connection runs as its own coroutine, so a hanging or slow route does not block
            // accepting.
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }
};

Server::Server(bool tls)
    : m(std::make_unique<Impl>())
{
    // tls must be set before the accept loop starts, since session reads it for every connection.
    m->tls = tls;
    if (tls) {
        const std::string dir = REFCORE_FIXTURES_DIR;
        m->tlsContext.use_certificate_chain_file(dir + "/loopback-cert.pem");
        m->tlsContext.use_private_key_file(dir + "/loopback-key.pem", asio::ssl::context::pem);
    }
    asio::co_spawn(m->io, m->accept(), asio::detached);
    // The io thread starts last, once the context is fully set up. From here on, all serving runs
    // on that thread.
    m->thread = std::thread([this] { m->io.run(); });
}

Server::~Server()
{
    // stop makes run return even while hang or endless sessions are pending; join then waits for
    // the thread.
    m->io.stop();
    m->thread.join();
}

std::uint16_t Server::port() const
{
    return m->acceptor.local_endpoint().port();
}

std::string Server::url(const std::string &path) const
{
    return std::string(m->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

void Server::setRoute(const std::string &path, Route route)
{
    std::lock_guard lock(m->mutex);
    m->routes[path] = std::move(route);
}

int Server::hits(const std::string &path) const
{
    std::lock_guard lock(m->mutex);
    auto it = m->hits.find(path);
    return it == m->hits.end() ? 0 : it->second;
}

int Server::mostAtOnce(const std::string &path) const
{
    std::lock_guard lock(m->mutex);
    auto it = m->mostAtOnce.find(path);
    return it == m->mostAtOnce.end() ? 0 : it->second;
}

std::string Server::lastUserAgent() const
{
    std::lock_guard lock(m->mutex);
    return m->userAgent;
}

struct Proxy::Impl {
    asio::io_context io;
    tcp::acceptor acceptor { io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0) };
    std::atomic<int> requests { 0 };
    std::thread thread;

    static asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to)
    {
        char data[16384];
        boost::system::error_code ec;
        for (;;) {
            const std::size_t n = co_await from->async_read_some(asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
            co_await asio::async_write(*to, asio::buffer(data, n), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                break;
        }
        // Half-closes the destination when the source ends, so the end of one direction reaches
        // the other peer while the opposite direction may continue.
        to->shutdown(tcp::socket::shutdown_send, ec);
    }

    asio::awaitable<void> session(tcp::socket socket)
    {
        auto client = std::make_shared<tcp::socket>(std::move(socket));
        boost::system::error_code ec;
        beast::flat_buffer buffer;
        http::request<http::string_body> req;
        co_await http::async_read(*client, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        // Counted once the request is parsed and before the upstream connect, so a request that
        // ends in 502 is counted too.
        ++requests;
        std::string target(req.target());
        std::string authority;
        if (req.method() == http::verb::connect) {
            authority = target;
        } else {
            const auto start = target.find("://");
            if (start == std::string::npos)
                co_return;
            const auto slash = target.find('/', start + 3);
            authority = target.substr(start + 3, slash - start - 3);
            req.target(slash == std::string::npos ? "/" : target.substr(slash));
        }
        // Host and port are split at the last colon of the authority.
        const auto colon = authority.rfind(':');
        auto upstream = std::make_shared<tcp::socket>(io);
        tcp::resolver resolver(io);
        auto endpoints = co_await resolver.async_resolve(authority.substr(0, colon), authority.substr(colon + 1),
                                                          asio::redirect_error(asio::use_awaitable, ec));
        if (!ec)
            co_await asio::async_connect(*upstream, endpoints, asio::redirect_error(asio::use_awaitable, ec));
        // A resolve or connect failure is answered with 502, and the session ends.
        if (ec) {
            const std::string bad = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            co_await asio::async_write(*client, asio::buffer(bad), asio::redirect_error(asio::use_awaitable, ec));
            co_return;
        }
        if (req.method() == http::verb::connect) {
            const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            co_await asio::async_write(*client, asio::buffer(ok), asio::redirect_error(asio::use_awaitable, ec));
        } else {
            // The rewritten origin-form request goes upstream, and its response comes back through
            // the pipes below.
            co_await http::async_write(*upstream, req, asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec)
            co_return;
        // Upstream-to-client runs as its own coroutine while this one pumps client-to-upstream.
        // The shared pointers keep both sockets alive until both pipes have finished.
        asio::co_spawn(io, pipe(upstream, client), asio::detached);
        co_await pipe(client, upstream);
    }

    asio::awaitable<void> accept()
    {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
            asio::co_spawn(io, session(std::move(socket)), asio::detached);
        }
    }
};

Proxy::Proxy()
    : m(std::make_unique<Impl>())
{
    asio::co_spawn(m->io, m->accept(), asio::detached);
    // As in Server, the io thread starts only after the accept loop is queued.
    m->thread = std::thread([this] { m->io.run(); });
}

Proxy::~Proxy()
{
    m->io.stop();
    m->thread.join();
}

std::uint16_t Proxy::port() const
{
    return m->acceptor.local_endpoint().port();
}

int Proxy::requests() const
{
    return m->requests;
}

} // namespace LoopbackSources
