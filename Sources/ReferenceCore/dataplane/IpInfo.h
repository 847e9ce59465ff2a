// The public address seen through a route: one request to the IP information service, forced onto
// one address family by connecting to a literal of that family (Host and SNI keep the name).
#pragma once

#include "Connectors.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace palvex::dataplane {

inline constexpr const char *kDefaultIpInfoUrl = "http://ip-api.com/json/";
inline constexpr std::chrono::milliseconds kIpInfoTimeout { 10000 };

// PALVEX_IPINFO_URL, else the default service.
std::string ipInfoServiceUrl();

struct IpInfoQuery {
    RouteHops hops; // empty: direct
    std::string policy; // reported as `policy`
    int family = 4;
    std::string lang = "en";
    std::string serviceUrl;
    ConnectOptions options; // the resolver and ipv6 setting of the core
    std::chrono::milliseconds timeout = kIpInfoTimeout;
};

struct IpInfoAnswer {
    std::optional<boost::json::object> info; // PublicIPInfo
    std::string error;
};

// The PublicIPInfo in a service's reply `body` (JSON: `ip` or `query`, and optional place and
// provider fields); throws std::runtime_error with the text shown when it names no address of
// `family` or says it failed.
boost::json::object readIpInfoReply(std::string_view body, int family, const std::string &policy, const std::string &provider);

// Never throws; the answer's `ip` is always of the asked family.
asio::awaitable<IpInfoAnswer> lookupPublicAddress(IpInfoQuery query);

// `palvex ip-info --direct --family 4|6 --lang en|zh-CN`.
int runIpInfoCommand(int argc, char **argv);

} // namespace palvex::dataplane
