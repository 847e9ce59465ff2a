#include "Api.h"

#include "Diag.h"
#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <deque>

#include <malloc.h>
#include <unistd.h>

namespace refcore {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto kKeepAliveInterval = 15s;
constexpr auto kProbeTimeout = 10s;
constexpr std::size_t kProbeParallelism = 16;
constexpr std::size_t kRecentLimit = 2000;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr auto kAcceptRetryDelay = 100ms;

struct ApiServer::Request {
    http::verb method;
    std::vector<std::string> path; // decoded segments after "/v1"
    std::map<std::string, std::string> query; // decoded
    bool wantsNdjson = false;
    std::string key; // endpoint key of the test hooks
};

struct ApiServer::Reply {
    http::status status = http::status::no_content;
    std::string body;
    std::string contentType = "application/json";
};

namespace {

using Reply = ApiServer::Reply;
using Request = ApiServer::Request;

Reply jsonReply(const json::value &v, http::status s = http::status::ok)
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
    return "\"" + std::string(s) + "\"";
}

bool tokensEqual(std::string_view a, std::string_view b)
{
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
    methodOk = false;
    for (const auto &r : routes)
        if (r.method == m) {
            methodOk = true;
            return r.key;
        }
    return routes.empty() ? std::string() : routes.front().key;
}

std::optional<json::value> readJsonFile(const std::optional<std::string> &path, Logger &log, const char *hook)
{
    if (!path)
        return std::nullopt;
    const auto text = readWholeFile(*path);
    std::error_code ec;
    json::value v;
    if (text)
        v = json::parse(*text, ec);
    if (!text || ec) {
        log.warn(std::string("test hook ") + hook + ": cannot read " + *path);
        return std::nullopt;
    }
    return v;
}

// A client that stops reading a stream is dropped after this long, instead of holding its
// stream (and the events queued for it) for good.
constexpr auto kStreamWriteTimeout = 60s;

asio::awaitable<void> writeChunk(beast::tcp_stream &s, std::string_view text)
{
    s.expires_after(kStreamWriteTimeout);
    co_await asio::async_write(s, http::make_chunk(asio::buffer(text.data(), text.size())), asio::use_awaitable);
    s.expires_never();
}

template <class Stream> asio::awaitable<void> writeLastChunk(Stream &s)
{
    co_await asio::async_write(s, http::make_chunk_last(), asio::use_awaitable);
}

template <class Stream> asio::awaitable<void> writeStreamHead(Stream &s, unsigned version, const char *contentType)
{
    http::response<http::empty_body> head { http::status::ok, version };
    head.set(http::field::content_type, contentType);
    head.set(http::field::cache_control, "no-cache");
    head.chunked(true);
    head.keep_alive(false);
    http::response_serializer<http::empty_body> sr { head };
    co_await http::async_write_header(s, sr, asio::use_awaitable);
}

asio::awaitable<void> sleepMs(int ms)
{
    if (ms <= 0)
        co_return;
    asio::steady_timer t(co_await asio::this_coro::executor);
    t.expires_after(std::chrono::milliseconds(ms));
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

} // namespace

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
    if (auto probes = readJsonFile(h.probeFile, log, "PALVEX_TEST_PROBE"); probes && probes->is_object()) {
        m_hasProbeFixtures = true;
        for (const auto &[name, entry] : probes->as_object()) {
            if (!entry.is_object())
                continue;
            ProbeFixture f;
            const auto &o = entry.as_object();
            if (auto *l = o.if_contains("latency_ms"); l && l->is_int64())
                f.latencyMs = l->get_int64();
            if (auto *e = o.if_contains("error"); e && e->is_string())
                f.error = std::string(e->as_string());
            if (auto *d = o.if_contains("delay_ms"); d && d->is_int64())
                f.delayMs = int(d->get_int64());
            if (!f.latencyMs && f.error.empty())
                f.error = "no test fixture";
            m_probeFixtures[std::string(name)] = f;
        }
    }
    m_ipInfoFixture = readJsonFile(h.ipInfoFile, log, "PALVEX_TEST_IPINFO");
    m_sseScript = readJsonFile(h.sseScriptFile, log, "PALVEX_TEST_SSE_SCRIPT");
    m_subscriptionInfo = readJsonFile(h.subscriptionInfoFile, log, "PALVEX_TEST_SUBSCRIPTION_INFO");
}

