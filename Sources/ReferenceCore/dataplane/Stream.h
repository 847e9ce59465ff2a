// A byte stream that may be plain TCP, TLS over another stream, or a stream with bytes
// already read ahead; upstream hops stack these, relays see only this interface.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <string>

namespace palvex::dataplane {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

class Stream {
public:
    virtual ~Stream() = default;
    // Throws boost::system::system_error (asio::error::eof at the end).
    virtual asio::awaitable<std::size_t> readSome(asio::mutable_buffer buffer) = 0;
    virtual asio::awaitable<void> writeAll(asio::const_buffer buffer) = 0;
    // Ends the sending direction; the peer reads the end of the stream.
    virtual asio::awaitable<void> shutdownSend() = 0;
    // Aborts every pending operation; safe to call twice.
    virtual void close() = 0;
    virtual asio::any_io_executor executor() = 0;
    // The socket itself when this is plain TCP (relays then skip the indirection).
    virtual tcp::socket *tcpSocket() { return nullptr; }
};

std::unique_ptr<Stream> makeTcpStream(tcp::socket socket);
// Serves `ahead` before reading from `inner` again.
std::unique_ptr<Stream> makePrefixedStream(std::unique_ptr<Stream> inner, std::string ahead);
// Runs a TLS client handshake over `inner`; verifies the peer unless `verify` is false.
asio::awaitable<std::unique_ptr<Stream>> makeTlsClientStream(std::unique_ptr<Stream> inner, std::string serverName, bool verify);

// Non-owning adapter that lets Asio, Beast and OpenSSL algorithms run over a Stream.
class StreamRef {
public:
    using executor_type = asio::any_io_executor;
    using lowest_layer_type = StreamRef;
    explicit StreamRef(Stream *stream) : m_stream(stream) {}
    lowest_layer_type &lowest_layer() { return *this; }
    const lowest_layer_type &lowest_layer() const { return *this; }
    executor_type get_executor() const { return m_stream->executor(); }

    template<class Buffers, class Token>
    auto async_read_some(const Buffers &buffers, Token &&token)
    {
        asio::mutable_buffer first;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
            if (asio::mutable_buffer b(*it); b.size() > 0) {
                first = b;
                break;
            }
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [stream = m_stream](auto handler, asio::mutable_buffer buffer) {
                if (buffer.size() == 0) {
                    auto ex = asio::get_associated_executor(handler, stream->executor());
                    asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code(), 0); });
                    return;
                }
                asio::co_spawn(stream->executor(), stream->readSome(buffer), completion(std::move(handler)));
            },
            token, first);
    }

    template<class Buffers, class Token>
    auto async_write_some(const Buffers &buffers, Token &&token)
    {
        asio::const_buffer first;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it)
            if (asio::const_buffer b(*it); b.size() > 0) {
                first = b;
                break;
            }
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [stream = m_stream](auto handler, asio::const_buffer buffer) {
                asio::co_spawn(stream->executor(), writeCounted(stream, buffer), completion(std::move(handler)));
            },
            token, first);
    }

private:
    static asio::awaitable<std::size_t> writeCounted(Stream *stream, asio::const_buffer buffer)
    {
        co_await stream->writeAll(buffer);
        co_return buffer.size();
    }
    template<class Handler>
    static auto completion(Handler handler)
    {
        return [h = std::move(handler)](std::exception_ptr error, std::size_t n) mutable {
            boost::system::error_code ec;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const boost::system::system_error &e) {
                    ec = e.code();
                } catch (...) {
                    ec = asio::error::fault;
                }
            }
            std::move(h)(ec, n);
        };
    }

    Stream *m_stream;
};

} // namespace palvex::dataplane
