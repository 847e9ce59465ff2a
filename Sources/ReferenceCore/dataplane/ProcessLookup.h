// Which local process owns the client end of a loopback connection, from the kernel's tables.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>

namespace palvex::dataplane {

// Basename of the executable of the process holding the socket bound to `client` and connected
// to `server`; empty when it cannot be found (another user's process, a remote client).
std::string processOwningConnection(const boost::asio::ip::tcp::endpoint &client, const boost::asio::ip::tcp::endpoint &server);

} // namespace palvex::dataplane
