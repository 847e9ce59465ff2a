// Enhanced mode: the TUN device, the user-space stack behind it, the policy routing that sends
// the machine's traffic to it, and the device's DNS. Owned by the data plane.
#pragma once

#include "CaptureSettings.h"

#include "dataplane/ProxyEngine.h"

#include <boost/json/array.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace palvex::tun {

class CapturedUdp;
class FakeIpPool;
class PolicyRouting;
class TunStack;
struct TcpFlow;

class Capture {
public:
    using Warn = std::function<void(const std::string &)>;
    Capture(std::shared_ptr<dataplane::ProxyEngine> engine, boost::asio::any_io_executor executor, Warn warn);
    ~Capture();

    // Creates and routes the device. On failure nothing stays behind and the reason is returned.
    std::optional<std::string> start(const CaptureSettings &settings);
    // Routes, rules and the device go; idempotent.
    void stop();
    bool up() const { return m_up; }

    boost::json::array dnsEntries() const;
    std::int64_t flushDns();

private:
    void accepted(const std::shared_ptr<TcpFlow> &flow);

    std::shared_ptr<dataplane::ProxyEngine> m_engine;
    boost::asio::any_io_executor m_executor;
    Warn m_warn;
    int m_fd = -1;
    std::unique_ptr<FakeIpPool> m_pool;
    std::unique_ptr<PolicyRouting> m_routing;
    std::unique_ptr<TunStack> m_stack;
    std::shared_ptr<CapturedUdp> m_udp;
    std::atomic<bool> m_up{false};
};

} // namespace palvex::tun
