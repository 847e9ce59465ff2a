/*
 * Serves the control API over a TCP acceptor: acceptLoop takes each socket, admit lists it as a
 * Connection under the connection limit, and session reads requests one by one, checks the bearer
 * token, maps the target to an endpoint key and writes the reply. Connections are listed oldest
 * first; when the list is full, the oldest one without a valid token is evicted, and connections
 * without the token that read a long request head share a few further places in m_longHeads. The
 * shared m_alive flag, cleared by the destructor, lets coroutines and handlers that outlive the
 * server return without touching it.
 */
#include "Api.h"

#include "ApiEndpoints.h"
#include "ApiRequestLimits.h"
#include "ApiStreams.h"
#include "Diag.h"
#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <optional>

namespace refcore {

using namespace api;
using asio::ip::tcp;
using namespace std::chrono_literals;

// Pause after a failed accept other than cancellation, so retries run at most about ten times a
// second.
constexpr auto kAcceptRetryDelay = 100ms;

namespace {

using RequestParser = http::request_parser<DiscardedBody>;

// A parser for the next request, under `headLimit`.
void makeParser(std::optional<RequestParser> &parser, std::size_t headLimit)
{
    // emplace replaces any previous parser, so limits and parse state start fresh for each
    // request; the header limit covers the request line and the header fields together.
    parser.emplace();
    parser->header_limit(std::uint32_t(headLimit));
    // A longer body fails the read with http::error::body_limit, which session answers with 413.
    parser->body_limit(kBodyLimit);
}

// Returns nullopt when no path is set, and also, after a warning naming the hook, when the file
// cannot be read or is not valid JSON.
std::optional<json::value> readJsonFile(const std::optional<std::string> &path, Logger &log, const char *hook)
{
    if (!path)
        return std::nullopt;
    const auto text = readWholeFile(*path);
    std::error_code ec;
    json::value v;
    // parse runs only on text that was read; otherwise ec stays clear and the missing text alone
    // decides below.
    if (text)
        v = json::parse(*text, ec);
    if (!text || ec) {
        log.warn(std::string("test hook ") + hook + ": cannot read " + *path);
        return std::nullopt;
    }
    return v;
}

} // namespace

// The test hook files named by the engine's hooks are read once here into fixtures, which each
// session hands to its Handler.
ApiServer::ApiServer(Engine &engine, tcp::acceptor acceptor, std::string token, std::string logPath, ApiTimeouts timeouts)
    : m_engine(engine)
    , m_acceptor(std::move(acceptor))
    , m_token(std::move(token))
    , m_logPath(std::move(logPath))
    , m_timeouts(timeouts)
    , m_alive(std::make_shared<bool>(true))
{
    const Hooks &h = engine.hooks();
    Logger &log = engine.log();
    // Probe fixtures are used only when the file holds a JSON object; m_hasProbeFixtures records
    // that, apart from whether any entry is kept.
    if (auto probes = readJsonFile(h.probeFile, log, "PALVEX_TEST_PROBE"); probes && probes->is_object()) {
        m_hasProbeFixtures = true;
        for (const auto &[name, entry] : probes->as_object()) {
            // Entries that are not objects are skipped; fields of the wrong JSON type keep their
            // defaults.
            if (!entry.is_object())
                continue;
            ProbeFixture f;
            const auto &o = entry.as_object();
            // latency_ms and delay_ms are taken only as signed 64-bit integers, so 12.0 or "12" is
            // ignored; delay_ms is narrowed to int.
            if (auto *l = o.if_contains("latency_ms"); l && l->is_int64())
                f.latencyMs = l->get_int64();
            if (auto *e = o.if_contains("error"); e && e->is_string())
                f.error = std::string(e->as_string());
            if (auto *d = o.if_contains("delay_ms"); d && d->is_int64())
                f.delayMs = int(d->get_int64());
            // Each kept fixture thus has a latency or an error: {"delay_ms": 50} becomes error "no
            // test fixture" with a 50 ms delay.
            if (!f.latencyMs && f.error.empty())
                f.error = "no test fixture";
            m_probeFixtures[std::string(name)] = f;
        }
    }
    m_ipInfoFixture = readJsonFile(h.ipInfoFile, log, "PALVEX_TEST_IPINFO");
    m_sseScript = readJsonFile(h.sseScriptFile, log, "PALVEX_TEST_SSE_SCRIPT");
    m_subscriptionInfo = readJsonFile(h.subscriptionInfoFile, log, "PALVEX_TEST_SUBSCRIPTION_INFO");
}

// Clears the shared flag instead of cancelling: pending coroutines and handlers check it after
// each wait and return without touching the destroyed server.
ApiServer::~ApiServer()
{
    *m_alive = false;
}

void ApiServer::start()
{
    // Runs once acceptLoop ends; a normal end, or any end after the server is gone, logs nothing,
    // and an exception is rethrown only to log its message.
    asio::co_spawn(m_acceptor.get_executor(), acceptLoop(), [this, alive = m_alive](std::exception_ptr error) {
        if (!error || !*alive)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            m_engine.log().error(std::string("control API stopped accepting: ") + e.what());
        }
    });
}

