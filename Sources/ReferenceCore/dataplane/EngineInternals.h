// Pieces the proxy engine's source files share: the guard on a step's time, how a listener
// answers its client, and the bound on an HTTP head.
#pragma once

#include "ProcessLookup.h"
#include "ProxyEngine.h"

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace palvex::dataplane {

inline constexpr std::size_t kHeaderLimit = 64 * 1024;

// Closes the given streams when the timer fires; disarmed on destruction.
class Watchdog {
public:
    Watchdog(asio::any_io_executor executor, std::chrono::milliseconds timeout) : m_timer(std::make_shared<asio::steady_timer>(executor, timeout))
    {
        m_timer->async_wait([state = m_state](boost::system::error_code ec) {
            if (ec)
                return;
            state->fired = true;
            if (state->onFire)
                state->onFire();
        });
    }
    ~Watchdog()
    {
        m_state->onFire = nullptr;
        m_timer->cancel();
    }
    // Armed after the timer already fired (the guarded step outran it): act at once, or the step
    // would have no bound at all.
    void onFire(std::function<void()> f)
    {
        if (m_state->fired) {
            f();
            return;
        }
        m_state->onFire = std::move(f);
    }
    bool fired() const { return m_state->fired; }

private:
    struct State {
        bool fired = false;
        std::function<void()> onFire;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_ptr<asio::steady_timer> m_timer;
};

// How a listener answers its client once the route is known.
struct ProxyEngine::Reply {
    enum class Outcome { Connected, Rejected, Failed };
    std::function<std::string(Outcome, const ConnectError *)> bytes; // empty text = nothing to send
    bool lookUpProcess = false; // from the addresses (captured connections)
    std::optional<PeerSocket> peer; // the client's socket, when the listener found it
    std::shared_ptr<EarlyName> early; // its program's lookup, begun at the accept
};

} // namespace palvex::dataplane
