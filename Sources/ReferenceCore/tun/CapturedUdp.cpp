/*
 * Relays UDP datagrams caught by the TUN stack, with one Session per FlowKey. datagram creates the
 * session the first time its key is seen and starts open. open decides the route and registers the
 * connection; for DIRECT it connects a marked socket and starts receive, which carries replies
 * back into the stack. A session's state is touched only on its own strand, while the mutex guards
 * just the session map. A session ends after kIdle without traffic, when its registry entry
 * closes, or on stop, and end is where it is torn down.
 */
#include "CapturedUdp.h"

#include "dataplane/ProcessIndex.h"
#include "dataplane/ProcessLookup.h"
#include "dataplane/SocketMark.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>

namespace palvex::tun {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using asio::use_awaitable;

// Any family other than AF_INET is read as the 16 bytes of an IPv6 address.
boost::asio::ip::address asioAddress(const Address &address)
{
    if (address.family == AF_INET) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy_n(address.bytes.begin(), 4, bytes.begin());
        return asio::ip::address_v4(bytes);
    }
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(address.bytes.begin(), 16, bytes.begin());
    return asio::ip::address_v6(bytes);
}

// A destination inside the fake range stands for the name the pool handed out; an address the pool
// no longer knows gives nullopt, so the flow is dropped. Any other address is its own target, with
// IPv6 in brackets for the host:port text.
std::optional<dataplane::Target> capturedTarget(const FlowKey &key, const FakeIpPool &pool)
{
    if (key.destination.family == AF_INET && pool.inRange(key.destination.bytes.data())) {
        const auto name = pool.nameOf(key.destination.bytes.data());
        if (!name)
            return std::nullopt;
        return dataplane::Target::parse(*name + ":" + std::to_string(key.destinationPort));
    }
    const auto address = asioAddress(key.destination);
    const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return dataplane::Target::parse(host + ":" + std::to_string(key.destinationPort));
}

// One captured flow. ready means out is connected; dropping means datagrams are discarded but
// still keep the flow alive; ended means it is torn down and all further work returns.
struct CapturedUdp::Session {
    explicit Session(asio::any_io_executor executor) : strand(executor), idle(strand) {}
    FlowKey key;
    asio::any_io_executor strand;
    asio::steady_timer idle;
    std::optional<udp::socket> out;
    std::shared_ptr<dataplane::Connection> connection;
    std::deque<std::string> waiting; // datagrams that came before the route was open
    bool ready = false, dropping = false, ended = false;
};

CapturedUdp::CapturedUdp(std::shared_ptr<dataplane::ProxyEngine> engine, asio::any_io_executor executor, TunStack &stack,
                         const FakeIpPool &pool)
    : m_engine(std::move(engine)), m_executor(std::move(executor)), m_stack(stack), m_pool(pool)
{
}

void CapturedUdp::datagram(const FlowKey &key, std::string payload)
{
    std::shared_ptr<Session> session;
    bool fresh = false;
    {
        std::lock_guard lock(m_mutex);
        // After stop, datagrams are discarded instead of opening new sessions.
        if (m_stopped)
            return;
        auto &slot = m_sessions[key];
        if (!slot) {
            slot = std::make_shared<Session>(asio::make_strand(m_executor));
            slot->key = key;
            fresh = true;
        }
        session = slot;
    }
    auto self = shared_from_this();
    // open is queued on the strand before this datagram, so the payload waits in waiting until the
    // route is known.
    if (fresh)
        asio::co_spawn(session->strand, open(session), asio::detached);
    asio::post(session->strand, [self, session, payload = std::move(payload)]() mutable {
        if (session->ended)
            return;
        // Even a dropped datagram moves the deadline, so a flow that keeps sending stays one
        // session instead of being decided again.
        session->idle.expires_after(kIdle);
        if (session->dropping)
            return;
        if (!session->ready) {
            session->waiting.push_back(std::move(payload));
            return;
        }
        boost::system::error_code ec;
        session->out->send(asio::buffer(payload), 0, ec);
        if (!ec)
            session->connection->up.fetch_add(payload.size(), std::memory_order_relaxed);
    });
}

