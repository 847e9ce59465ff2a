// Latency tests of nodes and groups, the public-address lookup through a policy, and the test
// fixture that stands in for real measurements.
#include "EngineInternals.h"

#include "LineText.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>

namespace palvex::dataplane {
namespace http = boost::beast::http;
namespace json = boost::json;
using asio::use_awaitable;

namespace {

// Whole milliseconds elapsed on the steady clock, truncated toward zero.
std::uint64_t millisSince(std::chrono::steady_clock::time_point start)
{
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

} // namespace

// Top-level keys are policy names. An entry that is not an object is skipped. A parse failure or a
// non-object document yields nullopt, and the message goes to `error` when it is given.
std::optional<ProbeFixture> readProbeFixture(const std::string &text, std::string *error)
{
    boost::system::error_code ec;
    const auto value = json::parse(text, ec);
    if (ec || !value.is_object()) {
        if (error)
            *error = "probe fixture is not a JSON object";
        return std::nullopt;
    }
    ProbeFixture fixture;
    for (const auto &[name, entry] : value.as_object()) {
        if (!entry.is_object())
            continue;
        const auto &o = entry.as_object();
        ProbeFixtureEntry e;
        // The parser stores only integers beyond the int64 range as uint64, so this branch clamps
        // them, for example 18446744073709551615 to INT64_MAX.
        if (const auto *latency = o.if_contains("latency_ms"); latency && latency->is_int64())
            e.latencyMs = latency->as_int64();
        else if (latency && latency->is_uint64())
            e.latencyMs = std::int64_t(std::min<std::uint64_t>(latency->as_uint64(), INT64_MAX));
        if (const auto *message = o.if_contains("error"); message && message->is_string())
            e.error = std::string(message->as_string());
        // A zero, negative or non-integer delay is ignored, so the probe answers at once.
        if (const auto *delay = o.if_contains("delay_ms"); delay && delay->is_int64() && delay->as_int64() > 0)
            e.delayMs = std::uint64_t(delay->as_int64());
        fixture.emplace(std::string(name), std::move(e));
    }
    return fixture;
}

// The group's own `url` parameter comes first when `name` is a group. Next comes the `url` of the
// first group, in table order, that lists `name` among its options. The engine default is the last
// resort. All of it is read under the router lock.
std::string ProxyEngine::testUrlFor(const std::string &name)
{
    std::lock_guard lock(m_routerMutex);
    if (const auto &table = m_router.table()) {
        if (const auto *group = table->group(name); group && group->parameter("url"))
            return *group->parameter("url");
        for (const auto &group : table->groups()) {
            const auto &options = table->options(group.name);
            if (group.parameter("url") && std::find(options.begin(), options.end(), name) != options.end())
                return *group.parameter("url");
        }
    }
    return m_options.defaultTestUrl;
}

// Measures one policy. It resolves the route in preview, without changing any selection, then
// sends a GET and reads only the response header. Latency runs from just before the route opens to
// the header, so it covers the connect, TLS and the first response. Failures come back in `error`
// rather than as exceptions, except those thrown by the lookup itself.
asio::awaitable<ProxyEngine::Probe> ProxyEngine::probe(std::string name, std::string url)
{
    Probe result;
    Resolution resolution;
    {
        std::lock_guard lock(m_routerMutex);
        resolution = m_router.resolve(name, Router::Use::Preview);
    }
    result.outbound = resolution.outbound;
    auto executor = co_await asio::this_coro::executor;

    if (m_options.probeFixture) {
        // With a fixture, no network is used. A missing name fails, and a negative or absent
        // latency fails with the fixture's error or "test failed".
        const auto it = m_options.probeFixture->find(name);
        if (it == m_options.probeFixture->end()) {
            result.error = "no test fixture";
            co_return result;
        }
        if (it->second.delayMs > 0) {
            asio::steady_timer wait(executor, std::chrono::milliseconds(it->second.delayMs));
            co_await wait.async_wait(use_awaitable);
        }
        if (it->second.latencyMs && *it->second.latencyMs >= 0) {
            result.ok = true;
            result.latencyMs = *it->second.latencyMs;
        } else {
            result.error = it->second.error.empty() ? "test failed" : it->second.error;
        }
        co_return result;
    }

    const auto parsed = boost::urls::parse_absolute_uri(url);
    const std::string scheme = parsed ? asciiLower(parsed->scheme()) : std::string();
    if (!parsed || (scheme != "http" && scheme != "https") || parsed->encoded_host().empty()) {
        result.error = "invalid test URL " + url;
        co_return result;
    }
    if (resolution.reject) {
        result.error = "rejected by policy " + name;
        co_return result;
    }
    std::string host(parsed->encoded_host().data(), parsed->encoded_host().size());
    // The encoded host of an IPv6 literal keeps its brackets ("[::1]"). The bare address is used
    // for connecting and for TLS, and the brackets are added back only in the Host header.
    if (parsed->host_type() == boost::urls::host_type::ipv6)
        host = std::string(parsed->host_ipv6_address().to_string());
    std::uint16_t port = scheme == "https" ? 443 : 80;
    if (parsed->has_port()) {
        const auto p = parseUnsigned(std::string(parsed->port()), 65535);
        if (!p || *p == 0) {
            result.error = "invalid test URL " + url;
            co_return result;
        }
        port = std::uint16_t(*p);
    }
    Target target;
    target.host = host;
    target.port = port;

    const auto started = std::chrono::steady_clock::now();
    auto options = m_options.connect;
    options.timeout = m_options.probeTimeout;
    // Until the route is open, only `options.timeout` bounds the connect. After that, the watchdog
    // closes the route stream, so a stalled TLS handshake, write or read fails.
    Watchdog watchdog(executor, m_options.probeTimeout);
    std::unique_ptr<Stream> stream;
    try {
        RouteTiming timing;
        stream = co_await openRoute(resolution.hops, target, options, &timing);
        result.connectMs = std::uint64_t(timing.connect.count());
        // This is the raw route stream, captured before any TLS layer wraps it; the watchdog
        // closes this one.
        Stream *base = stream.get();
        watchdog.onFire([base] { base->close(); });
        if (scheme == "https") {
            stream = co_await makeTlsClientStream(std::move(stream), host, true);
        }
        std::string path(parsed->encoded_path().data(), parsed->encoded_path().size());
        if (path.empty())
            path = "/";
        if (parsed->has_query())
            path += "?" + std::string(parsed->encoded_query().data(), parsed->encoded_query().size());
        http::request<http::empty_body> request{http::verb::get, path, 11};
        // Any ':' in the host marks an IPv6 literal. The port appears only when it differs from
        // the scheme's default: host ::1 on port 8080 over http gives "[::1]:8080", while
        // example.com on 443 over https gives "example.com".
        const bool v6 = host.find(':') != std::string::npos;
        const std::string hostHeader = (v6 ? "[" + host + "]" : host)
                                       + (port == (scheme == "https" ? 443 : 80) ? std::string() : ":" + std::to_string(port));
        request.set(http::field::host, hostHeader);
        request.set(http::field::user_agent, "palvex");
        request.set(http::field::connection, "close");
        StreamRef ref(stream.get());
        co_await http::async_write(ref, request, use_awaitable);
        boost::beast::flat_buffer buffer;
        // Only the header is parsed, and the body is never read. The request asks the server to
        // close the connection.
        http::response_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        co_await http::async_read_header(ref, buffer, parser, use_awaitable);
        result.status = int(parser.get().result_int());
        // Any status, 4xx and 5xx included, counts as a successful probe; the code is reported
        // separately.
        result.latencyMs = std::int64_t(millisSince(started));
        result.ok = true;
    } catch (const ConnectError &error) {
        result.error = error.what();
    } catch (const boost::system::system_error &error) {
        // A fired watchdog wins over whatever error closing the stream caused.
        if (watchdog.fired())
            result.error = "test request timed out";
        else if (error.code() == asio::error::eof || error.code() == http::error::end_of_stream)
            result.error = "unexpected eof";
        else if (error.code() == asio::error::connection_reset)
            result.error = "connection reset";
        else
            result.error = error.code().message();
    } catch (const std::exception &error) {
        result.error = error.what();
    }
    // Runs on success and on failure alike; `stream` is null when openRoute threw.
    if (stream)
        stream->close();
    co_return result;
}

// The shared_from_this copy keeps the engine alive across the suspension. A rejecting policy is
// answered without any network use. The timeout is the smaller of the probe timeout and the
// service timeout: 5 s stays 5 s, and 30 s becomes 10 s.
asio::awaitable<IpInfoAnswer> ProxyEngine::ipInfo(std::string name, int family, std::string lang, std::string serviceUrl)
{
    auto self = shared_from_this();
    Resolution resolution;
    {
        std::lock_guard lock(m_routerMutex);
        resolution = m_router.resolve(name, Router::Use::Preview);
    }
    if (resolution.reject)
        co_return IpInfoAnswer { std::nullopt, "rejected by policy " + name };
    IpInfoQuery query;
    query.hops = resolution.hops;
    query.policy = name;
    query.family = family;
    query.lang = std::move(lang);
    query.serviceUrl = std::move(serviceUrl);
    query.options = m_options.connect;
    query.timeout = std::min(m_options.probeTimeout, kIpInfoTimeout);
    co_return co_await lookupPublicAddress(std::move(query));
}

// Unknown names throw before any probe. The lock is not held during the probe, and the latency is
// recorded afterwards, as -1 with the error on failure.
asio::awaitable<json::object> ProxyEngine::testNode(std::string name, std::string url)
{
    auto self = shared_from_this();
    {
        std::lock_guard lock(m_routerMutex);
        const auto &table = m_router.table();
        if (!table || !table->knows(name))
            throw UnknownName("unknown policy \"" + name + "\"");
    }
    if (url.empty())
        url = testUrlFor(name);
    const auto result = co_await probe(name, url);
    {
        std::lock_guard lock(m_routerMutex);
        m_router.recordLatency(name, result.ok ? Latency{result.latencyMs, {}} : Latency{-1, result.error});
    }
    json::object out;
    out["node"] = name;
    if (!result.outbound.empty())
        out["outbound"] = result.outbound;
    out["ok"] = result.ok;
    // connect_ms appears only once a route was opened, and status only once a header was read.
    if (result.connectMs)
        out["connect_ms"] = *result.connectMs;
    if (result.ok)
        out["latency_ms"] = result.latencyMs;
    if (result.status)
        out["status"] = std::int64_t(*result.status);
    if (!result.ok)
        out["error"] = result.error.empty() ? std::string("test failed") : result.error;
    out["test_url"] = url;
    co_return out;
}

// A relay group is probed once as a whole; any other group has each of its options probed. Up to
// the configured number of workers pull names from a shared cursor, emit one "result" line per
// probe and record each latency. When asked, a final "complete" line follows, carrying the
// reevaluated selection.
asio::awaitable<void> ProxyEngine::testGroup(std::string groupName, LineSink emit, bool emitComplete)
{
    auto self = shared_from_this();
    std::vector<std::string> names;
    std::string groupUrl;
    {
        std::lock_guard lock(m_routerMutex);
        const auto &table = m_router.table();
        const auto *group = table ? table->group(groupName) : nullptr;
        if (!group)
            throw UnknownName("no such group \"" + groupName + "\"");
        if (group->type == GroupType::Relay)
            names = {groupName}; // a chain is measured as a whole
        else
            names = table->options(groupName);
        groupUrl = group->parameter("url").value_or(m_options.defaultTestUrl);
    }

    // Workers share these fields without a lock. `results` is indexed like `names`, so the output
    // order does not depend on which probe finishes first.
    struct Shared {
        std::vector<std::string> names;
        std::vector<std::optional<Latency>> results;
        std::size_t next = 0;
        std::size_t running = 0;
    };
    auto shared = std::make_shared<Shared>();
    shared->names = names;
    shared->results.resize(names.size());
    auto executor = co_await asio::this_coro::executor;
    // A wake-up signal only: the last worker cancels it.
    auto done = std::make_shared<asio::steady_timer>(executor);

    auto worker = [](std::shared_ptr<ProxyEngine> engine, std::shared_ptr<Shared> shared, std::shared_ptr<asio::steady_timer> done,
                     std::string url, LineSink emit) -> asio::awaitable<void> {
        while (shared->next < shared->names.size()) {
            const auto index = shared->next++;
            const auto name = shared->names[index];
            Probe result;
            try {
                result = co_await engine->probe(name, url);
            } catch (const std::exception &error) {
                result.error = error.what();
            }
            Latency latency = result.ok ? Latency{result.latencyMs, {}} : Latency{-1, result.error.empty() ? "test failed" : result.error};
            shared->results[index] = latency;
            {
                std::lock_guard lock(engine->m_routerMutex);
                engine->m_router.recordLatency(name, latency);
            }
            json::object line{{"kind", "result"}, {"name", name}, {"latency_ms", latency.ms}};
            if (!latency.ok())
                line["error"] = latency.error;
            line["test_url"] = url;
            emit(line);
        }
        // Only the worker that brings `running` to zero cancels, which wakes the waiting loop
        // below.
        if (--shared->running == 0)
            done->cancel();
    };

    // Between 1 and the number of names: parallelism 8 with 3 names gives 3, and parallelism 0
    // with 5 names gives 1.
    const auto parallel = std::max<std::size_t>(std::min(m_options.groupTestParallelism, names.size()), 1);
    if (!names.empty()) {
        shared->running = parallel;
        for (std::size_t i = 0; i < parallel; ++i)
            asio::co_spawn(executor, worker(self, shared, done, groupUrl, emit), asio::detached);
        // A worker may finish before this wait starts (a probe that never suspends).
        while (shared->running > 0) {
            // The hour is just a long wait. The loop checks `running` again after every wake-up,
            // whether it came from cancel or from expiry.
            done->expires_after(std::chrono::hours(1));
            boost::system::error_code ec;
            co_await done->async_wait(asio::redirect_error(use_awaitable, ec));
        }
    }
    if (!emitComplete)
        co_return;
    json::array results;
    std::string selected;
    {
        std::lock_guard lock(m_routerMutex);
        // Reevaluated after every latency has been recorded, so `selected` reflects this test.
        m_router.reevaluate(groupName);
        selected = m_router.selected(groupName);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto &latency = shared->results[i];
        json::object option{{"name", names[i]}};
        // An entry whose probe left no result gets no latency_ms.
        if (latency) {
            option["latency_ms"] = latency->ms;
            if (!latency->ok())
                option["error"] = latency->error;
        }
        results.push_back(std::move(option));
    }
    emit(json::object{{"kind", "complete"}, {"tested", groupName}, {"selected", selected}, {"results", std::move(results)}, {"test_url", groupUrl}});
}

} // namespace palvex::dataplane
