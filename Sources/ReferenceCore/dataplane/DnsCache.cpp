#include "DnsCache.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace palvex::dataplane {
namespace asio = boost::asio;
namespace json = boost::json;

void DnsCache::purgeExpired() const
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->second.expiry <= now ? m_entries.erase(it) : std::next(it);
}

asio::awaitable<std::vector<asio::ip::address>> DnsCache::lookup(std::string host, bool ipv6)
{
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec)
        co_return std::vector<asio::ip::address>{literal};
    {
        std::lock_guard lock(m_mutex);
        purgeExpired();
        std::vector<asio::ip::address> cached;
        bool found = false;
        for (const char *type : {"A", "AAAA"}) {
            const auto it = m_entries.find({host, type});
            if (it == m_entries.end())
                continue;
            found = true;
            for (const auto &answer : it->second.answers)
                if (ipv6 || std::string_view(type) == "A")
                    cached.push_back(asio::ip::make_address(answer));
        }
        if (found && !cached.empty())
            co_return cached;
    }
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    const auto results = co_await resolver.async_resolve(host, "0", asio::ip::tcp::resolver::numeric_service, asio::use_awaitable);
    std::vector<asio::ip::address> addresses;
    std::vector<std::string> v4, v6;
    for (const auto &entry : results) {
        const auto address = entry.endpoint().address();
        auto &list = address.is_v4() ? v4 : v6;
        const auto text = address.to_string();
        if (std::find(list.begin(), list.end(), text) != list.end())
            continue;
        list.push_back(text);
        if (ipv6 || address.is_v4())
            addresses.push_back(address);
    }
    {
        std::lock_guard lock(m_mutex);
        const auto expiry = std::chrono::steady_clock::now() + m_ttl;
        if (!v4.empty())
            m_entries[{host, "A"}] = Entry{v4, expiry};
        if (!v6.empty())
            m_entries[{host, "AAAA"}] = Entry{v6, expiry};
    }
    if (addresses.empty())
        throw boost::system::system_error(asio::error::host_not_found);
    co_return addresses;
}

std::optional<asio::ip::address> DnsCache::cached(const std::string &host) const
{
    std::lock_guard lock(m_mutex);
    purgeExpired();
    for (const char *type : {"A", "AAAA"}) {
        const auto it = m_entries.find({host, type});
        if (it != m_entries.end() && !it->second.answers.empty())
            return asio::ip::make_address(it->second.answers.front());
    }
    return std::nullopt;
}

json::object DnsCache::entries() const
{
    std::lock_guard lock(m_mutex);
    purgeExpired();
    const auto now = std::chrono::steady_clock::now();
    json::array list;
    for (const auto &[key, entry] : m_entries) {
        json::array answers;
        for (const auto &answer : entry.answers)
            answers.emplace_back(answer);
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(entry.expiry - now).count();
        list.push_back(json::object{{"name", key.first}, {"type", key.second}, {"ttl", std::int64_t(left)}, {"answers", std::move(answers)}});
    }
    return {{"entries", std::move(list)}};
}

std::int64_t DnsCache::flush()
{
    std::lock_guard lock(m_mutex);
    purgeExpired();
    const auto count = std::int64_t(m_entries.size());
    m_entries.clear();
    return count;
}

void DnsCache::addFixture(const json::array &entries)
{
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto &value : entries) {
        const auto *o = value.if_object();
        if (!o)
            continue;
        const auto *name = o->if_contains("name");
        const auto *type = o->if_contains("type");
        const auto *ttl = o->if_contains("ttl");
        const auto *answers = o->if_contains("answers");
        if (!name || !name->is_string() || !type || !type->is_string() || !ttl || !ttl->is_int64() || !answers || !answers->is_array())
            continue;
        Entry entry;
        for (const auto &answer : answers->as_array())
            if (answer.is_string())
                entry.answers.emplace_back(answer.as_string());
        entry.expiry = now + std::chrono::seconds(std::max<std::int64_t>(ttl->as_int64(), 0));
        m_entries[{std::string(name->as_string()), std::string(type->as_string())}] = std::move(entry);
    }
}

} // namespace palvex::dataplane