ApiServer::~ApiServer()
{
    *m_alive = false;
}

void ApiServer::start()
{
    asio::co_spawn(m_acceptor.get_executor(), acceptLoop(), asio::detached);
}

void ApiServer::stop()
{
    boost::system::error_code ec;
    m_acceptor.close(ec);
}

asio::awaitable<void> ApiServer::acceptLoop()
{
    auto alive = m_alive;
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (!*alive || !m_acceptor.is_open())
            co_return;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                co_return;
            // EMFILE and the like: keep serving the others, and give them time to free a
            // descriptor; the pending connection would fail again at once and spin the loop.
            asio::steady_timer pause(m_acceptor.get_executor(), kAcceptRetryDelay);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!*alive || !m_acceptor.is_open())
                co_return;
            continue;
        }
        asio::co_spawn(m_acceptor.get_executor(), session(std::move(socket)), asio::detached);
    }
}

namespace {

// Everything a session needs from the server, so a session may outlive nothing it uses.
struct Handler {
    Engine &engine;
    const std::string &token;
    const std::string &logPath;
    const std::map<std::string, ProbeFixture> &probeFixtures;
    bool hasProbeFixtures;
    const std::optional<json::value> &ipInfoFixture;
    const std::optional<json::value> &sseScript;
    const std::optional<json::value> &subscriptionInfo;

    asio::awaitable<ProbeOutcome> probe(const std::string &policy, const std::string &url) const
    {
        if (hasProbeFixtures) {
            ProbeOutcome o;
            o.testUrl = url;
            o.outbound = engine.resolveLeaf(policy);
            auto it = probeFixtures.find(policy);
            if (it == probeFixtures.end()) {
                o.error = "no test fixture";
                co_return o;
            }
            co_await sleepMs(it->second.delayMs);
            if (it->second.latencyMs && *it->second.latencyMs >= 0)
                o.latencyMs = it->second.latencyMs;
            else
                o.error = it->second.error.empty() ? "no test fixture" : it->second.error;
            co_return o;
        }
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(kProbeTimeout);
        auto raced = co_await (engine.dataPlane().probe(policy, url) || timer.async_wait(asio::use_awaitable));
        if (raced.index() == 0)
            co_return std::get<0>(std::move(raced));
        ProbeOutcome o;
        o.testUrl = url;
        o.error = "latency test timed out";
        co_return o;
    }

    LatencyRecord record(const ProbeOutcome &o) const
    {
        if (o.latencyMs)
            return { o.latencyMs, std::nullopt };
        return { -1, o.error.empty() ? std::string("test failed") : o.error };
    }

    static json::object optionJson(const std::string &name, const LatencyRecord &r)
    {
        json::object o { { "name", name } };
        if (r.latencyMs)
            o["latency_ms"] = *r.latencyMs;
        if (r.error)
            o["error"] = *r.error;
        return o;
    }

    Reply status() const
    {
        const Hooks &h = engine.hooks();
        json::object o {
            { "pid", std::int64_t(::getpid()) },
            { "uid", std::uint64_t(::geteuid()) },
            { "enhanced_mode", engine.profile().general.enhancedMode && engine.dataPlane().captureUp() },
            { "config", engine.profilePath() },
        };
        for (const auto &[k, v] : h.status) {
            if (k == "pid" || k == "uid") {
                std::error_code ec;
                json::value parsed = json::parse(v, ec);
                o[k] = ec ? json::value(json::string(v)) : parsed;
            } else if (k == "enhanced_mode") {
                o[k] = v == "true" || v == "1";
            } else if (k == "config") {
                o[k] = v;
            }
        }
        return jsonReply(o);
    }

    Reply policies() const
    {
        json::array a;
        for (const GroupDef *g : engine.orderedGroups())
            a.push_back(engine.policyGroupJson(*g));
        return jsonReply(a);
    }

    Reply select(const Request &r) const
    {
        auto it = r.query.find("select");
        if (it == r.query.end())
            return errorReply(http::status::bad_request, "missing query parameter select");
        const std::string &group = r.path[1];
        switch (engine.select(group, it->second)) {
        case Engine::SelectResult::Ok:
            engine.log().info("group " + quoted(group) + " selects " + quoted(it->second));
            return noContent();
        case Engine::SelectResult::UnknownGroup:
            return errorReply(http::status::not_found, "no such group " + quoted(group));
        case Engine::SelectResult::NotSelectGroup:
            return errorReply(http::status::bad_request, "group " + quoted(group) + " is not a select group");
        case Engine::SelectResult::UnknownOption:
            return errorReply(http::status::bad_request, quoted(it->second) + " is not an option of group " + quoted(group));
        }
        return noContent();
    }

