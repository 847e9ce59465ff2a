// Values the data plane produces and the control API and event stream report.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace refcore {

struct ActiveConnection {
    std::uint64_t id = 0; // <= 2^63-1 for real connections
    std::uint64_t startMs = 0;
    std::string network = "tcp"; // tcp / udp
    std::string target; // host:port, [v6]:port
    std::optional<std::string> src;
    std::string rule; // RuleDef::text()
    std::string policy;
    std::vector<std::string> chain; // outermost first
    std::string outbound; // node name, reference, DIRECT or REJECT
    std::optional<std::string> process;
    std::uint64_t up = 0, down = 0, rateUp = 0, rateDown = 0;

    boost::json::value toJson() const;
    static ActiveConnection fromJson(const boost::json::value &v); // throws std::exception
};

struct ConnectionRecord { // an element of GET /v1/connections
    std::int64_t id = 0;
    std::int64_t timeMs = 0;
    std::string network = "tcp";
    std::string target;
    std::optional<std::string> src;
    std::string policy, rule, outbound;
    std::optional<std::string> process;
    std::optional<std::uint64_t> up, down;

    boost::json::value toJson() const;
    static ConnectionRecord fromJson(const boost::json::value &v);
};

struct DnsEntry {
    std::string name;
    std::string type; // A, AAAA, CNAME, ...
    std::int64_t ttl = 0; // remaining seconds when reported
    std::vector<std::string> answers;

    boost::json::value toJson() const;
    static DnsEntry fromJson(const boost::json::value &v);
};

struct NamedBytes {
    std::string name;
    std::uint64_t up = 0, down = 0;
};

struct TrafficTotals {
    std::uint64_t up = 0, down = 0; // bytes since start
    std::int64_t active = 0; // open connections
};

// One second of traffic, taken by the event stream's ticker.
struct TrafficSample {
    std::uint64_t up = 0, down = 0; // rates of the last second
    // The per-policy rates as the JSON text of the event's `policies` array, written by the data
    // plane from its own copies of the names (a name may be a megabyte): "[]" when none moved or
    // no stream follows the events.
    std::string policiesJson = "[]";
    TrafficTotals totals;
};

struct StatsPoint {
    std::uint64_t timeMs = 0, up = 0, down = 0;
    std::vector<NamedBytes> policies;
};

struct TrafficStats {
    TrafficTotals totals;
    std::vector<NamedBytes> policies; // cumulative per policy
    std::vector<NamedBytes> nodes; // cumulative per outbound (references for subscription nodes)
    std::vector<StatsPoint> history; // per-second samples of the last 600 s, oldest first

    boost::json::value toJson() const;
};

// One latency measurement through a policy.
struct ProbeOutcome {
    std::optional<std::int64_t> latencyMs; // set only on success, >= 0
    std::optional<std::uint64_t> connectMs;
    std::optional<std::int64_t> httpStatus;
    std::string error; // set on failure
    std::string outbound; // the leaf used
    std::string testUrl;
};

struct RouteDecision {
    std::string rule = "FINAL";
    std::string policy = "DIRECT";
    std::string outbound = "DIRECT";
};

// The public address seen through a policy: a JSON object, or a failure with its reason.
struct IpLookup {
    std::optional<boost::json::value> info;
    std::string error;
};

// PALVEX_TEST_FIXTURE: connections, DNS entries and totals preloaded at start.
struct Fixture {
    std::vector<ActiveConnection> active;
    std::vector<ConnectionRecord> recent;
    std::vector<DnsEntry> dns;
    TrafficTotals traffic;

    static Fixture fromJson(const boost::json::value &v); // throws std::exception
};

} // namespace refcore
