// SOCKS5 UDP ASSOCIATE: one UDP socket per association on the listener's address, one session
// per (association, target) in the registry, each routed by the rules. DIRECT sends from a socket
// of the session's own; a socks5 upstream carries the datagrams through its own association.
#include "ProxyEngine.h"

#include "LineText.h"
#include "SocketMark.h"
#include "UdpHeader.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <map>

namespace palvex::dataplane {
namespace {

using asio::use_awaitable;
using udp = asio::ip::udp;

constexpr std::size_t kMaxDatagram = 65535;

udp::endpoint plainEndpoint(const udp::endpoint &e)
{
    const auto a = e.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return {asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()), e.port()};
    return e;
}

} // namespace

// One target of an association.
struct ProxyEngine::UdpSession {
    Target target;
    udp::endpoint client; // the sender, where replies go
    std::string header; // for replies to the client
    std::shared_ptr<Connection> connection;
    std::optional<udp::socket> out;        // DIRECT: connected to the target; socks5: to the upstream's relay
    std::unique_ptr<Stream> upstreamControl; // socks5: the upstream association's TCP connection
    bool throughSocks = false;
    bool dropping = false; // REJECT, or a proxy type without UDP
    std::chrono::steady_clock::time_point lastUse = std::chrono::steady_clock::now();
    bool closed = false;
    void close()
    {
        closed = true;
        boost::system::error_code ignored;
        if (out)
            out->close(ignored);
        if (upstreamControl)
            upstreamControl->close();
    }
};

namespace {

// What the association's helpers share with it: they may resume after it has returned.
struct Association {
    Association(tcp::socket socket, asio::any_io_executor executor) : control(std::move(socket)), relay(executor) {}
    tcp::socket control;
    udp::socket relay;
    bool over = false;
};

// Senders judged so far (address → verdict), bounded: a stranger sending from many ports makes
// the table start again, never grow.
constexpr std::size_t kJudgedSenders = 256;

// A verdict holds for the socket judged, not for its address: a socket closed and another bound
// to the same port (by any user, at once) is a new sender. Every datagram's socket is asked of
// the kernel (one exact lookup): a port taken over is judged as its new owner's.
struct Verdict {
    bool owners = false;
    std::uint64_t inode = 0;
};

std::string endpointText(const udp::endpoint &e)
{
    return e.address().is_v6() ? "[" + e.address().to_string() + "]:" + std::to_string(e.port())
                               : e.address().to_string() + ":" + std::to_string(e.port());
}

} // namespace

