// Loopback servers and blocking clients for the data plane tests: an HTTP origin, an echo
// server, and HTTP-proxy / SOCKS5 clients written from the protocols, not from the core's code.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

namespace loopback {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// An io_context on its own thread for the servers and engines of one test.
class Runner {
public:
    // Members are built in declaration order: io first, then the guard, then the thread. The
    // thread therefore starts only once io exists and has work, and run does not return while
    // idle.
    Runner() : m_guard(asio::make_work_guard(io)), m_thread([this] { io.run(); }) {}
    ~Runner() { stop(); }
    // Stops the thread; objects bound to `io` may then be destroyed before the io_context.
    void stop()
    {
        // A second call, including the one from the destructor, returns here.
        if (!m_thread.joinable())
            return;
        // Releasing the guard alone would let run end only after pending work drains; stop ends it
        // at once, and join waits for the thread.
        m_guard.reset();
        io.stop();
        m_thread.join();
    }
    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

// Runs a coroutine on `io` (usually a Runner's, on another thread) and waits for its value;
// what it throws is thrown here.
template<class T>
T runOn(asio::io_context &io, asio::awaitable<T> task)
{
    std::promise<T> promise;
    auto future = promise.get_future();
    // The handler runs on io's thread and fills the promise while the caller blocks on the future.
    // Calling runOn from io's own thread would therefore wait on itself. T must be default
    // constructible, since the handler receives a value even when an exception is passed.
    asio::co_spawn(io, std::move(task), [&promise](std::exception_ptr error, T value) {
        if (error)
            promise.set_exception(error);
        else
            promise.set_value(std::move(value));
    });
    return future.get();
}

inline tcp::acceptor listen(asio::io_context &io, const char *host = "127.0.0.1")
{
    // Port 0 lets the kernel choose; port() on each server reads the result back.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(host), 0));
    return acceptor;
}

// Hands every connection `acceptor` takes to `serve`, until the io_context stops.
inline void acceptEach(tcp::acceptor &acceptor, std::function<void(tcp::socket)> serve)
{
    // The acceptor is captured by reference and must outlive the pending accept. Each handled
    // connection re-arms the accept, and the first error stops the chain.
    acceptor.async_accept([&acceptor, serve = std::move(serve)](boost::system::error_code ec, tcp::socket socket) mutable {
        if (ec)
            return;
        serve(std::move(socket));
        acceptEach(acceptor, std::move(serve));
    });
}

// GET /hello -> "hello-origin"; GET /bytes/<n> -> n bytes of 'x'; anything else 404.
class Origin {
public:
    explicit Origin(asio::io_context &io) : m_acceptor(listen(io)) { accept(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::atomic<int> requests{0};
    std::string lastTarget;
    std::string lastHeaders;

private:
    void accept()
    {
        acceptEach(m_acceptor, [this](tcp::socket socket) {
            auto s = std::make_shared<tcp::socket>(std::move(socket));
            auto buffer = std::make_shared<boost::beast::flat_buffer>();
            auto request = std::make_shared<http::request<http::string_body>>();
            // The shared pointers keep socket, buffer and request alive until the handler runs.
            // Each connection serves one request.
            http::async_read(*s, *buffer, *request, [this, s, buffer, request](boost::system::error_code ec, std::size_t) {
                if (ec)
                    return;
                ++requests;
                // lastTarget keeps the target as sent, query included; lastHeaders holds the
                // serialized request line and headers.
                lastTarget = std::string(request->target());
                std::ostringstream head;
                head << request->base();
                lastHeaders = head.str();
                auto response = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
                std::string target(request->target());
                // The query is stripped for routing, so "/bytes/5?x=1" becomes "/bytes/5" and is
                // answered with 5 bytes of 'x'.
                target = target.substr(0, target.find('?'));
                if (target == "/hello") {
                    response->body() = "hello-origin";
                } else if (target.rfind("/bytes/", 0) == 0) {
                    response->body() = std::string(std::stoul(target.substr(7)), 'x');
                } else if (target == "/generate_204") {
                    response->result(http::status::no_content);
                } else {
                    response->result(http::status::not_found);
                }
                // One response per connection, followed by a send-side shutdown, so a client
                // reading to end of stream gets exactly this reply.
                response->keep_alive(false);
                response->prepare_payload();
                http::async_write(*s, *response, [s, response](boost::system::error_code, std::size_t) {
                    boost::system::error_code ignored;
                    s->shutdown(tcp::socket::shutdown_send, ignored);
                });
            });
        });
    }
    tcp::acceptor m_acceptor;
};

// An HTTP proxy that only records what it is asked and answers "ok".
class RecordingProxy {
public:
    explicit RecordingProxy(asio::io_context &io) : m_acceptor(listen(io)) { accept(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }
    std::mutex mutex;
    std::vector<std::string> heads;

private:
    void accept()
    {
        acceptEach(m_acceptor, [this](tcp::socket socket) {
            auto s = std::make_shared<tcp::socket>(std::move(socket));
            auto buffer = std::make_shared<asio::streambuf>();
            // Reads up to the blank line. n includes the four delimiter bytes, and only those n
            // bytes are saved, so any request body is not recorded.
            asio::async_read_until(*s, *buffer, "\r\n\r\n", [this, s, buffer](boost::system::error_code ec, std::size_t n) {
                if (ec)
                    return;
                {
                    // heads is filled on the io thread, so a test reading it should hold mutex as
                    // well.
                    std::lock_guard lock(mutex);
                    heads.emplace_back(asio::buffers_begin(buffer->data()), asio::buffers_begin(buffer->data()) + std::ptrdiff_t(n));
                }
                // The reply string is shared into the write handler because async_write needs the
                // bytes to live until it completes.
                auto reply = std::make_shared<std::string>("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                asio::async_write(*s, asio::buffer(*reply), [s, reply](boost::system::error_code, std::size_t) {
                    boost::system::error_code ignored;
                    s->shutdown(tcp::socket::shutdown_send, ignored);
                });
            });
        });
    }
    tcp::acceptor m_acceptor;
};

// Echoes every byte back; closes its side when the client ends its own.
class Echo {
public:
    explicit Echo(asio::io_context &io) : m_acceptor(listen(io)) { accept(); }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    void accept()
    {
        acceptEach(m_acceptor, [](tcp::socket socket) {
            // Each connection gets one 8 KiB buffer, reused by every read and write on it.
            pump(std::make_shared<tcp::socket>(std::move(socket)), std::make_shared<std::array<char, 8192>>());
        });
    }
    static void pump(std::shared_ptr<tcp::socket> s, std::shared_ptr<std::array<char, 8192>> buffer)
    {
        s->async_read_some(asio::buffer(*buffer), [s, buffer](boost::system::error_code ec, std::size_t n) {
            // A read error, end of stream included, shuts the send side, so the client sees end of
            // stream after all echoed bytes. A write error just stops the loop.
            if (ec) {
                boost::system::error_code ignored;
                s->shutdown(tcp::socket::shutdown_send, ignored);
                return;
            }
            // The next read starts only after the write completes, so the single buffer is never
            // overwritten while it is being sent.
            asio::async_write(*s, asio::buffer(buffer->data(), n), [s, buffer](boost::system::error_code ec, std::size_t) {
                if (!ec)
                    pump(s, buffer);
            });
        });
    }
    tcp::acceptor m_acceptor;
};

// Terminates TLS with the given certificate and relays the plain bytes to `forwardPort`.
class TlsFront {
public:
    TlsFront(asio::io_context &io, const std::string &certFile, const std::string &keyFile, std::uint16_t forwardPort)
        : m_io(io), m_context(asio::ssl::context::tls_server), m_acceptor(listen(io)), m_forwardPort(forwardPort)
    {
        m_context.use_certificate_chain_file(certFile);
        m_context.use_private_key_file(keyFile, asio::ssl::context::pem);
        accept();
    }
    std::uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    using TlsStream = asio::ssl::stream<tcp::socket>;
    void accept()
    {
        acceptEach(m_acceptor, [this](tcp::socket socket) {
            auto tls = std::make_shared<TlsStream>(std::move(socket), m_context);
            // After the handshake, a fresh plain connection to forwardPort is opened for each TLS
            // client. A handshake or connect failure drops the client.
            tls->async_handshake(asio::ssl::stream_base::server, [this, tls](boost::system::error_code ec) {
                if (ec)
                    return;
                auto plain = std::make_shared<tcp::socket>(m_io);
                plain->async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), m_forwardPort), [tls, plain](boost::system::error_code ec) {
                    if (ec)
                        return;
                    // Two independent loops run, one per direction.
                    pump(tls, plain, true);
                    pump(tls, plain, false);
                });
            });
        });
    }
    static void pump(std::shared_ptr<TlsStream> tls, std::shared_ptr<tcp::socket> plain, bool fromTls)
    {
        // A new 16 KiB buffer is made for each read; it stays alive through the write because both
        // lambdas capture it.
        auto buffer = std::make_shared<std::array<char, 16384>>();
        auto onRead = [tls, plain, fromTls, buffer](boost::system::error_code ec, std::size_t n) {
            // Any read error in either direction closes both sockets, which makes the other loop's
            // pending read fail and end too. A write error ends only its own direction.
            if (ec) {
                boost::system::error_code ignored;
                plain->close(ignored);
                tls->lowest_layer().close(ignored);
                return;
            }
            auto next = [tls, plain, fromTls](boost::system::error_code ec, std::size_t) {
                if (!ec)
                    pump(tls, plain, fromTls);
            };
            if (fromTls)
                asio::async_write(*plain, asio::buffer(buffer->data(), n), next);
            else
                asio::async_write(*tls, asio::buffer(buffer->data(), n), next);
        };
        if (fromTls)
            tls->async_read_some(asio::buffer(*buffer), onRead);
        else
            plain->async_read_some(asio::buffer(*buffer), onRead);
    }
    asio::io_context &m_io;
    asio::ssl::context m_context;
    tcp::acceptor m_acceptor;
    std::uint16_t m_forwardPort;
};

// A name server on UDP: answers every A question with `answer` (TTL 120) and AAAA questions with
// no records.
class FakeNameServer {
public:
    explicit FakeNameServer(asio::io_context &io, const std::string &host = "127.0.0.1", std::uint16_t port = 0,
                            asio::ip::address_v4 answer = asio::ip::make_address_v4("10.1.2.3"))
        : m_socket(io, asio::ip::udp::endpoint(asio::ip::make_address(host), port)), m_answer(answer.to_bytes())
    {
        receive();
    }
    asio::ip::udp::endpoint endpoint() const { return m_socket.local_endpoint(); }
    std::atomic<int> questions{0};

private:
    void receive()
    {
        m_socket.async_receive_from(asio::buffer(m_buffer), m_peer, [this](boost::system::error_code ec, std::size_t n) {
            if (ec)
                return;
            ++questions;
            // The reply starts as a copy of the query, so it keeps the query's leading bytes and
            // question.
            std::string reply(m_buffer.data(), n);
            // The name starts after the first 12 bytes. Each label is a length byte followed by
            // that many bytes, and the walk stops on the zero length byte, leaving at on it.
            std::size_t at = 12;
            while (at < reply.size() && reply[at] != 0)
                at += std::size_t(static_cast<unsigned char>(reply[at])) + 1;
            // The type lies two bytes past the terminator, and only its low byte at at + 2 is
            // read. A datagram too short to hold it gives 0, which produces an empty answer.
            const int type = at + 2 < reply.size() ? static_cast<unsigned char>(reply[at + 2]) : 0;
            reply[2] = char(0x81); // response, recursion desired
            reply[3] = char(0x80); // recursion available, no error
            // Bytes 6 and 7 become 0 and 1 for type 1, otherwise 0 and 0, matching whether a
            // record is appended below.
            reply[6] = 0;
            reply[7] = type == 1 ? 1 : 0;
            if (type == 1) {
                reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x78\x00\x04", 12);
                // The appended record ends with the four bytes of answer.
                reply.append(reinterpret_cast<const char *>(m_answer.data()), m_answer.size());
            }
            // Sent synchronously, so m_peer and m_buffer are free to reuse when receive re-arms.
            m_socket.send_to(asio::buffer(reply), m_peer);
            receive();
        });
    }
    asio::ip::udp::socket m_socket;
    asio::ip::udp::endpoint m_peer;
    asio::ip::address_v4::bytes_type m_answer;
    // A datagram longer than 512 bytes is cut to what fits.
    std::array<char, 512> m_buffer{};
};

// ---- blocking clients (run on the test thread, each with its own io_context) ----

struct Client {
    asio::io_context io;
    tcp::socket socket{io};
    bool connect(std::uint16_t port)
    {
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        return !ec;
    }
    // Reads until the peer closes (bounded by a receive time-out).
    std::string readAll()
    {
        // The 10-second receive time-out bounds each read, so a silent peer ends the loop with an
        // error instead of blocking forever. Whatever arrived is still returned.
        timeval tv{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string out;
        std::array<char, 65536> buffer;
        for (;;) {
            boost::system::error_code ec;
            const auto n = socket.read_some(asio::buffer(buffer), ec);
            // Bytes from a read that also reported an error are kept before returning.
            out.append(buffer.data(), n);
            if (ec)
                return out;
        }
    }
    std::string readExactly(std::size_t count)
    {
        std::string out(count, '\0');
        boost::system::error_code ec;
        // Blocks until count bytes or an error such as end of stream. The result is cut to the
        // bytes received, so a short reply comes back shorter than count.
        const auto n = asio::read(socket, asio::buffer(out), ec);
        out.resize(n);
        return out;
    }
    void write(const std::string &bytes)
    {
        boost::system::error_code ec;
        // Errors are ignored here; the caller learns of a failure only from later reads.
        asio::write(socket, asio::buffer(bytes), ec);
    }
};

struct HttpResult {
    int status = 0;
    std::string body;
    std::string raw;
};

inline HttpResult parseResponse(const std::string &raw)
{
    HttpResult result;
    result.raw = raw;
    const auto space = raw.find(' ');
    // The status is the number after the first space, so "HTTP/1.1 204 No Content" gives 204. Text
    // not starting with "HTTP/1." keeps 0.
    if (raw.rfind("HTTP/1.", 0) == 0 && space != std::string::npos)
        result.status = std::atoi(raw.c_str() + space + 1);
    const auto end = raw.find("\r\n\r\n");
    // The body is everything after the first blank line, as raw bytes; chunked framing is not
    // removed.
    if (end != std::string::npos)
        result.body = raw.substr(end + 4);
    return result;
}

// An absolute-form request through an HTTP proxy.
inline HttpResult proxiedGet(std::uint16_t proxyPort, const std::string &url, const std::string &hostHeader)
{
    Client c;
    // A failed connect returns status 0 with an empty body and raw.
    if (!c.connect(proxyPort))
        return {};
    c.write("GET " + url + " HTTP/1.1\r\nHost: " + hostHeader + "\r\nProxy-Connection: keep-alive\r\n\r\n");
    // readAll returns when the proxy closes or the receive time-out ends a read.
    return parseResponse(c.readAll());
}

// CONNECT through an HTTP proxy; returns the status and keeps the tunnel in `c`.
inline int connectTunnel(Client &c, std::uint16_t proxyPort, const std::string &target, std::string *body = nullptr)
{
    if (!c.connect(proxyPort))
        return 0;
    c.write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n");
    asio::streambuf buffer;
    boost::system::error_code ec;
    // read_until may read past the head, leaving the extra bytes in buffer. They reach the caller
    // only through body and are dropped when body is null.
    const auto n = asio::read_until(c.socket, buffer, "\r\n\r\n", ec);
    if (ec)
        return 0;
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + std::ptrdiff_t(n));
    const int status = std::atoi(head.c_str() + head.find(' ') + 1);
    if (body) {
        buffer.consume(n);
        *body = std::string(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data())) + c.readAll();
    }
    return status;
}

// SOCKS5 CONNECT with a domain name (ATYP 3); returns the reply code, or -1 on a protocol failure.
inline int socksConnect(Client &c, std::uint16_t proxyPort, const std::string &host, std::uint16_t port)
{
    if (!c.connect(proxyPort))
        return -1;
    c.write(std::string("\x05\x01\x00", 3));
    const auto choice = c.readExactly(2);
    if (choice != std::string("\x05\x00", 2))
        return -1;
    std::string request("\x05\x01\x00\x03", 4);
    // The host length goes into a single byte, so host must be at most 255 bytes.
    request += char(host.size());
    request += host;
    // The port goes high byte first: 1080 becomes 0x04 then 0x38.
    request += char(port >> 8);
    request += char(port & 0xFF);
    c.write(request);
    // A fixed 10-byte reply is read; a reply cut short by an early close returns -1.
    const auto reply = c.readExactly(10);
    if (reply.size() != 10 || reply[0] != 5)
        return -1;
    // Cast to unsigned char so that codes above 127 come back positive.
    return static_cast<unsigned char>(reply[1]);
}

} // namespace loopback
