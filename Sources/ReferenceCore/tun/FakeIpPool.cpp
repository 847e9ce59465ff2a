/*
 * Keeps a two-way mapping between host names and offsets into the fake range, handing out offsets
 * in turn so the slot reused is the one assigned longest ago. Each name also has a listing
 * deadline, which decides what entries() reports and what flush() ends. One mutex guards all of
 * this state. addressAt turns an offset into an address by adding it to the range's base read as a
 * big-endian number.
 */
#include "FakeIpPool.h"

#include <boost/json/object.hpp>

#include <arpa/inet.h>

namespace palvex::tun {

FakeIpPool::FakeIpPool(const Prefix &range) : m_range(range)
{
    const std::uint32_t size = range.length >= 32 ? 1 : (std::uint32_t(1) << (32 - range.length));
    // Offset 0 is the network, 1 the device, the last the broadcast address.
    m_count = size > 3 ? size - 3 : 0;
}

std::array<std::uint8_t, 4> FakeIpPool::addressAt(std::uint32_t offset) const
{
    std::uint32_t base = 0;
    for (int i = 0; i < 4; ++i)
        base = base << 8 | m_range.bytes[std::size_t(i)];
    const std::uint32_t value = base + offset;
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

std::array<std::uint8_t, 4> FakeIpPool::addressFor(const std::string &name)
{
    std::lock_guard lock(m_mutex);
    // Every lookup, a repeated one included, pushes the listing deadline out by kListed.
    m_listedUntil[name] = std::chrono::steady_clock::now() + kListed;
    if (const auto it = m_byName.find(name); it != m_byName.end())
        return addressAt(it->second);
    const std::uint32_t offset = m_first + m_next;
    m_next = m_count ? (m_next + 1) % m_count : 0;
    // The slot's previous name loses both its address and its listing: with three usable slots,
    // names a, b and c get offsets 2, 3 and 4, and d then takes 2 from a.
    if (const auto old = m_byOffset.find(offset); old != m_byOffset.end()) {
        m_byName.erase(old->second);
        m_listedUntil.erase(old->second);
    }
    m_byOffset[offset] = name;
    m_byName[name] = offset;
    return addressAt(offset);
}

std::optional<std::string> FakeIpPool::nameOf(const std::uint8_t *address) const
{
    if (!inRange(address))
        return std::nullopt;
    std::uint32_t value = 0, base = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | address[i];
        base = base << 8 | m_range.bytes[std::size_t(i)];
    }
    std::lock_guard lock(m_mutex);
    // Offsets 0 and 1 and slots never handed out have no entry, so those addresses give nullopt.
    const auto it = m_byOffset.find(value - base);
    if (it == m_byOffset.end())
        return std::nullopt;
    return it->second;
}

boost::json::array FakeIpPool::entries() const
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    boost::json::array out;
    for (const auto &[name, until] : m_listedUntil) {
        // Deadlines already reached, those set by flush included, are skipped; the ttl is the
        // whole seconds left.
        if (until <= now)
            continue;
        const auto address = addressAt(m_byName.at(name));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, address.data(), text, sizeof text);
        out.push_back(boost::json::object{{"name", name},
                                          {"type", "FAKE-IP"},
                                          {"ttl", std::int64_t(std::chrono::duration_cast<std::chrono::seconds>(until - now).count())},
                                          {"answers", boost::json::array{boost::json::string(text)}}});
    }
    return out;
}

std::int64_t FakeIpPool::flush()
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    std::int64_t count = 0;
    for (auto &[name, until] : m_listedUntil)
        if (until > now) {
            until = now;
            ++count;
        }
    return count;
}

} // namespace palvex::tun