asio::awaitable<void> ProxyEngine::serveUdpAssociate(tcp::socket controlSocket, tcp::endpoint source, tcp::endpoint local,
                                                     std::optional<udp::endpoint> announced, std::optional<PeerSocket> peer)
{
    auto self = shared_from_this();
    auto executor = co_await asio::this_coro::executor;
    boost::system::error_code ec;
    auto association = std::make_shared<Association>(std::move(controlSocket), executor);
    tcp::socket &control = association->control;
    udp::socket &relay = association->relay;
    // A local client's association serves only its own user's sockets: each datagram's sender is
    // asked of the kernel (sock_diag for UDP). Where the kernel cannot say, the association is
    // refused, never opened unchecked; so is one whose user is unknown.
    std::optional<std::uint32_t> ownerUid;
    std::string refusal;
    if (isLocalAddress(source.address())) {
        if (!udpSocketDiagnosticsAvailable())
            refusal = "refused a SOCKS5 UDP association: the kernel names no owner of local datagrams (sock_diag for UDP)";
        else if (!peer || peer->inode == 0)
            refusal = "refused a SOCKS5 UDP association whose user is unknown";
        else
            ownerUid = peer->uid;
    }
    if (refusal.empty()) {
        relay.open(local.address().is_v4() ? udp::v4() : udp::v6(), ec);
        if (!ec)
            relay.bind(udp::endpoint(local.address(), 0), ec);
    } else if (m_log) {
        m_log("WARN", refusal);
    }
    if (!refusal.empty() || ec) {
        const unsigned char failure[10] = {5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(control, asio::buffer(failure), asio::redirect_error(use_awaitable, ec));
        co_return;
    }
    {
        const auto bound = relay.local_endpoint(ec);
        std::string reply{char(5), char(0), char(0)};
        if (bound.address().is_v4()) {
            reply += char(1);
            const auto bytes = bound.address().to_v4().to_bytes();
            reply.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        } else {
            reply += char(4);
            const auto bytes = bound.address().to_v6().to_bytes();
            reply.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        }
        reply += char(bound.port() >> 8);
        reply += char(bound.port() & 0xFF);
        co_await asio::async_write(control, asio::buffer(reply), asio::redirect_error(use_awaitable, ec));
        if (ec)
            co_return;
    }

    // Datagrams are taken only from the client's address (and the port it announced, if any),
    // and from a local client only out of its own user's sockets. A remote client's association
    // belongs to the first sender from its address.
    const auto clientAddress = plainEndpoint(udp::endpoint(source.address(), source.port())).address();
    const auto relayAt = relay.local_endpoint(ec);
    std::map<udp::endpoint, Verdict> judged;
    std::optional<udp::endpoint> firstSender;
    std::uint64_t dropped = 0;
    bool strangerWarned = false;
    auto sessionMap = std::make_shared<std::map<std::string, std::shared_ptr<UdpSession>>>();
    auto &sessions = *sessionMap;
    bool &over = association->over;

    auto endSession = [this](const std::shared_ptr<UdpSession> &session) {
        if (session->closed)
            return;
        session->close();
        if (session->connection)
            m_registry.finish(session->connection);
    };

    // Replies of one session back to the client, wrapped in the target's header.
    auto receive = [](std::shared_ptr<ProxyEngine> engine, std::shared_ptr<UdpSession> session,
                      std::shared_ptr<Association> shared) -> asio::awaitable<void> {
        udp::socket *relaySocket = &shared->relay;
        std::vector<unsigned char> buffer(kMaxDatagram + 300);
        for (;;) {
            boost::system::error_code error;
            const auto n = co_await session->out->async_receive(asio::buffer(buffer), asio::redirect_error(use_awaitable, error));
            if (error || session->closed)
                co_return;
            std::size_t offset = 0;
            if (session->throughSocks) { // the upstream's own header names the remote
                const auto parsed = parseUdpHeader(buffer.data(), n);
                if (!parsed)
                    continue;
                offset = parsed->second;
            }
            std::string datagram = session->header;
            datagram.append(reinterpret_cast<const char *>(buffer.data()) + offset, n - offset);
            session->lastUse = std::chrono::steady_clock::now();
            co_await relaySocket->async_send_to(asio::buffer(datagram), session->client, asio::redirect_error(use_awaitable, error));
            if (!error)
                session->connection->down.fetch_add(n - offset, std::memory_order_relaxed);
            (void)engine; // holds the engine while the session lives
        }
    };

    // The association lives as long as its TCP connection: watch it for its end.
    auto watchControl = [](std::shared_ptr<Association> shared) -> asio::awaitable<void> {
        std::array<char, 256> sink;
        for (;;) {
            boost::system::error_code error;
            co_await shared->control.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, error));
            if (error)
                break;
        }
        shared->over = true;
        boost::system::error_code ignored;
        shared->relay.close(ignored);
    };
    asio::co_spawn(executor, watchControl(association), asio::detached);

    // Sessions idle past the limit end on their own.
    auto idleTimer = std::make_shared<asio::steady_timer>(executor);
    auto sweep = [](std::shared_ptr<asio::steady_timer> timer, std::shared_ptr<std::map<std::string, std::shared_ptr<UdpSession>>> all,
                    std::shared_ptr<Association> shared, std::chrono::milliseconds idle,
                    std::function<void(const std::shared_ptr<UdpSession> &)> end) -> asio::awaitable<void> {
        for (;;) {
            timer->expires_after(std::min<std::chrono::milliseconds>(idle, std::chrono::seconds(1)));
            boost::system::error_code error;
            co_await timer->async_wait(asio::redirect_error(use_awaitable, error));
            if (error || shared->over)
                co_return;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = all->begin(); it != all->end();) {
                if (it->second->closed || now - it->second->lastUse >= idle) {
                    end(it->second);
                    it = all->erase(it);
                } else {
                    ++it;
                }
            }
        }
    };
    asio::co_spawn(executor, sweep(idleTimer, sessionMap, association, m_options.udpIdleTimeout, endSession), asio::detached);

    std::vector<unsigned char> buffer(kMaxDatagram + 1);
    while (!over) {
        udp::endpoint from;
        const auto n = co_await relay.async_receive_from(asio::buffer(buffer), from, asio::redirect_error(use_awaitable, ec));
        if (ec)
            break;
        from = plainEndpoint(from);
        if (from.address() != clientAddress || (announced && announced->port() != 0 && announced->port() != from.port())) {
            ++dropped; // not the client's
            continue;
        }
        if (ownerUid) {
            // The socket a reply to this address would reach is the one that sent.
            const auto sender = udpSenderSocket(from, relayAt);
            if (!sender) { // no answer, or no such socket (it closed since): dropped
                ++dropped;
                continue;
            }
            auto verdict = judged.find(from);
            if (verdict != judged.end() && sender->inode != verdict->second.inode) {
                // Another socket at the address: judged anew, and the sessions of the one judged
                // before end (their replies must not reach another socket).
                judged.erase(verdict);
                verdict = judged.end();
                const std::string prefix = endpointText(from) + " ";
                for (auto it = sessions.begin(); it != sessions.end();) {
                    if (it->first.starts_with(prefix)) {
                        endSession(it->second);
                        it = sessions.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
            if (verdict == judged.end()) {
                const bool owners = sender->inode != 0 && sender->uid == *ownerUid;
                if (!owners && !strangerWarned && m_log) {
                    strangerWarned = true;
                    m_log("WARN", "dropped a datagram from uid " + std::to_string(sender->uid) + " to the SOCKS5 UDP association of uid "
                                      + std::to_string(*ownerUid) + ": an association serves only its own user");
                }
                if (judged.size() >= kJudgedSenders)
                    judged.clear();
                verdict = judged.emplace(from, Verdict {owners, sender->inode}).first;
            }
            if (!verdict->second.owners) {
                ++dropped;
                continue;
            }
        } else if (!firstSender) {
            firstSender = from;
        } else if (*firstSender != from) {
            ++dropped;
            continue;
        }
        const auto parsed = parseUdpHeader(buffer.data(), n);
        if (!parsed)
            continue;
        const auto &[target, offset] = *parsed;
        // A session per sender and target: each sender gets its own replies.
        const std::string key = endpointText(from) + " " + target.text();
        // A copy, not a reference into the map: the idle sweep may erase entries while this waits.
        const auto found = sessions.find(key);
        std::shared_ptr<UdpSession> session = found != sessions.end() ? found->second : nullptr;
        if (!session || session->closed) {
            session = std::make_shared<UdpSession>();
            sessions[key] = session;
            session->target = target;
            session->client = from;
            session->header = udpHeader(target);
            MatchInput input;
            input.target = target;
            input.source = source.address();
            input.inPort = local.port();
            input.network = "udp";
            // The program holding the association's TCP connection, as for a TCP client.
            if (peer && peer->inode != 0)
                co_await nameProgram(input, *peer);
            const auto decision = co_await decide(input);
            ConnectionInfo info;
            info.network = "udp";
            info.target = target.text();
            info.src = endpointText(from);
            info.rule = decision.rule;
            info.policy = decision.policy;
            info.chain = decision.resolution.chain;
            info.outbound = decision.resolution.outbound;
            info.process = input.process;
            std::weak_ptr<UdpSession> weak = session;
            session->connection = m_registry.open(info, [executor, weak] {
                asio::dispatch(executor, [weak] {
                    if (const auto s = weak.lock())
                        s->close();
                });
            });
            if (peer && peer->inode != 0 && input.process.empty())
                nameWhenFound(*peer, session->connection);
            const auto &hops = decision.resolution.hops;
            try {
                if (decision.resolution.reject) {
                    session->dropping = true;
                } else if (hops.empty()) {
                    std::vector<asio::ip::address> addresses;
                    if (target.literal)
                        addresses = {*target.literal};
                    else
                        addresses = co_await m_dns.lookup(target.host, m_options.connect.ipv6);
                    const udp::endpoint remote(addresses.front(), target.port);
                    session->out.emplace(executor);
                    session->out->open(remote.protocol());
                    markSocket(session->out->native_handle());
                    session->out->connect(remote);
                } else if (hops.size() == 1 && hops.front()->type == "socks5") {
                    // The upstream's own association: its TCP connection, then its relay.
                    const ProxyNode &hop = *hops.front();
                    // Named, not temporaries of the co_await: GCC 12 breaks those that own memory.
                    const auto options = m_options.connect;
                    const RouteHops noHops;
                    Target upstreamTarget;
                    upstreamTarget.host = hop.server;
                    upstreamTarget.port = hop.port;
                    auto stream = co_await openRoute(noHops, upstreamTarget, options);
                    tcp::socket *socket = stream->tcpSocket();
                    if (!socket)
                        throw ConnectError(ConnectError::Kind::Other, "upstream association needs plain TCP");
                    const auto upstreamRelay = co_await socksAssociate(*stream, hop);
                    udp::endpoint relayEndpoint(upstreamRelay.address().is_unspecified() ? socket->remote_endpoint().address()
                                                                                           : upstreamRelay.address(),
                                                upstreamRelay.port());
                    session->out.emplace(executor);
                    session->out->open(relayEndpoint.protocol());
                    markSocket(session->out->native_handle());
                    session->out->connect(relayEndpoint);
                    session->upstreamControl = std::move(stream);
                    session->throughSocks = true;
                } else {
                    const std::string type = hops.size() == 1 ? hops.front()->type : std::string("relay");
                    session->dropping = true;
                    if (m_log)
                        m_log("WARN", "proxy type " + type + " does not carry UDP");
                }
            } catch (const std::exception &error) {
                session->dropping = true;
                logFailure("UDP " + key, info.policy, info.outbound, error.what());
            }
            if (session->out)
                asio::co_spawn(executor, receive(self, session, association), asio::detached);
        }
        session->lastUse = std::chrono::steady_clock::now();
        if (session->dropping || !session->out)
            continue;
        const auto *payload = buffer.data() + offset;
        const std::size_t size = n - offset;
        if (session->throughSocks) {
            std::string datagram = session->header;
            datagram.append(reinterpret_cast<const char *>(payload), size);
            co_await session->out->async_send(asio::buffer(datagram), asio::redirect_error(use_awaitable, ec));
        } else {
            co_await session->out->async_send(asio::buffer(payload, size), asio::redirect_error(use_awaitable, ec));
        }
        if (!ec)
            session->connection->up.fetch_add(size, std::memory_order_relaxed);
    }
    over = true;
    idleTimer->cancel();
    if (dropped > 0 && m_log)
        m_log("WARN", "SOCKS5 UDP association of " + endpointText(udp::endpoint(clientAddress, source.port())) + " ended; "
                          + std::to_string(dropped) + " datagrams from other senders were dropped");
    for (auto &[key, session] : sessions)
        endSession(session);
    boost::system::error_code ignored;
    relay.close(ignored);
    control.close(ignored);
}

} // namespace palvex::dataplane