    asio::awaitable<Reply> nodeTest(const Request &r) const
    {
        const std::string &node = r.path[1];
        if (!engine.isKnownPolicy(node))
            co_return errorReply(http::status::not_found, "unknown policy " + quoted(node));
        auto u = r.query.find("url");
        const std::string url = u != r.query.end() && !u->second.empty() ? u->second : engine.testUrlFor(node);
        ProbeOutcome o = co_await probe(node, url);
        engine.recordLatency(node, record(o));
        json::object out { { "node", node }, { "ok", o.latencyMs.has_value() }, { "test_url", url } };
        if (!o.outbound.empty())
            out["outbound"] = o.outbound;
        if (o.connectMs)
            out["connect_ms"] = *o.connectMs;
        if (o.latencyMs)
            out["latency_ms"] = *o.latencyMs;
        else
            out["error"] = o.error.empty() ? std::string("test failed") : o.error;
        if (o.httpStatus)
            out["status"] = *o.httpStatus;
        co_return jsonReply(out);
    }

    Reply profileSwitch(const Request &r, bool reload) const
    {
        std::string path;
        if (reload) {
            path = engine.profilePath();
        } else {
            auto it = r.query.find("path");
            if (it == r.query.end() || it->second.empty())
                return errorReply(http::status::bad_request, "missing query parameter path");
            path = it->second;
            if (path.front() != '/')
                return errorReply(http::status::bad_request, "profile path must be absolute: " + path);
        }
        if (auto refusal = refuseForeignPath(path, engine.profilePath(), false))
            return errorReply(http::status::bad_request, *refusal);
        LoadedProfile loaded = loadProfileFile(path);
        if (!loaded.profile) {
            std::string message = loaded.error;
            for (std::size_t i = 1; i < loaded.errors.size(); ++i)
                message += "\n" + loaded.errors[i].text();
            return errorReply(http::status::bad_request, message);
        }
        if (loaded.profile->general.restartKeys() != engine.profile().general.restartKeys())
            return errorReply(http::status::conflict, "restart required: listen or enhanced-mode settings changed");
        // A profile whose routing table cannot be built would leave the old table serving.
        if (auto refusal = engine.dataPlane().refusal(*loaded.profile, path))
            return errorReply(http::status::bad_request, *refusal);
        engine.applyProfile(std::move(*loaded.profile), path, reload);
        engine.dataPlane().profileChanged();
        engine.log().info(reload ? "profile reloaded: " + path : "profile switched to " + path);
        engine.refresher().refreshStaleInBackground(false);
        engine.ruleSets().start();
        return noContent();
    }

    asio::awaitable<Reply> ipInfo(const Request &r) const
    {
        auto p = r.query.find("policy");
        auto f = r.query.find("family");
        auto l = r.query.find("lang");
        if (p == r.query.end() || f == r.query.end() || (f->second != "4" && f->second != "6"))
            co_return errorReply(http::status::bad_request, "expected policy=<policy>&family=4|6&lang=en|zh-CN");
        const std::string lang = l == r.query.end() ? "en" : l->second;
        if (lang != "en" && lang != "zh-CN")
            co_return errorReply(http::status::bad_request, "unknown language " + quoted(lang));
        if (!engine.isKnownPolicy(p->second))
            co_return errorReply(http::status::not_found, "unknown policy " + quoted(p->second));
        if (ipInfoFixture) {
            const json::value *entry = ipInfoFixture->is_object() ? ipInfoFixture->as_object().if_contains(f->second) : nullptr;
            if (!entry)
                co_return errorReply(http::status::bad_gateway, "no test fixture");
            if (entry->is_object() && entry->as_object().size() == 1 && entry->as_object().contains("error")
                && entry->as_object().at("error").is_string())
                co_return errorReply(http::status::bad_gateway, entry->as_object().at("error").as_string());
            co_return jsonReply(*entry);
        }
        IpLookup lookup = co_await engine.dataPlane().ipInfo(p->second, f->second == "6" ? 6 : 4, lang);
        if (!lookup.info)
            co_return errorReply(http::status::bad_gateway, lookup.error);
        co_return jsonReply(*lookup.info);
    }

