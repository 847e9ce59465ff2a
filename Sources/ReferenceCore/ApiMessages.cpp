/*
 * Builds replies and parses requests for the control API. jsonReply serializes a value and passes
 * the text through toValidUtf8, and errorReply wraps a message as {"error": ...}. parseTarget
 * splits and percent-decodes a request target, and endpointKey maps the resulting segments and
 * HTTP method to an endpoint key. The remaining helpers quote names, shorten long names for logs,
 * compare tokens, write one chunk, and sleep.
 */
#include "ApiMessages.h"

#include "Text.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

namespace refcore::api {

using namespace std::chrono_literals;

Reply jsonReply(const json::value &v, http::status s)
{
    return { s, toValidUtf8(json::serialize(v)) };
}

Reply errorReply(http::status s, std::string_view message)
{
    return jsonReply(json::object { { "error", message } }, s);
}

Reply noContent()
{
    return {};
}

std::string quoted(std::string_view s)
{
    // Adds quotes without escaping, so any quotes inside the text stay as they are.
    return "\"" + std::string(s) + "\"";
}

std::string quotedForLog(std::string_view s)
{
    constexpr std::size_t kWhole = 64 * 1024;
    constexpr std::size_t kEnd = 100;
    // Names up to 64 KiB are kept whole. A 70000-byte name becomes its first and last roughly 100
    // bytes around "…", followed by " (70000 bytes)".
    if (s.size() <= kWhole)
        return quoted(s);
    // Cut at character starts, so both ends stay valid UTF-8.
    const auto isContinuation = [&](std::size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    std::size_t head = kEnd;
    // head moves back and tail moves forward until each sits on a lead byte, so neither cut splits
    // a multi-byte character.
    while (head > 0 && isContinuation(head))
        --head;
    std::size_t tail = s.size() - kEnd;
    while (tail < s.size() && isContinuation(tail))
        ++tail;
    return quoted(std::string(s.substr(0, head)) + "…" + std::string(s.substr(tail))) + " (" + std::to_string(s.size()) + " bytes)";
}

bool tokensEqual(std::string_view a, std::string_view b)
{
    // Only the lengths are checked early. Equal-length tokens have every byte pair XORed and ORed
    // together, with no exit at the first difference.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Splits "/v1/a%2Fb/test?x=1" into decoded segments and query; false on a malformed escape.
bool parseTarget(std::string_view target, std::vector<std::string> &segments, std::map<std::string, std::string> &query)
{
    const auto q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view rawQuery = q == std::string_view::npos ? std::string_view {} : target.substr(q + 1);
    if (path.empty() || path.front() != '/')
        return false;
    path.remove_prefix(1);
    std::size_t start = 0;
    // The `<=` lets a trailing slash produce an empty last segment: "/v1/" gives "v1" and "", and
    // "/" gives a single "".
    while (start <= path.size()) {
        auto end = path.find('/', start);
        auto seg = percentDecode(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (!seg)
            return false;
        segments.push_back(std::move(*seg));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    start = 0;
    // Empty pairs are skipped, as in "a=1&&b=2". A key without '=' gets the value "". A repeated
    // key keeps its last value.
    while (!rawQuery.empty() && start <= rawQuery.size()) {
        auto end = rawQuery.find('&', start);
        std::string_view pair = rawQuery.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            auto key = percentDecode(pair.substr(0, eq));
            auto value = percentDecode(eq == std::string_view::npos ? std::string_view {} : pair.substr(eq + 1));
            if (!key || !value)
                return false;
            query[*key] = *value;
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

// The endpoint key of a request, or "" for an unknown path; `allowed` lists its methods.
std::string endpointKey(const std::vector<std::string> &p, http::verb m, bool &methodOk)
{
    using V = http::verb;
    struct Route {
        std::string key;
        V method;
    };
    std::vector<Route> routes;
    const std::size_t n = p.size();
    auto is = [&](std::size_t i, std::string_view s) { return i < n && p[i] == s; };
    if (n == 1 && is(0, "status"))
        routes = { { "status", V::get } };
    else if (n == 1 && is(0, "policies"))
        routes = { { "policies", V::get } };
    else if (n == 2 && is(0, "policies"))
        routes = { { "select", V::post } };
    else if (n == 3 && is(0, "policies") && is(2, "test"))
        routes = { { "group-test", V::post } };
    else if (n == 3 && is(0, "nodes") && is(2, "test"))
        routes = { { "node-test", V::post } };
    else if (n == 2 && is(0, "connections") && is(1, "active"))
        routes = { { "active", V::get }, { "close", V::delete_ } };
    else if (n == 2 && is(0, "connections"))
        routes = { { "close", V::delete_ } };
    else if (n == 1 && is(0, "connections"))
        routes = { { "connections", V::get }, { "close-all", V::delete_ } };
    else if (n == 1 && is(0, "profile"))
        routes = { { "profile", V::post } };
    else if (n == 1 && is(0, "events"))
        routes = { { "events", V::get } };
    else if (n == 1 && is(0, "ip-info"))
        routes = { { "ip-info", V::get } };
    else if (n == 1 && is(0, "mode"))
        routes = { { "mode", V::get }, { "mode-set", V::post } };
    else if (n == 1 && is(0, "global"))
        routes = { { "global", V::get }, { "global-select", V::post } };
    else if (n == 1 && is(0, "traffic"))
        routes = { { "traffic", V::get } };
    else if (n == 1 && is(0, "stats"))
        routes = { { "stats", V::get } };
    else if (n == 1 && is(0, "dns"))
        routes = { { "dns", V::get } };
    else if (n == 2 && is(0, "dns") && is(1, "flush"))
        routes = { { "dns-flush", V::post } };
    else if (n == 1 && is(0, "subscriptions"))
        routes = { { "subscriptions", V::get } };
    else if (n == 2 && is(0, "subscriptions") && is(1, "update"))
        routes = { { "subscriptions-update", V::post } };
    else if (n == 1 && is(0, "diag"))
        routes = { { "diag", V::get } };
    else if (n == 1 && is(0, "route"))
        routes = { { "route", V::get } };
    else if (n == 1 && is(0, "shutdown"))
        routes = { { "shutdown", V::post } };
    else if (n == 1 && is(0, "reload"))
        routes = { { "reload", V::post } };
    // If the path matches but the method does not, the first route's key is returned with methodOk
    // false. An unknown path returns "" with methodOk false. For example, DELETE on
    // connections/active returns "close" with methodOk true.
    methodOk = false;
    for (const auto &r : routes)
        if (r.method == m) {
            methodOk = true;
            return r.key;
        }
    return routes.empty() ? std::string() : routes.front().key;
}


asio::awaitable<void> writeChunk(beast::tcp_stream &s, std::string_view text)
{
    // The timeout covers only this write and is cleared afterwards, so the stream does not expire
    // while waiting between chunks. If the write fails, use_awaitable throws before the timeout is
    // cleared.
    s.expires_after(kStreamWriteTimeout);
    co_await asio::async_write(s, http::make_chunk(asio::buffer(text.data(), text.size())), asio::use_awaitable);
    s.expires_never();
}

asio::awaitable<void> sleepMs(int ms)
{
    // A zero or negative delay returns at once without suspending.
    if (ms <= 0)
        co_return;
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(ms));
    boost::system::error_code ec;
    // Errors such as cancellation are swallowed, so a cancelled sleep simply ends early.
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

} // namespace refcore::api
