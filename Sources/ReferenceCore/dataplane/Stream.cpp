/*
 * Implements the Stream layers: plain TCP over an Asio socket, a prefix that replays bytes already
 * read before reading its inner stream, and TLS run through StreamRef over any inner stream. Each
 * wrapper owns its inner stream and forwards close and the executor to it, so closing the top
 * layer reaches the socket at the bottom.
 */
#include "Stream.h"

#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <sys/socket.h>

namespace palvex::dataplane {
namespace {

using asio::use_awaitable;

class TcpStream final : public Stream {
public:
    explicit TcpStream(tcp::socket socket) : m_socket(std::move(socket))
    {
        // A peer's urgent byte stays in the stream, where it was sent: relayed in order like
        // every other byte rather than dropped (recv skips it otherwise). Best effort.
        const int inline_ = 1;
        if (m_socket.is_open())
            ::setsockopt(m_socket.native_handle(), SOL_SOCKET, SO_OOBINLINE, &inline_, sizeof inline_);
    }
    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer) override
    {
        co_return co_await m_socket.async_read_some(buffer, use_awaitable);
    }
    asio::awaitable<void> writeAll(asio::const_buffer buffer) override
    {
        co_await asio::async_write(m_socket, buffer, use_awaitable);
    }
    // Errors are dropped, so shutdownSend never fails on a socket that is already shut down or
    // closed.
    asio::awaitable<void> shutdownSend() override
    {
        boost::system::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
    }
    void close() override
    {
        boost::system::error_code ignored;
        // A relay's thread may hold a duplicate of this socket: the shutdown reaches it, a close
        // alone would leave the connection open behind it.
        if (m_socket.is_open())
            ::shutdown(m_socket.native_handle(), SHUT_RDWR);
        m_socket.close(ignored);
    }
    asio::any_io_executor executor() override { return m_socket.get_executor(); }
    // Only this layer exposes its socket. Prefixed and TLS streams keep the null default, so a
    // relay using the socket directly cannot skip bytes held ahead or bytes still encrypted.
    tcp::socket *tcpSocket() override { return &m_socket; }

private:
    tcp::socket m_socket;
};

class PrefixedStream final : public Stream {
public:
    PrefixedStream(std::unique_ptr<Stream> inner, std::string ahead) : m_inner(std::move(inner)), m_ahead(std::move(ahead)) {}
    // Held bytes are served first, at most one buffer's worth per call. With 10 held and a 4-byte
    // buffer, reads return 4, 4 and 2, then go to the inner stream.
    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer) override
    {
        if (m_offset < m_ahead.size()) {
            const auto n = asio::buffer_copy(buffer, asio::buffer(m_ahead) + m_offset);
            m_offset += n;
            // Once all held bytes are served, the text is freed and the offset reset, so later
            // reads go straight to the inner stream.
            if (m_offset == m_ahead.size()) {
                m_ahead.clear();
                m_ahead.shrink_to_fit();
                m_offset = 0;
            }
            co_return n;
        }
        co_return co_await m_inner->readSome(buffer);
    }
    asio::awaitable<void> writeAll(asio::const_buffer buffer) override { co_await m_inner->writeAll(buffer); }
    asio::awaitable<void> shutdownSend() override { co_await m_inner->shutdownSend(); }
    void close() override { m_inner->close(); }
    asio::any_io_executor executor() override { return m_inner->executor(); }

private:
    std::unique_ptr<Stream> m_inner;
    std::string m_ahead;
    std::size_t m_offset = 0;
};

class TlsStream final : public Stream {
public:
    // m_inner is declared before m_tls, so it is built first and the StreamRef gets a live
    // pointer. It is also destroyed last, after the TLS stream that refers to it.
    TlsStream(std::unique_ptr<Stream> inner, asio::ssl::context &context)
        : m_inner(std::move(inner)), m_tls(StreamRef(m_inner.get()), context)
    {
    }
    asio::ssl::stream<StreamRef> &tls() { return m_tls; }
    asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer) override
    {
        co_return co_await m_tls.async_read_some(buffer, use_awaitable);
    }
    asio::awaitable<void> writeAll(asio::const_buffer buffer) override
    {
        co_await asio::async_write(m_tls, buffer, use_awaitable);
    }
    asio::awaitable<void> shutdownSend() override
    {
        // A TLS close_notify ends the stream for the peer; the transport stays open to read.
        try {
            // Errors from the TLS shutdown are swallowed, so shutdownSend never throws here.
            co_await m_tls.async_shutdown(use_awaitable);
        } catch (const boost::system::system_error &) {
        }
    }
    // Closing the transport underneath aborts TLS operations waiting on it; close itself sends no
    // close_notify.
    void close() override { m_inner->close(); }
    asio::any_io_executor executor() override { return m_inner->executor(); }

private:
    std::unique_ptr<Stream> m_inner;
    asio::ssl::stream<StreamRef> m_tls;
};

// Two client contexts are built exactly once, even when first called from several threads. The
// verifying one checks peers against the system's default certificate paths; the other accepts any
// peer.
asio::ssl::context &clientContext(bool verify)
{
    static std::once_flag once;
    static std::unique_ptr<asio::ssl::context> verifying, trusting;
    std::call_once(once, [] {
        verifying = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        verifying->set_default_verify_paths();
        verifying->set_verify_mode(asio::ssl::verify_peer);
        trusting = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
        trusting->set_verify_mode(asio::ssl::verify_none);
    });
    return verify ? *verifying : *trusting;
}

} // namespace

std::unique_ptr<Stream> makeTcpStream(tcp::socket socket)
{
    return std::make_unique<TcpStream>(std::move(socket));
}

std::unique_ptr<Stream> makePrefixedStream(std::unique_ptr<Stream> inner, std::string ahead)
{
    // When nothing is held ahead, the inner stream is returned unwrapped, which keeps its
    // tcpSocket visible.
    if (ahead.empty())
        return inner;
    return std::make_unique<PrefixedStream>(std::move(inner), std::move(ahead));
}

asio::awaitable<std::unique_ptr<Stream>> makeTlsClientStream(std::unique_ptr<Stream> inner, std::string serverName, bool verify)
{
    auto stream = std::make_unique<TlsStream>(std::move(inner), clientContext(verify));
    auto *ssl = stream->tls().native_handle();
    boost::system::error_code ec;
    // Parsing as an IP address tells literals from host names. A parse failure means a name, and
    // only a name is sent as SNI.
    asio::ip::make_address(serverName, ec);
    if (ec) // SNI carries host names only
        SSL_set_tlsext_host_name(ssl, serverName.c_str());
    // Besides chaining to a trusted root, the certificate must also name serverName.
    if (verify)
        stream->tls().set_verify_callback(asio::ssl::host_name_verification(serverName));
    // A failed handshake throws, and the stream, with the inner stream it owns, is then destroyed
    // with the frame.
    co_await stream->tls().async_handshake(asio::ssl::stream_base::client, use_awaitable);
    co_return stream;
}

} // namespace palvex::dataplane
