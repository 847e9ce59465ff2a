// The running core's subscription refreshes: stale or missing lists in the background after a
// start or profile change, and every list on request. Runs on the engine's thread; the API never
// waits for a background refresh.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <vector>

namespace refcore {

class Engine;

class SubscriptionRefresher {
public:
    explicit SubscriptionRefresher(Engine &engine);

    // Fetches the lists that are missing or older than their update-interval, without waiting.
    void refreshStaleInBackground(bool startup);
    // Fetches every list again; returns when each fetch has been attempted. A second call waits
    // for the one in progress first.
    boost::asio::awaitable<void> updateAll();

private:
    boost::asio::awaitable<void> refresh(bool all, bool startup);

    Engine &m_engine;
    bool m_busy = false;
    boost::asio::steady_timer m_idle; // cancelled when a refresh ends
};

} // namespace refcore
