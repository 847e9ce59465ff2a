// GET /v1/connections, /v1/connections/active and /v1/stats, written record by record into a
// chunked body: a record may carry a name a megabyte long and there are thousands of them (the
// statistics name each policy that moved in every one of 600 seconds), so the reply is never
// held whole. A bounded chunk goes out and the next is written once the socket took it, which
// leaves the loop to other requests in between and keeps a slow reader from piling the reply up
// in memory.
#include "Api.h"

#include "ApiMessages.h"
#include "DataPlane.h"
#include "Engine.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace refcore {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::size_t kRecentLimit = 2000;
// A chunk is sent once it holds this much; one record past it at most (its names whole).
constexpr std::size_t kChunkBytes = 256 * 1024;

} // namespace

asio::awaitable<bool> ApiServer::sendLongReply(beast::tcp_stream &stream, unsigned version, bool keepAlive, LongReply which)
{
    auto alive = m_alive;
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;

    // A few lists are written at once; a further one waits its turn, for as long as a reply may
    // take to be written, then is told the core is busy.
    const auto deadline = std::chrono::steady_clock::now() + m_timeouts.replyWrite;
    while (m_listWriters >= kListsAtOnce) {
        asio::steady_timer turn(executor, deadline);
        struct Waiting {
            ApiServer &server;
            asio::steady_timer *turn;
            const std::shared_ptr<bool> &alive;
            ~Waiting()
            {
                if (*alive)
                    std::erase(server.m_listWaiters, turn);
            }
        } waiting { *this, &turn, alive };
        m_listWaiters.push_back(&turn);
        ec = {};
        co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (!*alive)
            co_return false;
        if (!ec) {
            const api::Reply busy = api::errorReply(http::status::service_unavailable,
                                                    "busy: " + std::to_string(kListsAtOnce)
                                                        + " connection lists or statistics are being sent; try again");
            http::response<http::string_body> res { busy.status, version };
            res.set(http::field::content_type, busy.contentType);
            res.body() = busy.body;
            res.keep_alive(keepAlive);
            res.prepare_payload();
            stream.expires_after(m_timeouts.replyWrite);
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec && keepAlive;
        }
    }
    ++m_listWriters;
    struct Place {
        ApiServer &server;
        const std::shared_ptr<bool> &alive;
        ~Place()
        {
            if (!*alive)
                return;
            --server.m_listWriters;
            if (!server.m_listWaiters.empty())
                server.m_listWaiters.front()->cancel();
        }
    } place { *this, alive };

    // Taken once the reply has its place: the records as they are when it starts. The statistics'
    // parts carry their own punctuation.
    const bool recent = which == LongReply::Recent;
    const bool list = which != LongReply::Stats;
    const std::shared_ptr<const ListRecords> records = recent ? m_engine.dataPlane().recentRecords()
        : list                                               ? m_engine.dataPlane().activeRecords()
                                                             : m_engine.dataPlane().statsRecords();
    const std::size_t count = records->size();
    const std::size_t first = recent && count > kRecentLimit ? count - kRecentLimit : 0;

    // HTTP/1.0 knows no chunks: its body ends with the connection.
    const bool chunked = version >= 11;
    http::response<http::empty_body> res { http::status::ok, version };
    res.set(http::field::content_type, "application/json");
    res.keep_alive(chunked && keepAlive);
    if (chunked)
        res.chunked(true);
    // The reader keeps the place while it takes at least its share of bytes in every window:
    // one that stops is let go within a window, one that reads slowly but steadily never is.
    auto windowEnd = std::chrono::steady_clock::now() + m_timeouts.longReplyWindow;
    std::size_t windowBytes = 0;
    bool stalled = false;
    const auto took = [&](std::size_t bytes) {
        windowBytes += bytes;
        if (windowBytes >= m_timeouts.longReplyShare) {
            windowEnd = std::chrono::steady_clock::now() + m_timeouts.longReplyWindow;
            windowBytes = 0;
        }
    };
    http::response_serializer<http::empty_body> head { res };
    stream.expires_at(windowEnd);
    took(co_await http::async_write_header(stream, head, asio::redirect_error(asio::use_awaitable, ec)));
    if (ec || !*alive)
        co_return false;

    std::string text = list ? "[" : "";
    text.reserve(kChunkBytes * 2);
    const auto send = [&](bool last) -> asio::awaitable<bool> {
        std::array<char, 24> size {};
        const int sizeLength = std::snprintf(size.data(), size.size(), "%zx\r\n", text.size());
        static constexpr std::string_view kEnd = "\r\n";
        static constexpr std::string_view kLastEnd = "\r\n0\r\n\r\n";
        const std::string_view end = last ? kLastEnd : kEnd;
        // HTTP/1.0: the text alone.
        const std::array<asio::const_buffer, 3> pieces = chunked
            ? std::array<asio::const_buffer, 3> { asio::buffer(size.data(), std::size_t(sizeLength)), asio::buffer(text),
                                                  asio::buffer(end.data(), end.size()) }
            : std::array<asio::const_buffer, 3> { asio::buffer(text), asio::const_buffer(), asio::const_buffer() };
        beast::buffers_suffix<std::array<asio::const_buffer, 3>> rest { pieces };
        while (beast::buffer_bytes(rest) > 0) {
            boost::system::error_code writeError;
            stream.expires_at(windowEnd);
            const std::size_t written =
                co_await stream.async_write_some(rest, asio::redirect_error(asio::use_awaitable, writeError));
            if (!*alive)
                co_return false;
            if (writeError) {
                stalled = writeError == beast::error::timeout;
                co_return false;
            }
            rest.consume(written);
            took(written);
        }
        co_return true;
    };
    // A reader that stopped: its place goes to the next reply.
    struct Stall {
        const bool &stalled;
        const std::shared_ptr<bool> &alive;
        Engine &engine;
        const std::size_t share;
        const std::chrono::milliseconds window;
        ~Stall()
        {
            if (stalled && *alive)
                engine.log().warn("control API: a long reply's reader took less than " + std::to_string(share / 1024)
                                  + " KiB in " + std::to_string(window.count()) + " ms; the reply was ended");
        }
    } stall { stalled, alive, m_engine, m_timeouts.longReplyShare, m_timeouts.longReplyWindow };
    bool any = false;
    for (std::size_t i = first; i < count; ++i) {
        const std::size_t before = text.size();
        if (any && list)
            text += ',';
        if (!records->append(text, i)) {
            text.resize(before); // closed since the list began
            continue;
        }
        any = true;
        if (text.size() >= kChunkBytes) {
            if (!co_await send(false))
                co_return false;
            text.clear();
            if (text.capacity() > kChunkBytes * 4)
                text.shrink_to_fit(); // the room of one long record goes with it
        }
    }
    if (list)
        text += ']';
    if (!co_await send(true))
        co_return false;
    stream.expires_never();
    co_return chunked && keepAlive;
}

} // namespace refcore