    Reply subscriptions() const
    {
        json::array a;
        for (const SubscriptionState &s : engine.subscriptions().list) {
            json::object o = s.statusJson();
            if (subscriptionInfo && subscriptionInfo->is_object())
                if (auto *info = subscriptionInfo->as_object().if_contains(s.def.name); info && info->is_object())
                    for (const char *k : { "upload", "download", "total", "expire" })
                        if (auto *v = info->as_object().if_contains(k); v && (v->is_uint64() || (v->is_int64() && v->get_int64() >= 0)))
                            o[k] = *v;
            a.push_back(std::move(o));
        }
        return jsonReply(a);
    }

    Reply diag(const Request &r) const
    {
        auto it = r.query.find("path");
        if (it == r.query.end() || it->second.empty() || it->second.front() != '/')
            return errorReply(http::status::bad_request, "diagnostics path must be absolute");
        std::string target = it->second;
        const auto &hookPath = engine.hooks().diagReplyPath;
        if (hookPath && !hookPath->empty() && hookPath->front() != '/')
            return jsonReply(json::object { { "path", *hookPath } });
        if (hookPath && !hookPath->empty())
            target = *hookPath;
        if (auto refusal = refuseForeignPath(target, engine.profilePath(), true))
            return errorReply(http::status::bad_request, *refusal);
        std::string error;
        if (!writeDiagArchive(target, engine.profilePath(), logPath, error))
            return errorReply(http::status::internal_server_error, error);
        giveToProfileOwner(target, engine.profilePath());
        return jsonReply(json::object { { "path", target } });
    }

    Reply route(const Request &r) const
    {
        auto it = r.query.find("target");
        if (it == r.query.end() || it->second.empty())
            return errorReply(http::status::bad_request, "missing query parameter target");
        const RouteDecision d = engine.dataPlane().route(it->second);
        return jsonReply(json::object {
            { "target", it->second }, { "rule", d.rule }, { "policy", d.policy }, { "outbound", d.outbound } });
    }