// Closing aborts the pending async_accept, so acceptLoop returns; sessions already open keep
// running. Errors from close are ignored.
void ApiServer::stop()
{
    boost::system::error_code ec;
    m_acceptor.close(ec);
}

asio::awaitable<void> ApiServer::acceptLoop()
{
    // The local copy keeps the flag readable if this frame resumes after the server is destroyed.
    auto alive = m_alive;
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // Checked before ec: after destruction or stop(), nothing of the server may be used,
        // whatever the accept returned.
        if (!*alive || !m_acceptor.is_open())
            co_return;
        if (ec) {
            // operation_aborted means the acceptor was cancelled, so the loop ends instead of
            // pausing.
            if (ec == asio::error::operation_aborted)
                co_return;
            // EMFILE and the like: keep serving the others, and give them time to free a
            // descriptor; the pending connection would fail again at once and spin the loop.
            asio::steady_timer pause(m_acceptor.get_executor(), kAcceptRetryDelay);
            // The timer's own error matters only through the alive and open checks that follow; ec
            // is declared anew in the next iteration.
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!*alive || !m_acceptor.is_open())
                co_return;
            continue;
        }
        // New connections start without the token; admit returns null only when every place is
        // held by an authenticated connection, and the socket is then closed at once.
        auto connection = admit(false);
        if (!connection) {
            socket.close(ec);
            continue;
        }
        // Each session runs detached on the acceptor's executor, owning its socket and connection.
        asio::co_spawn(m_acceptor.get_executor(), session(std::move(socket), std::move(connection)), asio::detached);
    }
}

std::shared_ptr<ApiServer::Connection> ApiServer::admit(bool authenticated)
{
    // At least one place, so a zero setting still admits one connection.
    const std::size_t limit = std::max<std::size_t>(m_timeouts.maxConnections, 1);
    // The warning is rearmed only once the count falls below three quarters of the limit: with 256
    // that is under 192 connections, so a count hovering at the limit warns once.
    if (m_connections.size() < limit * 3 / 4)
        m_fullWarned = false; // the burst is over
    // At the limit any newcomer takes the place of the oldest unauthenticated connection; with
    // none to evict, an authenticated newcomer is still listed past the limit while an
    // unauthenticated one is refused.
    if (m_connections.size() >= limit) {
        if (!m_fullWarned) {
            m_fullWarned = true;
            m_engine.log().warn("too many control API connections (" + std::to_string(limit)
                                + "): the oldest ones without a valid token are closed to make room");
        }
        // Searching from the front finds the oldest, since connections are appended at the end.
        auto oldest = std::find_if(m_connections.begin(), m_connections.end(), [](const auto &c) { return !c->authenticated; });
        if (oldest == m_connections.end() && !authenticated)
            return nullptr;
        if (oldest != m_connections.end())
            evict(*oldest);
    }
    auto connection = std::make_shared<Connection>();
    connection->authenticated = authenticated;
    // The stored iterator lets forget erase in constant time; std::list iterators stay valid while
    // other elements are inserted or erased.
    connection->where = m_connections.insert(m_connections.end(), connection);
    return connection;
}

// closed makes this idempotent, so both evict and the session's exit may call it and the iterator
// is erased once.
void ApiServer::forget(const std::shared_ptr<Connection> &connection)
{
    if (connection->closed)
        return;
    m_connections.erase(connection->where);
    connection->closed = true;
}

