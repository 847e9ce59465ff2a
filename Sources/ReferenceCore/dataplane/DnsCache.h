// Host-name lookups for routing and direct connections, cached per name and record type.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace palvex::dataplane {

class DnsCache {
public:
    // Answers come from DNS with their record lifetimes; names DNS does not know (hosts file)
    // fall back to the system resolver, whose answers are kept this long.
    static constexpr std::chrono::seconds kTtl{60};
    explicit DnsCache(std::chrono::seconds ttl = kTtl) : m_ttl(ttl) {}

    // Name servers to ask instead of the system's (the profile's dns-server, or a test's).
    void setNameServers(std::vector<boost::asio::ip::udp::endpoint> servers);
    bool hasNameServers() const;
    // Whether a name the name servers do not answer is asked of the system's resolver (on by
    // default; off in enhanced mode).
    void setSystemFallback(bool on) { m_systemFallback = on; }

    // Addresses of `host` (a literal is its own answer); throws boost::system::system_error, or
    // ConnectError(TimedOut) when no answer came by `deadline`. With name servers set, the hosts
    // file still answers first, without a query.
    static constexpr std::chrono::seconds kLookupTimeout{10};
    boost::asio::awaitable<std::vector<boost::asio::ip::address>> lookup(std::string host, bool ipv6);
    boost::asio::awaitable<std::vector<boost::asio::ip::address>> lookup(std::string host, bool ipv6,
                                                                         std::chrono::steady_clock::time_point deadline);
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

    struct Record {
        std::string type;
        std::vector<std::string> answers;
        std::uint32_t ttl = 0;
    };
    static std::vector<Record> query(const std::string &host, const std::vector<boost::asio::ip::udp::endpoint> &servers);

    std::chrono::seconds m_ttl;
    std::atomic<bool> m_systemFallback{true};
    std::vector<boost::asio::ip::udp::endpoint> m_servers;
    // Shared with background lookups that may end after the cache is gone.
    struct Shared {
        std::mutex mutex;
        std::map<Key, Entry> entries;
    };
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    static void store(Shared &shared, const std::string &host, const std::vector<Record> &records);
};

} // namespace palvex::dataplane
