// The seam between the control side of the core (profile, selections, mode, API, events) and the
// data plane (proxy listeners, rule matching, upstream connections, traffic, probes, DNS).
//
// The control side calls every method from the engine's io_context thread; a data plane may run
// its connections on threads of its own.
#pragma once

#include "Models.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace refcore {

class Engine;
struct Profile;

// A list's records at one moment, written one at a time: a record names its texts without a
// copy, so a reply of two thousand records through a megabyte-named node holds that name once.
// A reply that is not a list (the statistics) is its parts, written back to back.
class ListRecords {
public:
    virtual ~ListRecords() = default;
    virtual std::size_t size() const = 0;
    // Appends record `i` as boost::json::serialize writes its toJson(); false, appending nothing,
    // when it is gone since (an open connection that closed meanwhile).
    virtual bool append(std::string &out, std::size_t i) const = 0;
};

class DataPlane {
public:
    virtual ~DataPlane() = default;

    // Takes over the proxy listeners, already bound by the engine (absent when the profile names
    // none). Called once, after the token and pid files exist.
    virtual void start(std::optional<boost::asio::ip::tcp::acceptor> http,
                       std::optional<boost::asio::ip::tcp::acceptor> socks5) = 0;
    // Graceful end: close the listeners and every connection.
    virtual void stop() = 0;
    // The engine now serves another profile or a reloaded one (rules, groups, proxies changed).
    virtual void profileChanged() { }
    // A selection, the mode or the global exit changed (also after profileChanged and new
    // subscription lists).
    virtual void routingChanged() { }
    // Why the data plane could not serve that profile (a reload or switch to it is refused with
    // the message), or nullopt.
    virtual std::optional<std::string> refusal(const Profile &, const std::string & /*path*/) { return std::nullopt; }
    // Enhanced mode: the device, its stack and the routing that sends the machine's traffic to
    // it. Called once before start(); an error text when it could not be set up (nothing is
    // left behind then).
    virtual std::optional<std::string> startCapture() { return std::string("enhanced mode is not available in this core"); }
    // The device is up and captures.
    virtual bool captureUp() const { return false; }
    // PALVEX_TEST_FIXTURE, before start(): fixture connections behave like real ones but accrue
    // no traffic.
    virtual void preload(const Fixture &fixture) = 0;

    virtual TrafficTotals totals() = 0;
    virtual TrafficSample tick() = 0; // once per second, for the traffic event and the history
    virtual TrafficStats stats() = 0;
    // stats()'s JSON text in parts, for writing one at a time; by default one part, stats()'s text.
    virtual std::shared_ptr<const ListRecords> statsRecords();
    virtual std::vector<ActiveConnection> active() = 0; // by start_ms, then id
    virtual std::vector<ConnectionRecord> recent() = 0; // oldest first, at most 2000
    // The same records for writing one by one; by default a copy of recent().
    virtual std::shared_ptr<const ListRecords> recentRecords();
    // The open connections by start time, then id, for writing one by one; by default a copy of active().
    virtual std::shared_ptr<const ListRecords> activeRecords();
    virtual bool close(std::uint64_t id) = 0; // false: not open
    virtual void closeAll() = 0;

    virtual std::vector<DnsEntry> dns() = 0;
    virtual std::int64_t flushDns() = 0;

    // The option of a group whose choice the data plane makes per connection (load-balance: the
    // last one used; fallback: the first option not known to fail); nullopt when it has made none.
    virtual std::optional<std::string> ownChoice(const std::string &/*group*/) { return std::nullopt; }

    // The rule-mode decision for a target, without connecting or changing any choice.
    virtual RouteDecision route(std::string_view target) = 0;
    // One latency test through `policy` (known to the engine), ending within 10 s.
    virtual boost::asio::awaitable<ProbeOutcome> probe(std::string policy, std::string url) = 0;
    // The public address seen through `policy` (known to the engine).
    virtual boost::asio::awaitable<IpLookup> ipInfo(std::string policy, int family, std::string lang) = 0;
};

// A stand-in without traffic, for in-process tests of the control side: listeners accept and
// close, counters stay zero, the fixture of the test hook is served, probes and IP lookups fail
// with a clear reason.
std::unique_ptr<DataPlane> makeNeutralDataPlane(Engine &engine);

// The real one, defined by the data plane library.
std::unique_ptr<DataPlane> makeDataPlane(Engine &engine);

} // namespace refcore