void ApiServer::evict(const std::shared_ptr<Connection> &connection)
{
    // Forgetting first sets closed, which a session not yet started checks on entry and a session
    // reading a long head checks after its read.
    forget(connection);
    leaveLongHeadPlace(connection);
    // Only a running session has a stream. Shutdown and close make its pending read or write
    // complete with an error, ending that session.
    if (connection->stream) {
        boost::system::error_code ignored;
        connection->stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
        connection->stream->close();
    }
}

void ApiServer::takeLongHeadPlace(const std::shared_ptr<Connection> &connection)
{
    // Evicting the front also removes it from m_longHeads through leaveLongHeadPlace, so the loop
    // ends: with 2 places held, a third reader closes the oldest and takes its place.
    const std::size_t places = std::max<std::size_t>(m_timeouts.longHeadsWithoutToken, 1);
    while (m_longHeads.size() >= places)
        evict(m_longHeads.front());
    m_longHeads.push_back(connection);
}

void ApiServer::leaveLongHeadPlace(const std::shared_ptr<Connection> &connection)
{
    // remove compares the shared pointers and does nothing for a connection that holds no place.
    m_longHeads.remove(connection);
}

asio::awaitable<void> ApiServer::refuseTooLarge(beast::tcp_stream &stream, unsigned version, TooLarge part, std::size_t bound)
{
    Reply reply;
    // Target and Fields are answered 431 and Body 413; bound is quoted only for the head cases.
    switch (part) {
    case TooLarge::Target:
        reply = errorReply(http::status::request_header_fields_too_large,
                           "request too large: its path and query pass the " + std::to_string(bound)
                               + " bytes this core reads (room for any two names of the loaded profile)");
        break;
    case TooLarge::Fields:
        reply = errorReply(http::status::request_header_fields_too_large,
                           "request too large: its header fields pass the " + std::to_string(bound) + " bytes this core reads");
        break;
    case TooLarge::Body:
        reply = errorReply(http::status::payload_too_large, "request too large: its body passes " + std::to_string(kBodyLimit)
                                                                + " bytes (requests to this core carry no body)");
        break;
    }
    http::response<http::string_body> res { reply.status, version };
    res.set(http::field::content_type, reply.contentType);
    res.body() = reply.body;
    // The rest of the request is never parsed, so the reply always closes the connection.
    res.keep_alive(false);
    res.prepare_payload();
    boost::system::error_code ec;
    // The refusal is written within the shorter of the two timeouts: with the defaults, 60 s and 2
    // s, that is 2 s.
    stream.expires_after(std::min<std::chrono::milliseconds>(m_timeouts.replyWrite, m_timeouts.drainRefused));
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
        co_return;
    // Closing with the rest of the request unread would reset the connection, and the reset can
    // overtake the reply in the client's hands.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    // The drain gets its own deadline; reads go on until an error, the peer's end of stream or
    // this deadline ends them.
    stream.expires_after(m_timeouts.drainRefused);
    // The bytes read into this array are never looked at.
    std::array<char, 16 * 1024> dropped;
    while (!ec)
        co_await stream.async_read_some(asio::buffer(dropped), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> ApiServer::session(tcp::socket socket, std::shared_ptr<Connection> connection, beast::flat_buffer buffer)
{
    auto alive = m_alive;
    // admit and the start of this coroutine are separate steps, so another accept may evict the
    // connection in between.
    if (connection->closed)
        co_return; // replaced before it was served
    beast::tcp_stream stream(std::move(socket));
    // Clears the stream pointer on every exit, exceptions included, before the stream itself is
    // destroyed, so evict never touches a dead stream; unlisting is skipped once the server is
    // gone.
    struct Forget {
        ApiServer &server;
        const std::shared_ptr<Connection> &connection;
        const std::shared_ptr<bool> &alive;
        ~Forget()
        {
            connection->stream = nullptr;
            if (*alive)
                server.forget(connection);
        }
    } forget { *this, connection, alive };
    connection->stream = &stream;
    // Fixed at the start of the session; later requests without the token do not move it.
    const auto authenticateBy = std::chrono::steady_clock::now() + m_timeouts.authenticate;
    const Handler h { m_engine, m_token, m_logPath, m_probeFixtures, m_hasProbeFixtures, m_ipInfoFixture, m_sseScript, m_subscriptionInfo };
    Engine &engine = m_engine;
    try {
        for (;;) {
            std::optional<RequestParser> parser;
            // Each request starts under the base head bound kHeaderLimit.
            makeParser(parser, kHeaderLimit);
            boost::system::error_code ec;
            // An authenticated connection gets requestRead per request; one without the token gets
            // the sooner of that and its token deadline: with the defaults, 10 s and 120 s, it is
            // cut off 10 s after the accept.
            if (connection->authenticated) {
                stream.expires_after(m_timeouts.requestRead);
            } else {
                const auto now = std::chrono::steady_clock::now();
                if (now >= authenticateBy)
                    co_return;
                stream.expires_at(std::min(authenticateBy, now + m_timeouts.requestRead));
            }
            // Bytes read past one request stay in buffer for the next parse.
            co_await http::async_read(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
            if (!*alive)
                co_return;
            std::size_t headLimit = kHeaderLimit;
            // A request line that does not end within the base bound may name a long name of the
            // profile: it is read again from its first byte (the parser took none of it, and the
            // buffer keeps it) under the bound those names need. Long header fields name nothing.
            if (ec == http::error::header_limit && parser->get().target().empty()) {
                // headBound comes from the engine's loaded profile; when it is not above the base
                // bound, nothing is read again and the refusal below quotes it.
                headLimit = headBound(engine);
                if (headLimit > kHeaderLimit) {
                    // Gives the long-head place back when this block is left, by a second read or
                    // an exception, unless the server is gone.
                    struct Place {
                        ApiServer &server;
                        const std::shared_ptr<Connection> &connection;
                        const std::shared_ptr<bool> &alive;
                        ~Place()
                        {
                            if (*alive)
                                server.leaveLongHeadPlace(connection);
                        }
                    } place { *this, connection, alive };
                    // Only connections without the token compete for long-head places; taking one
                    // may evict the oldest other holder.
                    if (!connection->authenticated)
                        takeLongHeadPlace(connection);
                    makeParser(parser, headLimit);
                    ec = {};
                    co_await http::async_read(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
                    // closed is set when this connection is evicted from its place or by admit;
                    // the read then fails and the session ends without a reply.
                    if (!*alive || connection->closed)
                        co_return;
                }
                // A long head's room goes with it; the connection may idle for minutes.
                buffer.shrink_to_fit();
            }
            if (ec == http::error::header_limit || ec == http::error::body_limit) {
                // The version of an unfinished head is unknown, so HTTP/1.1 is assumed.
                const unsigned replyVersion = parser->is_header_done() ? parser->get().version() : 11;
                const TooLarge part = ec == http::error::body_limit ? TooLarge::Body
                    : parser->get().target().empty()                ? TooLarge::Target
                                                                    : TooLarge::Fields;
                co_await refuseTooLarge(stream, replyVersion, part, headLimit);
                co_return;
            }
            // Any other read error, a timeout or the client closing included, ends the session
            // without a reply.
            if (ec)
                co_return;
            stream.expires_never(); // a slow endpoint (a group test, an update) takes what it needs
            http::request<DiscardedBody> req = parser->release();
            const unsigned version = req.version();
            const bool keepAlive = req.keep_alive();

            Request r;
            r.method = req.method();
            Reply reply;
            bool handled = false;
            bool exitAfter = false;
            std::string_view auth = req[http::field::authorization];
            // The token is checked on every request; tokensEqual gets what follows the 7-byte
            // "Bearer " prefix. One valid request marks the connection authenticated for good,
            // lifting the token deadline and protecting it from eviction.
            const bool authorised = auth.starts_with("Bearer ") && tokensEqual(auth.substr(7), m_token);
            if (authorised)
                connection->authenticated = true;
            std::vector<std::string> segments;
            // A request without the token is answered 401 and the connection may stay open, within
            // its token deadline.
            if (!authorised) {
                reply = errorReply(http::status::unauthorized, "invalid API token");
            } else if (!parseTarget(req.target(), segments, r.query)) {
                reply = errorReply(http::status::bad_request, "malformed percent escape or invalid UTF-8 in the request");
            } else if (segments.size() < 2 || segments[0] != "v1") {
                reply = errorReply(http::status::not_found, "no such endpoint");
            } else {
                r.path.assign(segments.begin() + 1, segments.end());
                bool methodOk = false;
                // An empty key means an unknown path; a known path with a method it does not take
                // leaves methodOk false, which tells 404 from 405.
                r.key = endpointKey(r.path, r.method, methodOk);
                if (r.key.empty()) {
                    reply = errorReply(http::status::not_found, "no such endpoint");
                } else if (!methodOk) {
                    reply = errorReply(http::status::method_not_allowed, "method not allowed");
                } else {
                    const Hooks &hooks = engine.hooks();
                    // The server may be destroyed during the test delay, hence the check after it.
                    co_await sleepMs(hooks.delayFor(r.key));
                    if (!*alive)
                        co_return;
                    // A hook status replaces the endpoint's reply, and the endpoint does no work.
                    if (auto it = hooks.httpStatus.find(r.key); it != hooks.httpStatus.end()) {
                        reply = errorReply(http::status(it->second), "test hook " + std::to_string(it->second));
                    } else if (r.key == "events") {
                        handled = true;
                        // The event stream writes its own reply; handled then ends the session.
                        co_await serveEvents(stream, version, h, engine, alive);
                    } else if (r.key == "group-test") {
                        const std::string accept(req[http::field::accept]);
                        r.wantsNdjson = accept.find("application/x-ndjson") != std::string::npos;
                        auto s = r.query.find("stream");
                        // Streaming needs an NDJSON Accept header, stream=1 and the groupTest hook
                        // not set to plain; otherwise a returned plain reply is written below like
                        // any other.
                        const bool streamed = r.wantsNdjson && s != r.query.end() && s->second == "1" && hooks.groupTest != "plain";
                        std::optional<Reply> plain = co_await serveGroupTest(stream, version, h, engine, r, streamed);
                        if (plain)
                            reply = std::move(*plain);
                        else
                            handled = true;
                    } else if (r.key == "node-test") {
                        reply = co_await h.nodeTest(r);
                    } else if (r.key == "ip-info") {
                        reply = co_await h.ipInfo(r);
                    } else if (r.key == "active" || r.key == "connections" || r.key == "stats") {
                        // Written in chunks as the client reads them: a list may hold a megabyte
                        // name per record, the statistics one per policy in each history point.
                        const auto which = r.key == "active" ? LongReply::Active
                            : r.key == "stats"               ? LongReply::Stats
                                                             : LongReply::Recent;
                        // sendLongReply writes the whole reply itself, so continue skips the
                        // shared write; false from it, or the server gone, ends the session.
                        if (!co_await sendLongReply(stream, version, keepAlive, which) || !*alive)
                            co_return;
                        continue;
                    } else if (r.key == "subscriptions-update") {
                        // Answers only once every subscription update has finished.
                        co_await engine.refresher().updateAll();
                        reply = noContent();
                    } else {
                        reply = h.simple(r);
                        // Shutdown is answered first and the exit requested after the write, so
                        // the client gets its reply.
                        exitAfter = r.key == "shutdown";
                    }
                }
            }
            if (handled)
                co_return; // streams end the connection
            if (!*alive)
                co_return;
            http::response<http::string_body> res { reply.status, version };
            // A no-content reply carries no body and no content type.
            if (reply.status != http::status::no_content) {
                res.set(http::field::content_type, reply.contentType);
                res.body() = std::move(reply.body);
            }
            // The shutdown reply always closes the connection.
            res.keep_alive(keepAlive && !exitAfter);
            res.prepare_payload();
            stream.expires_after(m_timeouts.replyWrite);
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            // The write's error is checked only after this, so exit is requested even when the
            // reply could not be delivered, provided requestExit is set.
            if (exitAfter && *alive && engine.requestExit) {
                engine.log().info("shutdown requested through the control API");
                engine.requestExit(0);
                co_return;
            }
            if (ec || !keepAlive)
                co_return;
        }
    } catch (const std::exception &e) {
        // An exception from an endpoint ends only this connection and is logged at debug level
        // while the server lives; the Forget guard still unlists it.
        if (*alive)
            engine.log().debug(std::string("control API connection ended: ") + e.what());
    }
}

} // namespace refcore
