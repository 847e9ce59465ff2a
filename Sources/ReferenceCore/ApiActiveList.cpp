// The active list's reply, written and sent on the data plane: the connection's socket is handed
// to a data plane thread for the one reply and handed back to the engine's loop afterwards.
#include "Api.h"

#include "DataPlane.h"
#include "Engine.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>

namespace refcore {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kListBuffersKept = 4;             // one per client polling at once
constexpr std::size_t kListBufferWorthKeeping = 256 * 1024; // smaller ones come from the heap
constexpr auto kListBufferIdle = 2s;

struct ListSent {
    int fd = -1; // the socket handed back, or -1 once the connection is over
    std::string body;
};

asio::awaitable<ListSent> writeAndSendList(DataPlane &dataPlane, int fd, tcp protocol, unsigned version, bool keepAlive,
                                           std::string buffer, std::chrono::milliseconds timeout)
{
    ListSent sent;
    boost::system::error_code ec;
    tcp::socket socket(co_await asio::this_coro::executor);
    socket.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        co_return sent;
    }
    beast::tcp_stream stream(std::move(socket));
    http::response<http::string_body> res {http::status::ok, version};
    res.set(http::field::content_type, "application/json");
    res.body() = co_await dataPlane.activeText(std::move(buffer));
    res.keep_alive(keepAlive);
    res.prepare_payload();
    stream.expires_after(timeout);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    sent.body = std::move(res.body());
    if (ec || !keepAlive)
        co_return sent;
    stream.expires_never();
    tcp::socket handed = stream.release_socket();
    sent.fd = handed.release(ec);
    if (ec)
        sent.fd = -1;
    co_return sent;
}

} // namespace

asio::awaitable<void> ApiServer::sendActiveList(beast::tcp_stream stream, beast::flat_buffer buffer, unsigned version, bool keepAlive)
{
    auto alive = m_alive;
    Engine &engine = m_engine;
    const auto timeout = m_timeouts.replyWrite;
    boost::system::error_code ec;
    const tcp protocol = stream.socket().local_endpoint(ec).protocol();
    if (ec)
        co_return;
    tcp::socket socket = stream.release_socket();
    const int fd = socket.release(ec);
    if (ec)
        co_return;
    auto executor = co_await asio::this_coro::executor;
    ListSent sent = co_await asio::co_spawn(engine.dataPlane().listExecutor(),
                                            writeAndSendList(engine.dataPlane(), fd, protocol, version, keepAlive, takeListBuffer(), timeout),
                                            asio::use_awaitable);
    if (!*alive) {
        if (sent.fd >= 0)
            ::close(sent.fd);
        co_return;
    }
    keepListBuffer(std::move(sent.body));
    if (sent.fd < 0)
        co_return;
    tcp::socket back(executor);
    back.assign(protocol, sent.fd, ec);
    if (ec) {
        ::close(sent.fd);
        co_return;
    }
    // A fresh session rather than a loop back into this one: a client polling over one
    // connection would otherwise nest a frame per request.
    auto connection = admit(true);
    asio::co_spawn(executor, session(std::move(back), std::move(connection), std::move(buffer)), asio::detached);
}

std::string ApiServer::takeListBuffer()
{
    if (m_listBuffers.empty())
        return {};
    std::string buffer = std::move(m_listBuffers.back());
    m_listBuffers.pop_back();
    return buffer;
}

void ApiServer::keepListBuffer(std::string buffer)
{
    if (buffer.capacity() < kListBufferWorthKeeping || m_listBuffers.size() >= kListBuffersKept)
        return;
    buffer.clear();
    m_listBuffers.push_back(std::move(buffer));
    m_lastListBuffer = std::chrono::steady_clock::now();
    if (!m_listBufferTrimArmed) {
        m_listBufferTrimArmed = true;
        scheduleListBufferTrim();
    }
}

// The buffers go once lists have not been asked for a while: the memory is the system's again.
void ApiServer::scheduleListBufferTrim()
{
    m_listBufferTrim.expires_at(m_lastListBuffer + kListBufferIdle);
    m_listBufferTrim.async_wait([this, alive = m_alive](boost::system::error_code ec) {
        if (ec || !*alive)
            return;
        if (std::chrono::steady_clock::now() < m_lastListBuffer + kListBufferIdle) {
            scheduleListBufferTrim();
            return;
        }
        m_listBuffers.clear();
        m_listBuffers.shrink_to_fit();
        m_listBufferTrimArmed = false;
    });
}

} // namespace refcore
