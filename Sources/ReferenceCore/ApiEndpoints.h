// The control API's endpoints that answer with one reply, and the latency probe they share with
// the streamed group test.
#pragma once

#include "ApiMessages.h"
#include "DataPlane.h"
#include "Engine.h"

#include <boost/json/object.hpp>

#include <map>
#include <optional>
#include <string>

namespace refcore::api {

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

    asio::awaitable<ProbeOutcome> probe(const std::string &policy, const std::string &url) const;

    LatencyRecord record(const ProbeOutcome &o) const;

    static json::object optionJson(const std::string &name, const LatencyRecord &r);

    Reply status() const;

    Reply policies() const;

    Reply select(const Request &r) const;

    asio::awaitable<Reply> nodeTest(const Request &r) const;

    Reply profileSwitch(const Request &r, bool reload) const;

    asio::awaitable<Reply> ipInfo(const Request &r) const;

    Reply subscriptions() const;

    Reply diag(const Request &r) const;

    Reply route(const Request &r) const;

    Reply simple(const Request &r) const;
};

} // namespace refcore::api
