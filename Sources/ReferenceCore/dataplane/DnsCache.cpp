/*
 * Resolves host names to addresses and keeps the answers in a map keyed by name and record type
 * ("A", "AAAA" or "CNAME"), each entry with its own expiry. lookup answers a literal address at
 * once, then from unexpired cache entries. With name servers set, it next tries the hosts file and
 * then a query of those servers run on LookupPool. Without them, or when system fallback is on and
 * the servers gave no address, it asks the system resolver. Every access to the map holds the
 * Shared mutex, and the map sits behind a shared_ptr so a background query can still store its
 * answers, or skip storing them, after the cache is gone.
 */
#include "DnsCache.h"

#include "DnsReply.h"
#include "LookupPool.h"

#include <boost/asio/ip/tcp.hpp>
#include <algorithm>
#include <cstring>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include "SocketMark.h"

namespace palvex::dataplane {
namespace asio = boost::asio;
namespace json = boost::json;

namespace {

// Blocking lookups run here, off the connections' threads.
asio::thread_pool &lookupPool()
{
    // Never destroyed: a query still waiting for an answer must not hold up the process's exit.
    static auto *pool = new asio::thread_pool(2);
    return *pool;
}

} // namespace

// Takes the shared mutex because lookup copies m_servers under that same lock.
void DnsCache::setNameServers(std::vector<asio::ip::udp::endpoint> servers)
{
    std::lock_guard lock(m_shared->mutex);
    m_servers = std::move(servers);
}

bool DnsCache::hasNameServers() const
{
    std::lock_guard lock(m_shared->mutex);
    return !m_servers.empty();
}

// Static and taking Shared directly, so the background refine coroutine can call it through a
// locked weak_ptr. Each record replaces its (host, type) entry with expiry now + TTL; a TTL of 0
// yields an entry that the next purgeExpired drops, since expiry <= now.
void DnsCache::store(Shared &shared, const std::string &host, const std::vector<Record> &records)
{
    std::lock_guard lock(shared.mutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto &record : records)
        shared.entries[{host, record.type}] = Entry{record.answers, now + std::chrono::seconds(record.ttl)};
}

// Asks for A, then AAAA, using a resolver state local to this call. The result holds at most one
// address record per type plus one CNAME record from the A reply. If res_ninit fails, the result
// is empty. Empty `servers` keeps the system-configured name servers.
std::vector<DnsCache::Record> DnsCache::query(const std::string &host, const std::vector<asio::ip::udp::endpoint> &servers)
{
    std::vector<Record> records;
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return records;
    if (!servers.empty()) {
        int count = 0;
        for (const auto &server : servers) {
            if (!server.address().is_v4() || count == MAXNS)
                continue; // the classic resolver state holds IPv4 servers only
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(server.port());
            const auto bytes = server.address().to_v4().to_bytes();
            std::memcpy(&address.sin_addr, bytes.data(), 4);
            state.nsaddr_list[count++] = address;
        }
        // If no IPv4 server was given, nscount stays as the system configuration set it, so those
        // servers are asked instead.
        if (count > 0)
            state.nscount = count;
    }
    // Each query waits 1 second per try with two tries, which keeps the blocking call short.
    state.retrans = 1;
    state.retry = 2;
    for (const int type : {ns_t_a, ns_t_aaaa}) {
        std::vector<unsigned char> answer(NS_PACKETSZ * 4);
        int length = -1;
        if (outboundMark() != 0) {
            // Enhanced mode: the resolver's own sockets would be captured by the device.
            unsigned char request[NS_PACKETSZ];
            const int size = res_nmkquery(&state, ns_o_query, host.c_str(), ns_c_in, type, nullptr, 0, nullptr, request, sizeof request);
            const auto reply = size > 0 ? markedDnsExchange(std::string(reinterpret_cast<const char *>(request), std::size_t(size)),
                                                            servers.empty() ? systemNameServers() : servers)
                                        : std::nullopt;
            // A marked exchange that fails, or whose reply exceeds NS_MAXMSG, leaves length at -1,
            // so this type is skipped.
            if (reply && reply->size() <= NS_MAXMSG) {
                answer.assign(reply->begin(), reply->end());
                length = int(reply->size());
            }
        } else {
            // A reply larger than the buffer comes back cut, with its whole length (a long answer
            // over TCP): ask once more with room for all of it, and never read past the buffer.
            length = res_nquery(&state, host.c_str(), ns_c_in, type, answer.data(), int(answer.size()));
            // The buffer starts at NS_PACKETSZ*4 = 2048 bytes. A 3000-byte reply returns 3000, so
            // the buffer grows to 3000 and the query runs again; the clamp below still keeps a
            // longer second reply from being read past the buffer.
            if (length > int(answer.size()) && length <= NS_MAXMSG) {
                answer.resize(std::size_t(length));
                length = res_nquery(&state, host.c_str(), ns_c_in, type, answer.data(), int(answer.size()));
            }
            length = std::min(length, int(answer.size()));
        }
        // A failed query for one type does not stop the other; an A failure can still leave AAAA
        // records.
        if (length <= 0)
            continue;
        DnsReplyRecords read = readDnsReply(answer.data(), std::size_t(length), type);
        Record addresses{type == ns_t_a ? "A" : "AAAA", std::move(read.addresses), read.addressTtl};
        Record alias{"CNAME", std::move(read.aliases), read.aliasTtl};
        if (!addresses.answers.empty())
            records.push_back(std::move(addresses));
        if (!alias.answers.empty())
            records.push_back(std::move(alias));
    }
    res_nclose(&state);
    return records;
}

// Callers must already hold m_shared->mutex. The method is const because only the pointee changes;
// entries whose expiry is <= now are erased.
void DnsCache::purgeExpired() const
{
    const auto now = std::chrono::steady_clock::now();
    for (auto it = m_shared->entries.begin(); it != m_shared->entries.end();)
        it = it->second.expiry <= now ? m_shared->entries.erase(it) : std::next(it);
}

asio::awaitable<std::vector<asio::ip::address>> DnsCache::lookup(std::string host, bool ipv6)
{
    co_return co_await lookup(std::move(host), ipv6, std::chrono::steady_clock::now() + kLookupTimeout);
}

// A literal is returned as given, even an IPv6 literal when ipv6 is false, and it never touches
// the cache.
asio::awaitable<std::vector<asio::ip::address>> DnsCache::lookup(std::string host, bool ipv6, std::chrono::steady_clock::time_point deadline)
{
    boost::system::error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec)
        co_return std::vector<asio::ip::address>{literal};
    {
        std::lock_guard lock(m_shared->mutex);
        purgeExpired();
        std::vector<asio::ip::address> cached;
        bool found = false;
        // CNAME entries are never consulted here. A hit needs at least one usable address, so with
        // ipv6 false and only AAAA cached the lookup goes on to a fresh query.
        for (const char *type : {"A", "AAAA"}) {
            const auto it = m_shared->entries.find({host, type});
            if (it == m_shared->entries.end())
                continue;
            found = true;
            for (const auto &answer : it->second.answers)
                if (ipv6 || std::string_view(type) == "A")
                    cached.push_back(asio::ip::make_address(answer));
        }
        if (found && !cached.empty())
            co_return cached;
    }
    // Copied under the lock so the query uses one consistent list while setNameServers may run.
    std::vector<asio::ip::udp::endpoint> servers;
    {
        std::lock_guard lock(m_shared->mutex);
        servers = m_servers;
    }
    std::vector<asio::ip::address> addresses;
    if (!servers.empty()) {
        // Names the hosts file lists are this machine's own: no name server is asked for them.
        if (auto listed = hostsFileLookup(host, true); !listed.empty()) {
            std::vector<std::string> v4, v6;
            for (const auto &address : listed) {
                (address.is_v4() ? v4 : v6).push_back(address.to_string());
                if (ipv6 || address.is_v4())
                    addresses.push_back(address);
            }
            std::lock_guard lock(m_shared->mutex);
            const auto expiry = std::chrono::steady_clock::now() + m_ttl;
            if (!v4.empty())
                m_shared->entries[{host, "A"}] = Entry{v4, expiry};
            if (!v6.empty())
                m_shared->entries[{host, "AAAA"}] = Entry{v6, expiry};
        }
        // A name the hosts file lists only as IPv6, looked up with ipv6 false, still goes on to
        // the name servers.
        if (!addresses.empty())
            co_return addresses;
        // The profile's own name servers answer, with their record lifetimes.
        // Named, not a temporary of the co_await: GCC 12 breaks temporaries holding strings there.
        auto ask = [host, servers] { return query(host, servers); };
        // The deadline bounds how long this lookup waits for the servers' answer.
        const auto records = co_await LookupPool::shared().run(ask, deadline);
        for (const auto &record : records)
            if (record.type != "CNAME")
                for (const auto &answer : record.answers)
                    if (ipv6 || record.type == "A")
                        addresses.push_back(asio::ip::make_address(answer));
        // All records are stored, including AAAA and CNAME when ipv6 is false, so a later lookup
        // with ipv6 true finds them in the cache.
        store(*m_shared, host, records);
        if (!addresses.empty())
            co_return addresses;
    }
    // In enhanced mode the system resolver's queries would come back through the device and
    // get its fake answers: the name servers' answer is the only one.
    if (!servers.empty() && !m_systemFallback)
        throw boost::system::system_error(asio::error::host_not_found);
    // The system resolver (hosts file included) answers at once; a DNS query in the background
    // then gives the entries their real lifetimes without holding up the connection.
    auto resolve = [host] { return systemLookup(host, true); };
    const auto found = co_await LookupPool::shared().run(resolve, deadline);
    std::vector<std::string> v4, v6;
    for (const auto &address : found) {
        auto &list = address.is_v4() ? v4 : v6;
        const auto text = address.to_string();
        if (std::find(list.begin(), list.end(), text) != list.end())
            continue;
        list.push_back(text);
        if (ipv6 || address.is_v4())
            addresses.push_back(address);
    }
    {
        std::lock_guard lock(m_shared->mutex);
        // System answers carry no record lifetimes, so they get m_ttl (60 s by default).
        const auto expiry = std::chrono::steady_clock::now() + m_ttl;
        if (!v4.empty())
            m_shared->entries[{host, "A"}] = Entry{v4, expiry};
        if (!v6.empty())
            m_shared->entries[{host, "AAAA"}] = Entry{v6, expiry};
    }
    // Only without name servers and only for names containing a dot. The refine coroutine blocks a
    // thread of the two-thread lookupPool with a query of the system's servers, then overwrites
    // the m_ttl entries with the records' own TTLs. It holds only a weak_ptr, so once the cache is
    // destroyed it stores nothing.
    if (servers.empty() && host.find('.') != std::string::npos) {
        auto refine = [](std::weak_ptr<Shared> weak, std::string host) -> asio::awaitable<void> {
            const auto records = query(host, {});
            if (auto shared = weak.lock(); shared && !records.empty())
                store(*shared, host, records);
            co_return;
        };
        asio::co_spawn(lookupPool(), refine(m_shared, host), asio::detached);
    }
    // Also reached when only IPv6 addresses were found and ipv6 is false.
    if (addresses.empty())
        throw boost::system::system_error(asio::error::host_not_found);
    co_return addresses;
}

