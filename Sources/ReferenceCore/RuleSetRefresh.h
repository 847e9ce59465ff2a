// Remote RULE-SET / DOMAIN-SET sources of the running core: fetched when missing or a day old,
// kept in the cache, and fetched again daily. A failed fetch keeps the cached copy (WARN) or
// leaves the set empty (ERROR) until a fetch succeeds.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <string>
#include <vector>

namespace refcore {

class Engine;
struct Profile;

// Every http(s) rule-set source of a profile, nested rules included, each once.
std::vector<std::string> remoteRuleSets(const Profile &profile);

class RuleSetRefresher {
public:
    explicit RuleSetRefresher(Engine &engine);
    // Fetches missing or day-old sets in the background and schedules the daily refresh.
    void start();

private:
    boost::asio::awaitable<void> refresh();

    Engine &m_engine;
    bool m_busy = false;
    boost::asio::steady_timer m_daily;
};

} // namespace refcore
