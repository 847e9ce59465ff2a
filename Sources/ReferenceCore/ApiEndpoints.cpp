/*
 * Answers the control API's requests that get one reply. Handler::simple picks a method by the
 * request's endpoint key. Each method reads its query parameters, calls into the Engine or its
 * data plane, and returns a Reply built by jsonReply, errorReply or noContent. The latency probe
 * either plays back a fixture, when hasProbeFixtures is set, or races the data plane's probe
 * against a timer. nodeTest passes each outcome through record so the engine stores it. A profile
 * switch loads and checks the new profile first and applies it only when every check passes, so a
 * refused switch leaves the running profile untouched.
 */
#include "ApiEndpoints.h"

#include "Diag.h"
#include "Engine.h"
#include "Privilege.h"
#include "Text.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>

#include <unistd.h>

namespace refcore::api {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Upper bound on a live probe; once it passes, the reply reports a timeout instead of waiting on
// the data plane any longer.
constexpr auto kProbeTimeout = 10s;

asio::awaitable<ProbeOutcome> Handler::probe(const std::string &policy, const std::string &url) const
{
    // Fixture mode never touches the network. The outcome gets the engine's resolved leaf for the
    // policy and waits the fixture's delay. It then takes the fixture's latency if that is present
    // and non-negative, otherwise the fixture's error, or "no test fixture" when that error is
    // empty or the policy has no entry.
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
        // A negative fixture latency counts as a failure: latencyMs -1 with an empty error yields
        // the error "no test fixture".
        if (it->second.latencyMs && *it->second.latencyMs >= 0)
            o.latencyMs = it->second.latencyMs;
        else
            o.error = it->second.error.empty() ? "no test fixture" : it->second.error;
        co_return o;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(kProbeTimeout);
    // The `||` operator runs both operations and cancels the other once one completes. Variant
    // index 0 means the probe finished first, and its outcome is returned unchanged.
    auto raced = co_await (engine.dataPlane().probe(policy, url) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 0)
        co_return std::get<0>(std::move(raced));
    // The timer won, so outbound and latency stay empty, and record later turns this into latency
    // -1 with this error text.
    ProbeOutcome o;
    o.testUrl = url;
    o.error = "latency test timed out";
    co_return o;
}

LatencyRecord Handler::record(const ProbeOutcome &o) const
{
    // Success keeps only the latency. A failure stores -1 together with the probe's error, or
    // "test failed" when the probe gave none.
    if (o.latencyMs)
        return { o.latencyMs, std::nullopt };
    return { -1, o.error.empty() ? std::string("test failed") : o.error };
}

json::object Handler::optionJson(const std::string &name, const LatencyRecord &r)
{
    // Each field appears only when it is set, so a failure record made by record yields both
    // "latency_ms": -1 and "error".
    json::object o { { "name", name } };
    if (r.latencyMs)
        o["latency_ms"] = *r.latencyMs;
    if (r.error)
        o["error"] = *r.error;
    return o;
}

Reply Handler::status() const
{
    const Hooks &h = engine.hooks();
    // Values from the running process. The hooks' status entries below can replace any of these
    // five keys.
    json::object o {
        { "pid", std::int64_t(::getpid()) },
        { "uid", std::uint64_t(::geteuid()) },
        { "privileged", launchedByDaemon() },
        { "enhanced_mode", engine.profile().general.enhancedMode && engine.dataPlane().captureUp() },
        { "config", engine.profilePath() },
    };
    // pid and uid are parsed as JSON, falling back to the raw string when parsing fails.
    // enhanced_mode and privileged are true only for "true" or "1". config is copied as is. Any
    // other hook key is ignored.
    for (const auto &[k, v] : h.status) {
        if (k == "pid" || k == "uid") {
            std::error_code ec;
            json::value parsed = json::parse(v, ec);
            o[k] = ec ? json::value(json::string(v)) : parsed;
        } else if (k == "enhanced_mode" || k == "privileged") {
            o[k] = v == "true" || v == "1";
        } else if (k == "config") {
            o[k] = v;
        }
    }
    return jsonReply(o);
}

Reply Handler::policies() const
{
    json::array a;
    for (const GroupDef *g : engine.orderedGroups())
        a.push_back(engine.policyGroupJson(*g));
    return jsonReply(a);
}

Reply Handler::select(const Request &r) const
{
    auto it = r.query.find("select");
    if (it == r.query.end())
        return errorReply(http::status::bad_request, "missing query parameter select");
    const std::string &group = r.path[1];
    // Success is logged with quotedForLog so a huge name is shortened in the log, while the error
    // replies quote the full name.
    switch (engine.select(group, it->second)) {
    case Engine::SelectResult::Ok:
        engine.log().info("group " + quotedForLog(group) + " selects " + quotedForLog(it->second));
        return noContent();
    case Engine::SelectResult::UnknownGroup:
        return errorReply(http::status::not_found, "no such group " + quoted(group));
    case Engine::SelectResult::NotSelectGroup:
        return errorReply(http::status::bad_request, "group " + quoted(group) + " is not a select group");
    case Engine::SelectResult::UnknownOption:
        return errorReply(http::status::bad_request, quoted(it->second) + " is not an option of group " + quoted(group));
    }
    // Reached only if select returns a value outside the four enumerators handled above.
    return noContent();
}

asio::awaitable<Reply> Handler::nodeTest(const Request &r) const
{
    const std::string &node = r.path[1];
    // Unknown policies are refused before probing, so no latency is recorded for them.
    if (!engine.isKnownPolicy(node))
        co_return errorReply(http::status::not_found, "unknown policy " + quoted(node));
    auto u = r.query.find("url");
    // An empty url parameter counts as absent, and the engine's test URL for the node is used
    // instead.
    const std::string url = u != r.query.end() && !u->second.empty() ? u->second : engine.testUrlFor(node);
    ProbeOutcome o = co_await probe(node, url);
    // The outcome is recorded before the reply is built, whether the probe succeeded or failed.
    engine.recordLatency(node, record(o));
    // "ok" mirrors whether a latency was measured. outbound, connect_ms and status are added only
    // when the probe filled them.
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

namespace {

// `path` taken under `root`, its "." and ".." resolved first, so it cannot climb out.
std::string insideFolder(const std::string &root, std::string_view path)
{
    // Example: root "/r" and path "/../a/./b/../c". Empty parts and "." are skipped, the leading
    // ".." has nothing to pop, and the later ".." removes "b", so the result is "/r/a/c".
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        // When no slash is left, the rest is the last part and the loop ends after it.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    // With no parts left, for example a path of "/" or "/..", the result is the root itself.
    std::string out = root;
    for (const auto part : parts)
        out.append("/").append(part);
    return out;
}

} // namespace

Reply Handler::profileSwitch(const Request &r, bool reload) const
{
    std::string path;
    if (reload) {
        // A reload rereads the profile at its current path, so it skips the path checks and the
        // folder confinement.
        path = engine.profilePath();
    } else {
        auto it = r.query.find("path");
        if (it == r.query.end() || it->second.empty())
            return errorReply(http::status::bad_request, "missing query parameter path");
        path = it->second;
        // The path is known to be non-empty here, so front() is valid.
        if (path.front() != '/')
            return errorReply(http::status::bad_request, "profile path must be absolute: " + path);
        // A fuzzer's paths stay in its own folder: a switch reads the profile and writes its
        // selections file beside it.
        if (const auto &root = engine.hooks().profileRoot; root && !root->empty())
            path = insideFolder(*root, path);
    }
    LoadedProfile loaded = loadProfileFile(path);
    if (!loaded.profile) {
        // The message starts with loaded.error and adds the errors list from its second entry on,
        // one entry per line.
        std::string message = loaded.error;
        for (std::size_t i = 1; i < loaded.errors.size(); ++i)
            message += "\n" + loaded.errors[i].text();
        return errorReply(http::status::bad_request, message);
    }
    // Listen and enhanced-mode settings cannot change in place. Answering 409 keeps the running
    // profile.
    if (loaded.profile->general.restartSettings() != engine.profile().general.restartSettings())
        return errorReply(http::status::conflict, "restart required: listen or enhanced-mode settings changed");
    // A profile whose routing table cannot be built would leave the old table serving.
    if (auto refusal = engine.dataPlane().refusal(*loaded.profile, path))
        return errorReply(http::status::bad_request, *refusal);
    // These steps run only after every check has passed: apply the profile, notify the data plane,
    // log, refresh stale items in the background, then start the rule sets.
    engine.applyProfile(std::move(*loaded.profile), path, reload);
    engine.dataPlane().profileChanged();
    engine.log().info(reload ? "profile reloaded: " + path : "profile switched to " + path);
    engine.refresher().refreshStaleInBackground(false);
    engine.ruleSets().start();
    return noContent();
}

asio::awaitable<Reply> Handler::ipInfo(const Request &r) const
{
    auto p = r.query.find("policy");
    auto f = r.query.find("family");
    auto l = r.query.find("lang");
    // policy and family are required, and family must be exactly "4" or "6". lang defaults to "en"
    // and only "en" or "zh-CN" are accepted.
    if (p == r.query.end() || f == r.query.end() || (f->second != "4" && f->second != "6"))
        co_return errorReply(http::status::bad_request, "expected policy=<policy>&family=4|6&lang=en|zh-CN");
    const std::string lang = l == r.query.end() ? "en" : l->second;
    if (lang != "en" && lang != "zh-CN")
        co_return errorReply(http::status::bad_request, "unknown language " + quoted(lang));
    if (!engine.isKnownPolicy(p->second))
        co_return errorReply(http::status::not_found, "unknown policy " + quoted(p->second));
    if (ipInfoFixture) {
        // Fixture entries are keyed by the family string. An object holding only a string "error"
        // becomes a 502 carrying that text. Any other entry is returned verbatim as the reply
        // body.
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

Reply Handler::subscriptions() const
{
    json::array a;
    for (const SubscriptionState &s : engine.subscriptions().list) {
        json::object o = s.statusJson();
        // From the subscription info fixture, upload, download, total and expire are copied for
        // the subscription with the same name. Only values that are non-negative integers are
        // copied; the rest are left out.
        if (subscriptionInfo && subscriptionInfo->is_object())
            if (auto *info = subscriptionInfo->as_object().if_contains(s.def.name); info && info->is_object())
                for (const char *k : { "upload", "download", "total", "expire" })
                    if (auto *v = info->as_object().if_contains(k); v && (v->is_uint64() || (v->is_int64() && v->get_int64() >= 0)))
                        o[k] = *v;
        a.push_back(std::move(o));
    }
    return jsonReply(a);
}

Reply Handler::diag(const Request &r) const
{
    auto it = r.query.find("path");
    if (it == r.query.end() || it->second.empty() || it->second.front() != '/')
        return errorReply(http::status::bad_request, "diagnostics path must be absolute");
    std::string target = it->second;
    const auto &hookPath = engine.hooks().diagReplyPath;
    // A relative hook path is echoed back without writing any archive. An absolute hook path
    // replaces the requested target.
    if (hookPath && !hookPath->empty() && hookPath->front() != '/')
        return jsonReply(json::object { { "path", *hookPath } });
    if (hookPath && !hookPath->empty())
        target = *hookPath;
    std::string error;
    // The archive is given the profile path and the log path. On failure the error text is
    // returned with a 500.
    if (!writeDiagArchive(target, engine.profilePath(), logPath, error))
        return errorReply(http::status::internal_server_error, error);
    return jsonReply(json::object { { "path", target } });
}

Reply Handler::route(const Request &r) const
{
    auto it = r.query.find("target");
    if (it == r.query.end() || it->second.empty())
        return errorReply(http::status::bad_request, "missing query parameter target");
    // The reply echoes the target along with the rule, policy and outbound the data plane chose
    // for it.
    const RouteDecision d = engine.dataPlane().route(it->second);
    return jsonReply(json::object {
        { "target", it->second }, { "rule", d.rule }, { "policy", d.policy }, { "outbound", d.outbound } });
}

Reply Handler::simple(const Request &r) const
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
        // The id must parse through parseU64; a bad id gets 400, and an id the data plane has no
        // open connection for gets 404.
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
        // Only these three mode names are accepted; any other value gets 400 and the mode stays
        // unchanged.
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
        // An option that selectGlobal rejects gets 400.
        if (!engine.selectGlobal(it->second))
            return errorReply(http::status::bad_request, quoted(it->second) + " is not a global option");
        return noContent();
    }
    if (k == "traffic") {
        const TrafficTotals t = dp.totals();
        return jsonReply(json::object { { "up", t.up }, { "down", t.down }, { "active", t.active } });
    }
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
    // This method only answers 204 for shutdown and takes no other action.
    if (k == "shutdown")
        return noContent();
    // Any key not matched above gets 404 from this method, including keys that endpointKey
    // produces such as node-test or events.
    return errorReply(http::status::not_found, "no such endpoint");
}

} // namespace refcore::api
