// UDP flows the device captured (DNS aside): one session per client flow in the registry,
// routed by the rules; DIRECT sends from a marked socket of the session's own, REJECT drops.
#pragma once

#include "FakeIpPool.h"
#include "TunStack.h"

#include "dataplane/ProxyEngine.h"

#include <map>
#include <memory>
#include <mutex>

namespace palvex::tun {

// The target of a captured flow: its name when it went to a fake address. nullopt for a fake
// address the pool no longer knows.
std::optional<dataplane::Target> capturedTarget(const FlowKey &key, const FakeIpPool &pool);
boost::asio::ip::address asioAddress(const Address &address);

class CapturedUdp : public std::enable_shared_from_this<CapturedUdp> {
public:
    static constexpr std::chrono::seconds kIdle{60};
    CapturedUdp(std::shared_ptr<dataplane::ProxyEngine> engine, boost::asio::any_io_executor executor, TunStack &stack,
                const FakeIpPool &pool);

    // A datagram from the client (the stack's thread).
    void datagram(const FlowKey &key, std::string payload);
    // Ends every session.
    void stop();

    struct Session;

private:
    boost::asio::awaitable<void> open(std::shared_ptr<Session> session);
    boost::asio::awaitable<void> receive(std::shared_ptr<Session> session);
    void end(const std::shared_ptr<Session> &session);

    std::shared_ptr<dataplane::ProxyEngine> m_engine;
    boost::asio::any_io_executor m_executor;
    TunStack &m_stack;
    const FakeIpPool &m_pool;
    std::mutex m_mutex;
    std::map<FlowKey, std::shared_ptr<Session>> m_sessions;
    bool m_stopped = false;
};

} // namespace palvex::tun