    Reply simple(const Request &r) const
    {
        const std::string &k = r.key;
        DataPlane &dp = engine.dataPlane();
        if (k == "status")
            return status();
        if (k == "policies")
            return policies();
        if (k == "select")
            return select(r);
        if (k == "close") {
            const auto id = parseU64(r.path[1]);
            if (!id)
                return errorReply(http::status::bad_request, "connection id must be a decimal number");
            if (!dp.close(*id))
                return errorReply(http::status::not_found, "no open connection " + r.path[1]);
            return noContent();
        }
        if (k == "close-all") {
            dp.closeAll();
            return noContent();
        }
        if (k == "connections") {
            auto recent = dp.recent();
            json::array a;
            const std::size_t skip = recent.size() > kRecentLimit ? recent.size() - kRecentLimit : 0;
            for (std::size_t i = skip; i < recent.size(); ++i)
                a.push_back(recent[i].toJson());
            return jsonReply(a);
        }
        if (k == "profile")
            return profileSwitch(r, false);
        if (k == "reload")
            return profileSwitch(r, true);
        if (k == "mode")
            return jsonReply(json::object { { "mode", modeName(engine.mode()) } });
        if (k == "mode-set") {
            auto it = r.query.find("set");
            if (it == r.query.end())
                return errorReply(http::status::bad_request, "missing query parameter set");
            if (it->second == "direct")
                engine.setMode(Mode::Direct);
            else if (it->second == "global")
                engine.setMode(Mode::Global);
            else if (it->second == "rule")
                engine.setMode(Mode::Rule);
            else
                return errorReply(http::status::bad_request, "unknown mode " + quoted(it->second));
            engine.log().info(std::string("outbound mode: ") + modeName(engine.mode()));
            return noContent();
        }
        if (k == "global") {
            json::array opts;
            for (const auto &o : engine.globalOptions())
                opts.emplace_back(json::string(o));
            return jsonReply(json::object { { "selected", engine.globalSelected() }, { "options", std::move(opts) } });
        }
        if (k == "global-select") {
            auto it = r.query.find("select");
            if (it == r.query.end())
                return errorReply(http::status::bad_request, "missing query parameter select");
            if (!engine.selectGlobal(it->second))
                return errorReply(http::status::bad_request, quoted(it->second) + " is not a global option");
            return noContent();
        }
        if (k == "traffic") {
            const TrafficTotals t = dp.totals();
            return jsonReply(json::object { { "up", t.up }, { "down", t.down }, { "active", t.active } });
        }
        if (k == "stats")
            return jsonReply(dp.stats().toJson());
        if (k == "dns") {
            json::array a;
            for (const auto &e : dp.dns())
                a.push_back(e.toJson());
            return jsonReply(json::object { { "entries", std::move(a) } });
        }
        if (k == "dns-flush")
            return jsonReply(json::object { { "flushed", dp.flushDns() } });
        if (k == "subscriptions")
            return subscriptions();
        if (k == "diag")
            return diag(r);
        if (k == "route")
            return route(r);
        if (k == "shutdown")
            return noContent();
        return errorReply(http::status::not_found, "no such endpoint");
    }
};

// State shared by a group test and its probe workers, which may outlive the request.
struct GroupTestRun {
    explicit GroupTestRun(asio::any_io_executor ex)
        : wake(ex)
    {
    }
    std::vector<std::string> names;
    std::vector<std::optional<LatencyRecord>> results;
    std::deque<std::size_t> finished; // completion order
    std::size_t next = 0;
    asio::steady_timer wake;
};


asio::awaitable<void> serveEvents(beast::tcp_stream &stream, unsigned version, const Handler &h, Engine &engine,
                                  std::shared_ptr<bool> alive)
{
    stream.expires_never();
    co_await writeStreamHead(stream, version, "text/event-stream");
    const auto opened = std::chrono::steady_clock::now();
    auto executor = co_await asio::this_coro::executor;

    if (h.sseScript && h.sseScript->is_array()) {
        // The test script replaces the normal events of this stream.
        engine.log().info("event stream client connected");
        for (const json::value &item : h.sseScript->as_array()) {
            if (!item.is_object())
                continue;
            const json::object &o = item.as_object();
            std::int64_t after = 0;
            if (auto *a = o.if_contains("after_ms"); a && a->is_int64())
                after = a->get_int64();
            asio::steady_timer t(executor);
            t.expires_at(opened + std::chrono::milliseconds(after));
            boost::system::error_code ec;
            co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!*alive)
                co_return;
            if (auto *c = o.if_contains("close"); c && c->is_bool() && c->get_bool()) {
                co_await writeLastChunk(stream);
                co_return;
            }
            if (auto *raw = o.if_contains("raw"); raw && raw->is_string())
                co_await writeChunk(stream, raw->as_string());
        }
        // Stay open until the client leaves.
        char byte;
        boost::system::error_code ec;
        co_await stream.socket().async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
        co_return;
    }

