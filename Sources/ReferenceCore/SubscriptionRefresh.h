// The running core's subscription refreshes: stale or missing lists in the background after a
// start or profile change, each list again once its update-interval has passed, and every list on
// request. Runs on the engine's thread; the API never waits for a background refresh.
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
    // No refresh is scheduled any more: the core is stopping.
    void stop();

private:
    enum class Scope {
        stale, // missing, older than the interval, or with no interval (a start or a profile change)
        due, // the interval has passed since the last fetch or attempt (the timer)
        all, // on request
    };
    boost::asio::awaitable<void> refresh(Scope scope, bool startup);
    // One timer for every source, at the earliest time one is due; re-armed after each refresh.
    void arm();

    Engine &m_engine;
    bool m_busy = false;
    bool m_stopped = false;
    boost::asio::steady_timer m_idle; // cancelled when a refresh ends
    boost::asio::steady_timer m_next; // the next interval refresh
};

} // namespace refcore
