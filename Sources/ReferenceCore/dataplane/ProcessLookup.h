// Which local user and process own the client end of a connection, from the kernel's tables:
// sock_diag names the peer socket's uid and inode in one netlink round trip, then the process
// holding that inode is found under /proc (recently seen processes first).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace palvex::dataplane {

struct PeerSocket {
    std::uint32_t uid = 0;
    std::uint64_t inode = 0; // 0: the kernel named no inode (a socket being torn down)
};

// The socket of this machine bound to `client` and connected to `server` (TCP); nullopt for a
// remote client or a socket the kernel no longer has.
std::optional<PeerSocket> tcpPeerSocket(const boost::asio::ip::tcp::endpoint &client, const boost::asio::ip::tcp::endpoint &server);
// The UDP socket bound to `client` that sends to `server` (connected to it or not).
std::optional<PeerSocket> udpPeerSocket(const boost::asio::ip::udp::endpoint &client, const boost::asio::ip::udp::endpoint &server);

// Opens the netlink socket the lookups share (with the first listener, so a later burst adds no
// descriptor).
void openSocketDiagnostics();
// False where the kernel answers no socket diagnostics: no peer can be checked.
bool socketDiagnosticsUsable();

// Basename of the executable of the process holding the socket; empty when none this process may
// see holds it (another user's process). A burst from one program costs one scan of /proc.
std::string processHoldingSocket(const PeerSocket &socket);

// Both steps for a TCP client.
std::string processOwningConnection(const boost::asio::ip::tcp::endpoint &client, const boost::asio::ip::tcp::endpoint &server);

// Whether `uid` may use listeners of a core running as `ownUid`: its own user and root.
inline bool mayUseOwnersListener(std::uint32_t uid, std::uint32_t ownUid) { return uid == ownUid || uid == 0; }

} // namespace palvex::dataplane