    EventHub &hub = engine.events();
    auto sub = hub.subscribe(executor);
    struct Unsubscribe {
        EventHub &hub;
        std::shared_ptr<EventHub::Subscriber> sub;
        bool *alive;
        ~Unsubscribe()
        {
            sub->drop = nullptr;
            if (*alive)
                hub.unsubscribe(sub);
            if (sub->overflowed)
                ::malloc_trim(0); // the frames it held were a burst: give the pages back
        }
    } guard { hub, sub, alive.get() };
    sub->drop = [&stream] {
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    };
    // The keep-alive comment keeps its own schedule: other events do not put it off.
    static const EventHub::Frame keepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
    sub->push(keepAlive);
    auto nextKeepAlive = std::chrono::steady_clock::now() + kKeepAliveInterval;
    // Every fresh stream delivers a log event, even when the log level hides the line.
    if (engine.log().writes(LogLevel::Info))
        engine.log().info("event stream client connected");
    else
        hub.publish("log", json::object { { "time_ms", std::uint64_t(nowMs()) }, { "level", "INFO" }, { "message", "event stream client connected" } });
    try {
        for (;;) {
            if (!*alive || sub->overflowed)
                break;
            if (std::chrono::steady_clock::now() >= nextKeepAlive) {
                sub->push(keepAlive);
                nextKeepAlive = std::chrono::steady_clock::now() + kKeepAliveInterval;
            }
            if (!sub->frames.empty()) {
                // Sent as they are queued: the frames stay shared with the other streams.
                const std::deque<EventHub::Frame> batch = sub->take();
                std::vector<asio::const_buffer> buffers;
                buffers.reserve(batch.size());
                for (const auto &frame : batch)
                    buffers.emplace_back(frame->data(), frame->size());
                stream.expires_after(kStreamWriteTimeout);
                co_await asio::async_write(stream, http::make_chunk(buffers), asio::use_awaitable);
                stream.expires_never();
                continue;
            }
            sub->wake.expires_at(nextKeepAlive);
            boost::system::error_code ec;
            co_await sub->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    } catch (const boost::system::system_error &) {
        if (!sub->overflowed)
            throw;
    }
    if (sub->overflowed && *alive)
        engine.log().warn("event stream client dropped: it did not read its events (more than "
                          + std::to_string(EventHub::kMaxQueuedBytes / (1024 * 1024)) + " MiB queued)");
}

asio::awaitable<void> probeWorker(std::shared_ptr<GroupTestRun> run, Handler h, std::string url)
{
    while (run->next < run->names.size()) {
        const std::size_t i = run->next++;
        ProbeOutcome o;
        try {
            o = co_await h.probe(run->names[i], url);
        } catch (const std::exception &e) {
            // Every option gets a result, or the stream would never complete.
            o = ProbeOutcome {};
            o.error = e.what();
        }
        run->results[i] = h.record(o);
        run->finished.push_back(i);
        run->wake.cancel();
    }
}

// A streamed test writes its own reply and returns nullopt; otherwise the reply to send.
asio::awaitable<std::optional<Reply>> serveGroupTest(beast::tcp_stream &stream, unsigned version, const Handler &h,
                                                     Engine &engine, const Request &r, bool streamed)
{
    const std::string group = r.path[1];
    const GroupDef *g = engine.findGroup(group);
    if (!g)
        co_return errorReply(http::status::not_found, "no such group " + quoted(group));
    const std::string type = g->type;
    const std::string url = g->param("url") ? *g->param("url") : engine.defaultTestUrl();
    auto executor = co_await asio::this_coro::executor;
    auto run = std::make_shared<GroupTestRun>(executor);
    // A chain is measured as a whole, under its own name.
    run->names = type == "relay" ? std::vector<std::string> { group } : engine.options(*g);
    run->results.resize(run->names.size());
    const std::size_t workers = std::min(kProbeParallelism, run->names.size());
    for (std::size_t i = 0; i < workers; ++i)
        asio::co_spawn(executor, probeWorker(run, h, url), asio::detached);

    if (streamed) {
        stream.expires_never();
        co_await writeStreamHead(stream, version, "application/x-ndjson");
    }
    std::size_t done = 0;
    while (done < run->names.size()) {
        if (run->finished.empty()) {
            run->wake.expires_after(std::chrono::hours(1));
            boost::system::error_code ec;
            co_await run->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        const std::size_t i = run->finished.front();
        run->finished.pop_front();
        ++done;
        const LatencyRecord &rec = *run->results[i];
        engine.recordLatency(run->names[i], rec);
        if (streamed) {
            json::object line { { "kind", "result" } };
            for (const auto &member : Handler::optionJson(run->names[i], rec))
                line[member.key()] = member.value();
            line["test_url"] = url;
            const std::string text = toValidUtf8(json::serialize(line)) + "\n";
            co_await writeChunk(stream, text);
        }
    }

    // Automatic groups follow the test; a select group keeps its choice.
    const GroupDef *now = engine.findGroup(group); // the profile may have changed meanwhile
    if (now && (now->type == "url-test" || now->type == "fallback")) {
        std::optional<std::size_t> pick;
        for (std::size_t i = 0; i < run->names.size(); ++i) {
            const auto &lat = run->results[i]->latencyMs;
            if (!lat || *lat < 0)
                continue;
            if (now->type == "fallback") {
                pick = i;
                break;
            }
            if (!pick || *lat < *run->results[*pick]->latencyMs)
                pick = i;
        }
        if (pick)
            engine.setAutomaticChoice(group, run->names[*pick]);
    }
    json::array results;
    for (std::size_t i = 0; i < run->names.size(); ++i)
        results.push_back(Handler::optionJson(run->names[i], *run->results[i]));
    const std::string selected = now ? engine.selected(*now) : std::string("REJECT");
    if (streamed) {
        if (engine.hooks().groupTest != "truncate") {
            json::object complete { { "kind", "complete" }, { "tested", group }, { "selected", selected },
                                    { "results", std::move(results) }, { "test_url", url } };
            const std::string text = toValidUtf8(json::serialize(complete)) + "\n";
            co_await writeChunk(stream, text);
        }
        co_await writeLastChunk(stream);
        co_return std::nullopt;
    }
    co_return jsonReply(json::object {
        { "tested", group }, { "selected", selected }, { "results", std::move(results) }, { "test_url", url } });
}

} // namespace

asio::awaitable<void> ApiServer::session(tcp::socket socket)
{
    auto alive = m_alive;
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    const Handler h { m_engine, m_token, m_logPath, m_probeFixtures, m_hasProbeFixtures, m_ipInfoFixture, m_sseScript, m_subscriptionInfo };
    Engine &engine = m_engine;
    try {
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kHeaderLimit);
            parser.body_limit(kBodyLimit);
            boost::system::error_code ec;
            stream.expires_after(m_timeouts.requestRead);
            co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || !*alive)
                co_return;
            stream.expires_never(); // a slow endpoint (a group test, an update) takes what it needs
            http::request<http::string_body> req = parser.release();
            const unsigned version = req.version();
            const bool keepAlive = req.keep_alive();

