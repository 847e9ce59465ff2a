/*
 * Opens GeoIP country databases for GEOIP rules and wraps them in a lookup function. openGeoIp
 * opens either the two system files (IPv4 and IPv6) or one configured file, placed by its edition.
 * The Database holding the handles is captured by the returned closure, so the handles live as
 * long as any copy of the lookup and are freed with the last one. When no file opens, the source
 * carries only a problem text and no lookup.
 */
#include "GeoIp.h"

#include <GeoIP.h>

#include <filesystem>

namespace palvex::dataplane {
namespace {

constexpr const char *kSystemV4 = "/usr/share/GeoIP/GeoIP.dat";
constexpr const char *kSystemV6 = "/usr/share/GeoIP/GeoIPv6.dat";

struct Database {
    GeoIP *v4 = nullptr;
    GeoIP *v6 = nullptr;
    ~Database()
    {
        if (v4)
            GeoIP_delete(v4);
        if (v6)
            GeoIP_delete(v6);
    }
};

GeoIP *openFile(const std::string &path)
{
    std::error_code ec;
    // A missing path, a directory or a failed stat all give null, the same as a file the library
    // cannot open.
    if (!std::filesystem::is_regular_file(path, ec))
        return nullptr;
    // The library prints to stderr on a bad file; a regular file is all it is given.
    return GeoIP_open(path.c_str(), GEOIP_MEMORY_CACHE | GEOIP_SILENCE);
}

} // namespace

GeoIpSource openGeoIp(const std::string &setting, const std::string &baseDir)
{
    auto db = std::make_shared<Database>();
    std::string described;
    if (setting.empty() || setting == "builtin:cn") {
        db->v4 = openFile(kSystemV4);
        db->v6 = openFile(kSystemV6);
        described = kSystemV4;
    } else {
        std::filesystem::path p(setting);
        if (p.is_relative())
            p = std::filesystem::path(baseDir) / p;
        if (GeoIP *g = openFile(p.string())) {
            // Only an IPv6 country edition goes into the v6 slot; every other edition is used as
            // the IPv4 database.
            const int edition = GeoIP_database_edition(g);
            (edition == GEOIP_COUNTRY_EDITION_V6 ? db->v6 : db->v4) = g;
        }
        described = p.string();
    }
    GeoIpSource source;
    if (!db->v4 && !db->v6) {
        source.problem = "GeoIP database " + described + " is not available; GEOIP rules never match";
        return source;
    }
    source.country = [db](const boost::asio::ip::address &a) -> std::optional<std::string> {
        const char *code = nullptr;
        if (a.is_v4() && db->v4) {
            code = GeoIP_country_code_by_ipnum(db->v4, a.to_v4().to_uint());
        } else if (a.is_v6() && a.to_v6().is_v4_mapped() && db->v4) {
            code = GeoIP_country_code_by_ipnum(db->v4, boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_uint());
        } else if (a.is_v6() && db->v6) {
            geoipv6_t n;
            const auto bytes = a.to_v6().to_bytes();
            std::copy(bytes.begin(), bytes.end(), n.s6_addr);
            code = GeoIP_country_code_by_ipnum_v6(db->v6, n);
        }
        // A null or empty code from the library means the address has no known country.
        if (!code || !*code)
            return std::nullopt;
        return std::string(code);
    };
    return source;
}

} // namespace palvex::dataplane
