// Fallback groups use the first option that works: a connection whose route fails at the option's
// own hops marks that option failed and goes on through the next one, and the options' health is
// checked again on the group's `url` every `interval` seconds, so a failed option comes back.
#include "EngineInternals.h"

#include "LineText.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace palvex::dataplane {
namespace {

using asio::use_awaitable;

// Routes a connection may try before it fails: each try past the first took a new option.
constexpr int kMaxRouteTries = 8;
// How often the watch looks for groups due; a group's own interval is never shorter.
constexpr std::chrono::seconds kHealthStep { 1 };
constexpr std::chrono::seconds kDefaultHealthInterval { 600 };
constexpr std::chrono::seconds kMaxHealthInterval { 24 * 3600 };

std::chrono::seconds healthInterval(const GroupLine &group)
{
    const auto text = group.parameter("interval");
    const auto seconds
        = text ? parseUnsigned(*text, std::uint64_t(kMaxHealthInterval.count())) : std::nullopt;
    if (!seconds)
        return kDefaultHealthInterval;
    return std::max(std::chrono::seconds(*seconds), kHealthStep);
}

bool hasFallbackGroup(const PolicyTable *table)
{
    if (!table)
        return false;
    const auto &groups = table->groups();
    return std::any_of(
        groups.begin(), groups.end(), [](const GroupLine &g) { return g.type == GroupType::Fallback; });
}

} // namespace

asio::awaitable<ProxyEngine::Upstream> ProxyEngine::openUpstream(SharedText policy, Resolution route,
    Target target, std::string firstBytes, std::string absoluteHead, std::shared_ptr<Connection> connection,
    std::function<bool()> closed)
{
    Upstream out;
    for (int tries = 1;; ++tries) {
        out.failure.reset();
        out.firstBytes = firstBytes;
        try {
            auto options = m_options.connect;
            const auto &hops = route.hops;
            if (!absoluteHead.empty() && !hops.empty()
                && (hops.back()->type == "http" || hops.back()->type == "https")) {
                // The last hop gets the request itself, in absolute form, with its own credentials.
                options.stopAtHttpProxy = true;
                std::string head = absoluteHead;
                const auto auth = basicProxyAuthorization(*hops.back());
                if (!auth.empty())
                    head.insert(head.find("\r\n") + 2, "Proxy-Authorization: " + auth + "\r\n");
                out.firstBytes = head + firstBytes.substr(firstBytes.find("\r\n\r\n") + 4);
            }
            out.stream = co_await openRoute(hops, target, options);
        } catch (const ConnectError &error) {
            out.failure = error;
        } catch (const std::exception &error) {
            out.failure = ConnectError(ConnectError::Kind::Other, error.what());
        }
        if (!out.failure || out.failure->targetFailed() || closed() || tries == kMaxRouteTries)
            break;
        // The route's own hops failed: a fallback group on the way takes its next option.
        const std::string reason = out.failure->what();
        Resolution next;
        {
            std::lock_guard lock(m_routerMutex);
            if (!m_router.failedThrough(route, reason))
                break;
            next = m_router.resolve(policy);
        }
        if (next.reject || (next.outbound == route.outbound && next.chain == route.chain))
            break;
        if (m_log)
            m_log("WARN",
                "policy " + policy.str() + ": " + route.outbound.str() + " failed (" + reason + "); trying "
                    + next.outbound.str());
        route = std::move(next);
        m_registry.reroute(connection, route.chain, route.outbound);
    }
    out.route = std::move(route);
    co_return out;
}

void ProxyEngine::watchGroupHealth()
{
    if (!m_options.checkGroupHealth)
        return;
    {
        std::lock_guard routerLock(m_routerMutex);
        if (!hasFallbackGroup(m_router.table().get()))
            return;
    }
    std::lock_guard lock(m_healthMutex);
    if (std::exchange(m_healthWatched, true))
        return;
    // A strand: a group test's workers share their state without a lock.
    asio::co_spawn(asio::make_strand(m_executor), checkGroupHealth(weak_from_this()), asio::detached);
}

asio::awaitable<void> ProxyEngine::checkGroupHealth(std::weak_ptr<ProxyEngine> weak)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(kHealthStep);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
        const auto self = weak.lock();
        if (!self)
            co_return;
        {
            std::lock_guard lock(self->m_listenerMutex);
            if (self->m_stopped)
                co_return;
        }
        std::shared_ptr<const PolicyTable> table;
        {
            std::lock_guard lock(self->m_routerMutex);
            table = self->m_router.table();
        }
        std::vector<std::string> due;
        {
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(self->m_healthMutex);
            std::map<std::string, std::chrono::steady_clock::time_point> next;
            static const std::vector<GroupLine> none;
            for (const auto &group : table ? table->groups() : none) {
                if (group.type != GroupType::Fallback)
                    continue;
                const auto known = self->m_healthDue.find(group.name);
                if (known == self->m_healthDue.end() || known->second > now) {
                    // A group new to the watch is first checked one interval on: until then its
                    // connections tell which options fail.
                    next[group.name]
                        = known == self->m_healthDue.end() ? now + healthInterval(group) : known->second;
                } else {
                    due.push_back(group.name);
                    next[group.name] = now + healthInterval(group);
                }
            }
            self->m_healthDue.swap(next);
            if (self->m_healthDue.empty()) {
                self->m_healthWatched = false; // setTable starts it again for a table with such groups
                co_return;
            }
        }
        // The group test itself: every option probed on the group's url, the results recorded
        // where the group's choice reads them.
        for (const auto &group : due) {
            try {
                co_await self->testGroup(
                    group, [](const boost::json::object &) {}, false);
            } catch (const std::exception &) { // the group went with a reload meanwhile
            }
        }
    }
}

} // namespace palvex::dataplane
