/*
 * Schedules and runs subscription downloads on the engine's io context, one refresh at a time.
 * Each refresh picks sources by scope, fetches them together through fetchSubscriptions, merges
 * the results into a fresh copy of the engine's current subscription set, publishes it and tells
 * the data plane the profile changed. m_busy and the m_idle timer keep refreshes from overlapping:
 * a refresh that finds m_busy set waits on m_idle, and the one finishing cancels m_idle to wake
 * it. After every refresh, including one that picked nothing, arm() points the single m_next timer
 * at the earliest due time, so interval refreshes keep coming until stop().
 */
#include "SubscriptionRefresh.h"

#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

namespace refcore {

namespace asio = boost::asio;

SubscriptionRefresher::SubscriptionRefresher(Engine &engine)
    : m_engine(engine)
    , m_idle(engine.io(), asio::steady_timer::time_point::max())
    , m_next(engine.io())
{
}

namespace {

// The longest the timer sleeps before it looks again: keeps the duration far from overflow.
constexpr std::uint64_t kLongestWaitSeconds = 86400;

std::uint64_t nowSeconds() { return std::uint64_t(nowMs() / 1000); }

// When a source is due again on its interval (seconds since the epoch), counted from its last
// fetch or attempt, whichever came later; nullopt for an interval of 0 (no refresh on a timer).
std::optional<std::uint64_t> dueAt(const SubscriptionState &s)
{
    // Example: lastFetch 1000, lastAttempt 1200, interval 3600 gives 4800; counting from the later
    // attempt keeps a failing source from being retried at once.
    const std::uint64_t interval = s.def.updateInterval;
    if (interval == 0)
        return std::nullopt;
    const std::uint64_t since = std::max(s.lastFetch, s.lastAttempt);
    // Saturates at the largest value instead of wrapping, so a huge interval reads as never due
    // rather than as overdue.
    return since > std::numeric_limits<std::uint64_t>::max() - interval ? std::numeric_limits<std::uint64_t>::max()
                                                                        : since + interval;
}

} // namespace

void SubscriptionRefresher::refreshStaleInBackground(bool startup)
{
    asio::co_spawn(m_engine.io(), refresh(Scope::stale, startup), asio::detached);
}

asio::awaitable<void> SubscriptionRefresher::updateAll()
{
    co_await refresh(Scope::all, false);
}

void SubscriptionRefresher::stop()
{
    // The flag is set before the cancel so that a refresh still running, which calls arm() when it
    // ends, schedules nothing more.
    m_stopped = true;
    m_next.cancel();
}

void SubscriptionRefresher::arm()
{
    // Cancelling first leaves at most one pending wait, so an earlier schedule never fires beside
    // the new one.
    m_next.cancel();
    if (m_stopped)
        return;
    const std::uint64_t now = nowSeconds();
    std::optional<std::uint64_t> wait;
    for (const SubscriptionState &s : m_engine.subscriptions().list) {
        if (const auto due = dueAt(s)) {
            // An overdue source counts as 0 seconds, e.g. due 4800 and now 5000, so the timer
            // fires at once.
            const std::uint64_t seconds = *due > now ? *due - now : 0;
            wait = std::min(wait.value_or(seconds), seconds);
        }
    }
    // No source has a non-zero interval: no timer is set at all.
    if (!wait)
        return;
    // After a capped wait of a day with nothing due yet, refresh(Scope::due) picks nothing and
    // simply re-arms.
    m_next.expires_after(std::chrono::seconds(std::min(*wait, kLongestWaitSeconds)));
    // A cancelled wait reads nothing of this object: it may already be gone.
    m_next.async_wait([this](const boost::system::error_code &ec) {
        // A cancelled wait reports an error code, so stop() or a re-arm never starts a refresh
        // from it.
        if (!ec && !m_stopped)
            asio::co_spawn(m_engine.io(), refresh(Scope::due, false), asio::detached);
    });
}

asio::awaitable<void> SubscriptionRefresher::refresh(Scope scope, bool startup)
{
    boost::system::error_code ec;
    // A loop, because every waiter wakes on the same cancel and only the first to resume finds
    // m_busy clear; the cancel's error is swallowed by redirect_error.
    while (m_busy)
        co_await m_idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The held snapshot keeps the list and its positions stable across the fetch, since chosen and
    // results are indexed by position in it.
    const auto held = m_engine.subscriptionSet();
    const std::uint64_t now = nowSeconds();
    std::vector<bool> chosen;
    bool any = false;
    for (const auto &s : held->list) {
        const auto due = dueAt(s);
        const bool pick = scope == Scope::all || (scope == Scope::stale ? isStale(s, now) : due && *due <= now);
        chosen.push_back(pick);
        any = any || pick;
    }
    if (!any) {
        arm();
        co_return;
    }
    m_busy = true;
    FetchOptions options;
    // Relative paths in a subscription URL are resolved against the profile's directory.
    options.baseDir = std::filesystem::path(m_engine.profilePath()).parent_path().string();
    // One deadline for the whole batch; each download is cut shorter still by its own limit.
    options.deadline = std::chrono::steady_clock::now() + downloadLimits().all;
    const auto results = co_await fetchSubscriptions(held->list, chosen, options);

    // The profile may have changed meanwhile: results apply to subscriptions still declared alike.
    const std::uint64_t attempted = nowSeconds();
    // Copies the engine's set as it is now, not the held snapshot, so a profile change during the
    // fetch is kept.
    auto next = std::make_shared<SubscriptionSet>(m_engine.subscriptions());
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!chosen[i])
            continue;
        SubscriptionState r = results[i];
        // Stamped on failures too, so dueAt counts the next try from this attempt.
        r.lastAttempt = attempted;
        const std::string name = "subscription \"" + r.def.name + "\": ";
        if (r.lastError) {
            // The warning depends on whether a cached list was already in use for this source
            // before the fetch.
            if (held->list[i].hasList)
                m_engine.log().warn(name + *r.lastError + "; using stale cache");
            else if (startup)
                m_engine.log().warn(name + *r.lastError + "; startup cache refresh failed");
            else
                m_engine.log().warn(name + *r.lastError);
        } else {
            for (const auto &w : r.warnings)
                m_engine.log().warn(w);
            m_engine.log().info(name + std::to_string(r.nodes.size()) + " nodes");
        }
        // A result lands only on entries with the same name, URL, filter and group import; the
        // profile's current def is kept, and entries that match nothing keep their state.
        for (auto &s : next->list)
            if (s.def.name == r.def.name && s.def.url == r.def.url && s.def.regexFilter == r.def.regexFilter
                && s.def.importGroups == r.def.importGroups) {
                const SubscriptionDef def = s.def;
                s = r;
                s.def = def;
            }
    }
    m_engine.setSubscriptions(std::move(next));
    m_engine.dataPlane().profileChanged();
    // Cleared before waking waiters, so a woken refresh finds m_busy false and proceeds; arm()
    // then schedules from the new fetch times.
    m_busy = false;
    m_idle.cancel();
    arm();
}

} // namespace refcore