asio::awaitable<void> CapturedUdp::open(std::shared_ptr<Session> session)
{
    auto self = shared_from_this();
    const auto target = capturedTarget(session->key, m_pool);
    session->idle.expires_after(kIdle);
    if (!target) {
        session->dropping = true;
    } else {
        const dataplane::tcp::endpoint source(asioAddress(session->key.source), session->key.sourcePort);
        dataplane::MatchInput input;
        input.target = *target;
        input.source = source.address();
        input.inPort = session->key.destinationPort;
        input.network = "udp";
        // The program's socket sent to the address in the packet (a fake one for a name). Its
        // name is waited for only when a PROCESS-NAME rule must decide the route.
        const auto peer = dataplane::udpPeerSocket(asio::ip::udp::endpoint(source.address(), source.port()),
                                                   asio::ip::udp::endpoint(asioAddress(session->key.destination), session->key.destinationPort));
        // A name already in the index is used at once. Otherwise the wait is paid only when
        // routeAsksProgram says the decision depends on the name.
        if (peer && peer->inode != 0) {
            if (auto name = dataplane::ProcessIndex::shared().known(peer->inode)) {
                input.process = std::move(*name);
            } else if (m_engine->routeAsksProgram(input)) {
                auto name = co_await dataplane::processName(*peer, m_engine->options().programWait);
                input.process = std::move(name);
            }
        }
        const auto decision = co_await m_engine->decide(input);
        dataplane::ConnectionInfo info;
        info.network = "udp";
        info.target = target->text();
        info.src = source.address().is_v6() ? "[" + source.address().to_string() + "]:" + std::to_string(source.port())
                                            : source.address().to_string() + ":" + std::to_string(source.port());
        info.rule = decision.rule;
        info.policy = decision.policy;
        info.chain = decision.resolution.chain;
        info.outbound = decision.resolution.outbound;
        info.process = input.process;
        std::weak_ptr<Session> weak = session;
        std::weak_ptr<CapturedUdp> weakSelf = self;
        // The close callback holds only weak pointers, so the registry entry keeps neither the
        // session nor this object alive. It ends the session on the session's strand.
        session->connection = m_engine->registry().open(info, [strand = session->strand, weak, weakSelf] {
            asio::dispatch(strand, [weak, weakSelf] {
                const auto s = weak.lock();
                const auto owner = weakSelf.lock();
                if (s && owner)
                    owner->end(s);
            });
        });
        if (peer && peer->inode != 0 && input.process.empty())
            m_engine->nameWhenFound(*peer, session->connection);
        if (decision.resolution.reject || !decision.resolution.hops.empty()) {
            // Only DIRECT carries captured datagrams; through a proxy they are dropped.
            session->dropping = true;
        } else {
            try {
                std::vector<asio::ip::address> addresses;
                if (target->literal)
                    addresses = {*target->literal};
                else
                    addresses = co_await m_engine->dns().lookup(target->host, m_engine->options().connect.ipv6);
                const udp::endpoint remote(addresses.front(), target->port);
                // A name that resolves into the fake range is treated like a failed lookup, and
                // the flow drops.
                if (dataplane::inFakeRange(remote.address()))
                    throw std::runtime_error("resolves into the fake-IP range");
                session->out.emplace(session->strand);
                session->out->open(remote.protocol());
                // Marked before connect, so the rule for marked sockets sends it by the main table
                // rather than back into the device.
                dataplane::markSocket(session->out->native_handle());
                session->out->connect(remote);
                session->ready = true;
                // Datagrams queued while the route was being decided go out in arrival order; one
                // that fails to send is not counted.
                for (const auto &payload : session->waiting) {
                    boost::system::error_code ec;
                    session->out->send(asio::buffer(payload), 0, ec);
                    if (!ec)
                        session->connection->up.fetch_add(payload.size(), std::memory_order_relaxed);
                }
                session->waiting.clear();
                asio::co_spawn(session->strand, receive(session), asio::detached);
            } catch (const std::exception &) {
                session->dropping = true;
            }
        }
    }
    // Empties the queue on every path where the flow is dropping.
    session->waiting.clear();
    // Until the flow is quiet for the idle time (each datagram moves the deadline on).
    for (;;) {
        boost::system::error_code ec;
        // expires_after cancels the pending wait. So an aborted wait, or an expiry still in the
        // future, just waits again on the new deadline.
        co_await session->idle.async_wait(asio::redirect_error(use_awaitable, ec));
        if (session->ended)
            break;
        if (!ec && session->idle.expiry() <= asio::steady_timer::clock_type::now())
            break;
    }
    end(session);
}

asio::awaitable<void> CapturedUdp::receive(std::shared_ptr<Session> session)
{
    // 65535 bytes holds any UDP payload.
    std::string buffer(65535, '\0');
    while (!session->ended && session->out) {
        boost::system::error_code ec;
        const auto n = co_await session->out->async_receive(asio::buffer(buffer), asio::redirect_error(use_awaitable, ec));
        // Closing out in end aborts this wait, which ends the loop.
        if (ec == asio::error::operation_aborted || session->ended)
            break;
        if (ec)
            continue; // an ICMP error for an earlier datagram
        // Replies keep the flow alive just as sent datagrams do.
        session->idle.expires_after(kIdle);
        session->connection->down.fetch_add(n, std::memory_order_relaxed);
        m_stack.sendDatagram(session->key, buffer.substr(0, n));
    }
}

void CapturedUdp::end(const std::shared_ptr<Session> &session)
{
    // The ended flag makes end idempotent, so the idle loop, the registry callback and stop can
    // all call it.
    if (session->ended)
        return;
    session->ended = true;
    // Wakes the idle loop in open, which sees ended and leaves.
    session->idle.cancel();
    if (session->out) {
        boost::system::error_code ignored;
        session->out->close(ignored);
    }
    if (session->connection)
        m_engine->registry().finish(session->connection);
    std::lock_guard lock(m_mutex);
    // Checked against this session so that a different session stored under the same key is never
    // erased.
    if (const auto it = m_sessions.find(session->key); it != m_sessions.end() && it->second == session)
        m_sessions.erase(it);
}

void CapturedUdp::stop()
{
    // m_stopped is set and the map is taken under the lock. end is dispatched only afterwards,
    // because it takes the same mutex and dispatch may run it inline.
    std::map<FlowKey, std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        sessions.swap(m_sessions);
    }
    // (not a structured binding: clang 14 cannot capture one)
    for (auto &entry : sessions) {
        auto session = entry.second;
        asio::dispatch(session->strand, [self = shared_from_this(), session] { self->end(session); });
    }
}

} // namespace palvex::tun