            Request r;
            r.method = req.method();
            Reply reply;
            bool handled = false;
            bool exitAfter = false;
            std::string_view auth = req[http::field::authorization];
            const bool authorised = auth.starts_with("Bearer ") && tokensEqual(auth.substr(7), m_token);
            std::vector<std::string> segments;
            if (!authorised) {
                reply = errorReply(http::status::unauthorized, "invalid API token");
            } else if (!parseTarget(req.target(), segments, r.query)) {
                reply = errorReply(http::status::bad_request, "malformed percent escape or invalid UTF-8 in the request");
            } else if (segments.size() < 2 || segments[0] != "v1") {
                reply = errorReply(http::status::not_found, "no such endpoint");
            } else {
                r.path.assign(segments.begin() + 1, segments.end());
                bool methodOk = false;
                r.key = endpointKey(r.path, r.method, methodOk);
                if (r.key.empty()) {
                    reply = errorReply(http::status::not_found, "no such endpoint");
                } else if (!methodOk) {
                    reply = errorReply(http::status::method_not_allowed, "method not allowed");
                } else {
                    const Hooks &hooks = engine.hooks();
                    co_await sleepMs(hooks.delayFor(r.key));
                    if (!*alive)
                        co_return;
                    if (auto it = hooks.httpStatus.find(r.key); it != hooks.httpStatus.end()) {
                        reply = errorReply(http::status(it->second), "test hook " + std::to_string(it->second));
                    } else if (r.key == "events") {
                        handled = true;
                        co_await serveEvents(stream, version, h, engine, alive);
                    } else if (r.key == "group-test") {
                        const std::string accept(req[http::field::accept]);
                        r.wantsNdjson = accept.find("application/x-ndjson") != std::string::npos;
                        auto s = r.query.find("stream");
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
                    } else if (r.key == "active") {
                        // (not inside a braced initialiser: GCC 12 miscompiles co_await there)
                        std::string text = co_await engine.dataPlane().activeText();
                        reply.status = http::status::ok;
                        reply.body = std::move(text);
                    } else if (r.key == "subscriptions-update") {
                        co_await engine.refresher().updateAll();
                        reply = noContent();
                    } else {
                        reply = h.simple(r);
                        exitAfter = r.key == "shutdown";
                    }
                }
            }
            if (handled)
                co_return; // streams end the connection
            if (!*alive)
                co_return;
            http::response<http::string_body> res { reply.status, version };
            if (reply.status != http::status::no_content) {
                res.set(http::field::content_type, reply.contentType);
                res.body() = std::move(reply.body);
            }
            res.keep_alive(keepAlive && !exitAfter);
            res.prepare_payload();
            stream.expires_after(m_timeouts.replyWrite);
            co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            if (exitAfter && *alive && engine.requestExit) {
                engine.log().info("shutdown requested through the control API");
                engine.requestExit(0);
                co_return;
            }
            if (ec || !keepAlive)
                co_return;
        }
    } catch (const std::exception &e) {
        if (*alive)
            engine.log().debug(std::string("control API connection ended: ") + e.what());
    }
}

} // namespace refcore