// Returns the first A answer, else the first AAAA answer, regardless of any IPv6 preference;
// expired entries are purged first.
std::optional<asio::ip::address> DnsCache::cached(const std::string &host) const
{
    std::lock_guard lock(m_shared->mutex);
    purgeExpired();
    for (const char *type : {"A", "AAAA"}) {
        const auto it = m_shared->entries.find({host, type});
        if (it != m_shared->entries.end() && !it->second.answers.empty())
            return asio::ip::make_address(it->second.answers.front());
    }
    return std::nullopt;
}

json::object DnsCache::entries() const
{
    std::lock_guard lock(m_shared->mutex);
    purgeExpired();
    const auto now = std::chrono::steady_clock::now();
    json::array list;
    for (const auto &[key, entry] : m_shared->entries) {
        json::array answers;
        for (const auto &answer : entry.answers)
            answers.emplace_back(answer);
        // Remaining lifetime truncated to whole seconds, so an entry with 0.5 s left shows ttl 0.
        const auto left = std::chrono::duration_cast<std::chrono::seconds>(entry.expiry - now).count();
        list.push_back(json::object{{"name", key.first}, {"type", key.second}, {"ttl", std::int64_t(left)}, {"answers", std::move(answers)}});
    }
    return {{"entries", std::move(list)}};
}

// The count leaves out entries that had already expired, since those are purged before counting.
std::int64_t DnsCache::flush()
{
    std::lock_guard lock(m_shared->mutex);
    purgeExpired();
    const auto count = std::int64_t(m_shared->entries.size());
    m_shared->entries.clear();
    return count;
}

// Objects missing a string name or type, an int64 ttl or an answers array are skipped silently,
// and non-string answers are dropped. A negative ttl becomes 0, so that entry expires on the next
// access. An entry with the same name and type is replaced.
void DnsCache::addFixture(const json::array &entries)
{
    std::lock_guard lock(m_shared->mutex);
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
        m_shared->entries[{std::string(name->as_string()), std::string(type->as_string())}] = std::move(entry);
    }
}

} // namespace palvex::dataplane
