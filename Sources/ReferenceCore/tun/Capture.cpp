#include "Capture.h"

#include "CapturedUdp.h"
#include "DnsAnswer.h"
#include "FakeIpPool.h"
#include "PolicyRouting.h"
#include "TunStack.h"
#include "TunStream.h"

#include "dataplane/SocketMark.h"

#include <boost/asio/strand.hpp>

#include <net/if.h>
#include <unistd.h>

namespace palvex::tun {

Capture::Capture(std::shared_ptr<dataplane::ProxyEngine> engine, boost::asio::any_io_executor executor, Warn warn)
    : m_engine(std::move(engine)), m_executor(std::move(executor)), m_warn(std::move(warn))
{
}

Capture::~Capture()
{
    stop();
}

std::optional<std::string> Capture::start(const CaptureSettings &settings)
{
    std::string error;
    // The device first: while another core holds it, its rules are not stale.
    bool offload = false;
    m_fd = openTunDevice(error, offload);
    if (m_fd < 0)
        return "enhanced mode: " + error;
    try {
        if (const int stale = PolicyRouting::removeStale(); stale > 0 && m_warn)
            m_warn("enhanced mode: removed " + std::to_string(stale) + " rules and routes an earlier run left behind");
    } catch (const std::exception &e) {
        ::close(m_fd);
        m_fd = -1;
        return std::string("enhanced mode: ") + e.what();
    }
    const int index = int(::if_nametoindex(kDeviceName));
    dataplane::setOutboundMark(kSocketMark);
    dataplane::setFakeRange(std::uint32_t(settings.fakeRange.bytes[0]) << 24 | std::uint32_t(settings.fakeRange.bytes[1]) << 16
                                | std::uint32_t(settings.fakeRange.bytes[2]) << 8 | settings.fakeRange.bytes[3],
                            settings.fakeRange.length);
    m_pool = std::make_unique<FakeIpPool>(settings.fakeRange);

    TunStack::Callbacks callbacks;
    callbacks.accepted = [this](std::shared_ptr<TcpFlow> flow) { accepted(flow); };
    callbacks.datagram = [this](const FlowKey &key, std::string payload) {
        if (m_udp)
            m_udp->datagram(key, std::move(payload));
    };
    callbacks.dns = [pool = m_pool.get()](const std::uint8_t *data, std::size_t size) { return answerDnsQuery(data, size, *pool); };
    m_stack = std::make_unique<TunStack>(m_fd, settings.mtu, offload, std::move(callbacks));
    m_udp = std::make_shared<CapturedUdp>(m_engine, m_executor, *m_stack, *m_pool);
    m_stack->start();

    m_routing = std::make_unique<PolicyRouting>(m_warn);
    std::optional<std::string> failure;
    try {
        failure = m_routing->apply(index, settings);
    } catch (const std::exception &e) {
        failure = e.what();
    }
    if (failure) {
        stop();
        return "enhanced mode: " + *failure;
    }
    m_up = true;
    return std::nullopt;
}

void Capture::stop()
{
    m_up = false;
    if (m_routing)
        m_routing->clear();
    if (m_udp)
        m_udp->stop();
    if (m_stack)
        m_stack->stop();
    if (m_fd >= 0) {
        ::close(m_fd); // the device goes with its last descriptor
        m_fd = -1;
    }
    dataplane::setOutboundMark(0);
    dataplane::setFakeRange(0, 0);
}

void Capture::accepted(const std::shared_ptr<TcpFlow> &flow)
{
    const auto target = capturedTarget(flow->key, *m_pool);
    if (!target) {
        m_stack->abort(flow); // a fake address from before this run
        return;
    }
    const dataplane::tcp::endpoint source(asioAddress(flow->key.source), flow->key.sourcePort);
    const dataplane::tcp::endpoint destination(asioAddress(flow->key.destination), flow->key.destinationPort);
    // The connection's own loop, as for an accepted one: the relay's wake-ups then stay on one
    // thread instead of passing between the pool's.
    auto place = m_engine->captureLoop();
    const auto executor = place ? place.executor() : boost::asio::any_io_executor(boost::asio::make_strand(m_executor));
    // Counted against the same limit as the listeners' connections: each flow holds buffers
    // and an outbound descriptor, so a program opening flows without end must not get them.
    auto slot = m_engine->admitCaptured(std::move(place));
    if (!slot) {
        m_stack->abort(flow);
        return;
    }
    m_engine->serveCaptured(makeTunStream(flow, executor), *target, source, destination, std::move(*slot));
}

boost::json::array Capture::dnsEntries() const
{
    return m_pool ? m_pool->entries() : boost::json::array();
}

std::int64_t Capture::flushDns()
{
    return m_pool ? m_pool->flush() : 0;
}

} // namespace palvex::tun
