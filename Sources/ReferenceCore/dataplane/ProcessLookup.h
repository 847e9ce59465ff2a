// Which local user owns the client end of a connection, from the kernel's tables: sock_diag
// names the peer socket's uid and inode in one netlink round trip. The process holding that
// inode is found by the process index (ProcessIndex.h).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace palvex::dataplane {

struct PeerSocket {
    std::uint32_t uid = 0;
    std::uint64_t inode = 0; // 0: the kernel named no inode (a socket being torn down)
    // Asks the kernel again whether the socket still exists (true when it cannot tell); empty
    // where it cannot be asked.
    std::function<bool()> alive;
};

// The socket of this machine bound to `client` and connected to `server` (TCP); nullopt for a
// remote client, a socket the kernel no longer has, or a question the kernel could not be asked
// (a failed question is asked once more on a fresh netlink socket first).
std::optional<PeerSocket> tcpPeerSocket(const boost::asio::ip::tcp::endpoint &client, const boost::asio::ip::tcp::endpoint &server);
// The UDP socket bound to `client` that a datagram from `server` would reach (connected to it or
// not): the socket that sends to `server` from `client`.
std::optional<PeerSocket> udpPeerSocket(const boost::asio::ip::udp::endpoint &client, const boost::asio::ip::udp::endpoint &server);
// The same socket without `alive`: asked for every datagram, where only its owner and inode count.
std::optional<PeerSocket> udpSenderSocket(const boost::asio::ip::udp::endpoint &client, const boost::asio::ip::udp::endpoint &server);

// Opens the netlink socket the lookups share and asks the kernel once, about sockets of its own,
// whether it answers socket diagnostics for TCP and for UDP (with the first listener, so a later
// burst adds no descriptor).
void openSocketDiagnostics();
// False only where the kernel has no socket diagnostics for that protocol at all (found by
// openSocketDiagnostics): no peer can then be told apart. A question that fails for a while
// (ENOBUFS, ENOMEM) leaves these true: its peer is unknown, never unchecked.
bool tcpSocketDiagnosticsAvailable();
bool udpSocketDiagnosticsAvailable();

// Test hook: the next `count` questions fail at their send, as an ENOBUFS would (the probe of
// openSocketDiagnostics is not counted).
void failSocketDiagnosticsSends(int count);

// Whether `uid` may use listeners of a core running as `ownUid`: its own user and root.
inline bool mayUseOwnersListener(std::uint32_t uid, std::uint32_t ownUid) { return uid == ownUid || uid == 0; }

} // namespace palvex::dataplane
