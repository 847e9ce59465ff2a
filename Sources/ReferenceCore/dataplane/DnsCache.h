// Host-name lookups for routing and direct connections, cached per name and record type.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palvex::dataplane {

class DnsCache {
public:
    // The system resolver reports no record lifetimes, so an answer is kept this long.
    static constexpr std::chrono::seconds kTtl{60};
    explicit DnsCache(std::chrono::seconds ttl = kTtl) : m_ttl(ttl) {}

    // Addresses of `host` (a literal is its own answer); throws boost::system::system_error.
    boost::asio::awaitable<std::vector<boost::asio::ip::address>> lookup(std::string host, bool ipv6);
    // A cached address of `host` without looking it up.
    std::optional<boost::asio::ip::address> cached(const std::string &host) const;
    boost::json::object entries() const; // {"entries":[{"name","type","ttl","answers"}]}
    std::int64_t flush();                // number of entries removed
    void addFixture(const boost::json::array &entries);

private:
    struct Entry {
        std::vector<std::string> answers;
        std::chrono::steady_clock::time_point expiry;
    };
    using Key = std::pair<std::string, std::string>; // name, type
    void purgeExpired() const;

    std::chrono::seconds m_ttl;
    mutable std::mutex m_mutex;
    mutable std::map<Key, Entry> m_entries;
};

} // namespace palvex::dataplane
