// Country lookups for GEOIP rules from a GeoIP country database (Debian's geoip-database by
// default). Opened with its data in memory, so lookups only read it.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace palvex::dataplane {

struct GeoIpSource {
    // Upper-case two-letter country code of an address; empty without a database.
    std::function<std::optional<std::string>(const boost::asio::ip::address &)> country;
    std::string problem; // why there is no database, for the one WARN line
};

// `setting` is the profile's geoip-db: absent, empty or "builtin:cn" = the system database,
// otherwise a file path (relative to `baseDir`).
GeoIpSource openGeoIp(const std::string &setting, const std::string &baseDir);

} // namespace palvex::dataplane
