/*
 * Converts connection, DNS, traffic and fixture values to and from Boost.JSON objects through a
 * few local field readers. Required fields are read with at, as_string or value_to, so a missing
 * key or wrong type throws. Optional fields treat an absent key and null alike. toJson writes
 * optional fields only when they are set, and fromJson reads the same key names back. TrafficStats
 * is only written and Fixture is only read.
 */
#include "Models.h"

#include <boost/json.hpp>

namespace refcore {

namespace json = boost::json;

namespace {

// Throws if the key is missing or its value is not a string.
std::string str(const json::object &o, std::string_view key)
{
    return std::string(o.at(key).as_string());
}

// An absent key and null both give nullopt; any other non-string value throws.
std::optional<std::string> optStr(const json::object &o, std::string_view key)
{
    if (auto *v = o.if_contains(key); v && !v->is_null())
        return std::string(v->as_string());
    return std::nullopt;
}

// An absent key or null gives fallback; value_to throws for a negative or non-integer number.
std::uint64_t u64(const json::object &o, std::string_view key, std::uint64_t fallback = 0)
{
    if (auto *v = o.if_contains(key); v && !v->is_null())
        return json::value_to<std::uint64_t>(*v);
    return fallback;
}

std::int64_t i64(const json::object &o, std::string_view key)
{
    return json::value_to<std::int64_t>(o.at(key));
}

json::array strings(const std::vector<std::string> &list)
{
    json::array a;
    for (const auto &s : list)
        a.emplace_back(json::string(s));
    return a;
}

// nameKey lets one shape serve both the totals ("name") and the history points ("policy").
json::array named(const std::vector<NamedBytes> &list, const char *nameKey)
{
    json::array a;
    for (const auto &n : list)
        a.emplace_back(json::object { { nameKey, n.name }, { "up", n.up }, { "down", n.down } });
    return a;
}

} // namespace

json::value ActiveConnection::toJson() const
{
    json::object o {
        { "id", id }, { "start_ms", startMs }, { "network", network }, { "target", target },
        { "rule", rule }, { "policy", policy }, { "chain", strings(chain) }, { "outbound", outbound },
        { "up", up }, { "down", down }, { "rate_up", rateUp }, { "rate_down", rateDown },
    };
    // src and process are left out, rather than written as null, when unset.
    if (src)
        o["src"] = *src;
    if (process)
        o["process"] = *process;
    return o;
}

ActiveConnection ActiveConnection::fromJson(const json::value &v)
{
    const json::object &o = v.as_object();
    ActiveConnection c;
    // id, start_ms and the byte counters default to 0 when absent. network, target, rule, policy,
    // chain and outbound must be present.
    c.id = u64(o, "id");
    c.startMs = u64(o, "start_ms");
    c.network = str(o, "network");
    c.target = str(o, "target");
    c.src = optStr(o, "src");
    c.rule = str(o, "rule");
    c.policy = str(o, "policy");
    // Each chain element must be a string, or as_string throws.
    for (const auto &e : o.at("chain").as_array())
        c.chain.emplace_back(e.as_string());
    c.outbound = str(o, "outbound");
    c.process = optStr(o, "process");
    c.up = u64(o, "up");
    c.down = u64(o, "down");
    c.rateUp = u64(o, "rate_up");
    c.rateDown = u64(o, "rate_down");
    return c;
}

json::value ConnectionRecord::toJson() const
{
    json::object o {
        { "id", id }, { "time_ms", timeMs }, { "network", network }, { "target", target },
        { "policy", policy }, { "rule", rule }, { "outbound", outbound },
    };
    if (src)
        o["src"] = *src;
    if (process)
        o["process"] = *process;
    if (up)
        o["up"] = *up;
    if (down)
        o["down"] = *down;
    return o;
}

ConnectionRecord ConnectionRecord::fromJson(const json::value &v)
{
    const json::object &o = v.as_object();
    ConnectionRecord c;
    // Unlike ActiveConnection, a record requires id and time_ms.
    c.id = i64(o, "id");
    c.timeMs = i64(o, "time_ms");
    c.network = str(o, "network");
    c.target = str(o, "target");
    c.src = optStr(o, "src");
    c.policy = str(o, "policy");
    c.rule = str(o, "rule");
    c.outbound = str(o, "outbound");
    c.process = optStr(o, "process");
    // up and down stay nullopt when absent or null, so a record written without them reads back
    // the same way.
    if (o.if_contains("up") && !o.at("up").is_null())
        c.up = u64(o, "up");
    if (o.if_contains("down") && !o.at("down").is_null())
        c.down = u64(o, "down");
    return c;
}

json::value DnsEntry::toJson() const
{
    return json::object { { "name", name }, { "type", type }, { "ttl", ttl }, { "answers", strings(answers) } };
}

DnsEntry DnsEntry::fromJson(const json::value &v)
{
    const json::object &o = v.as_object();
    DnsEntry e;
    e.name = str(o, "name");
    e.type = str(o, "type");
    e.ttl = i64(o, "ttl");
    for (const auto &a : o.at("answers").as_array())
        e.answers.emplace_back(a.as_string());
    return e;
}

json::value TrafficStats::toJson() const
{
    json::array hist;
    for (const auto &p : history)
        hist.emplace_back(json::object {
            { "time_ms", p.timeMs }, { "up", p.up }, { "down", p.down }, { "policies", named(p.policies, "policy") } });
    return json::object {
        { "up", totals.up }, { "down", totals.down }, { "active", totals.active },
        { "policies", named(policies, "name") }, { "nodes", named(nodes, "name") }, { "history", std::move(hist) },
    };
}

Fixture Fixture::fromJson(const json::value &v)
{
    const json::object &o = v.as_object();
    Fixture f;
    // Each section is optional; an absent one leaves its list empty.
    if (auto *a = o.if_contains("active"))
        for (const auto &e : a->as_array())
            f.active.push_back(ActiveConnection::fromJson(e));
    if (auto *a = o.if_contains("recent"))
        for (const auto &e : a->as_array())
            f.recent.push_back(ConnectionRecord::fromJson(e));
    if (auto *a = o.if_contains("dns"))
        for (const auto &e : a->as_array())
            f.dns.push_back(DnsEntry::fromJson(e));
    if (auto *t = o.if_contains("traffic")) {
        // Only up and down are read from traffic; active keeps its default.
        f.traffic.up = u64(t->as_object(), "up");
        f.traffic.down = u64(t->as_object(), "down");
    }
    return f;
}

} // namespace refcore
