// Host names answered by the device's DNS, each with an address of the fake-IP range, so a
// captured flow to that address is routed by its name. Thread-safe.
#pragma once

#include "Netlink.h"

#include <boost/json/array.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace palvex::tun {

class FakeIpPool {
public:
    // How long an answer stays listed in the DNS cache.
    static constexpr std::chrono::seconds kListed{60};
    explicit FakeIpPool(const Prefix &range);

    // The address for `name` (lower case), the same one while the pool has room; when the range
    // is used up the oldest names give theirs back.
    std::array<std::uint8_t, 4> addressFor(const std::string &name);
    // The name behind a fake address; nullopt when none (or the address is outside the range).
    std::optional<std::string> nameOf(const std::uint8_t *address) const;
    bool inRange(const std::uint8_t *address) const { return m_range.contains(address, 2); }

    // Recently answered names as DNS cache entries ({"name","type":"FAKE-IP","ttl","answers"}).
    boost::json::array entries() const;
    // Ends the listing of every entry (the mapping stays for clients that cached it).
    std::int64_t flush();

private:
    std::array<std::uint8_t, 4> addressAt(std::uint32_t offset) const;
    Prefix m_range;
    std::uint32_t m_first = 2, m_count = 0; // usable offsets [m_first, m_first + m_count)
    mutable std::mutex m_mutex;
    std::uint32_t m_next = 0;
    std::map<std::string, std::uint32_t> m_byName;
    std::map<std::uint32_t, std::string> m_byOffset;
    std::map<std::string, std::chrono::steady_clock::time_point> m_listedUntil;
};

} // namespace palvex::tun
