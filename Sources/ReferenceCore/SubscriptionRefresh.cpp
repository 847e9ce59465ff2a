#include "SubscriptionRefresh.h"

#include "Engine.h"
#include "Text.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>

namespace refcore {

namespace asio = boost::asio;

SubscriptionRefresher::SubscriptionRefresher(Engine &engine)
    : m_engine(engine)
    , m_idle(engine.io(), asio::steady_timer::time_point::max())
{
}

void SubscriptionRefresher::refreshStaleInBackground(bool startup)
{
    asio::co_spawn(m_engine.io(), refresh(false, startup), asio::detached);
}

asio::awaitable<void> SubscriptionRefresher::updateAll()
{
    co_await refresh(true, false);
}

asio::awaitable<void> SubscriptionRefresher::refresh(bool all, bool startup)
{
    boost::system::error_code ec;
    while (m_busy)
        co_await m_idle.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    const auto held = m_engine.subscriptionSet();
    const std::uint64_t now = std::uint64_t(nowMs() / 1000);
    std::vector<bool> chosen;
    bool any = false;
    for (const auto &s : held->list) {
        chosen.push_back(all || isStale(s, now));
        any = any || chosen.back();
    }
    if (!any)
        co_return;
    m_busy = true;
    FetchOptions options;
    options.baseDir = std::filesystem::path(m_engine.profilePath()).parent_path().string();
    options.deadline = std::chrono::steady_clock::now() + downloadLimits().all;
    const auto results = co_await fetchSubscriptions(held->list, chosen, options);

    // The profile may have changed meanwhile: results apply to subscriptions still declared alike.
    auto next = std::make_shared<SubscriptionSet>(m_engine.subscriptions());
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (!chosen[i])
            continue;
        const SubscriptionState &r = results[i];
        const std::string name = "subscription \"" + r.def.name + "\": ";
        if (r.lastError) {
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
    m_busy = false;
    m_idle.cancel();
}

} // namespace refcore
