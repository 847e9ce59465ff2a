// The firewall mark of the core's own outgoing sockets. In enhanced mode policy routing keeps
// marked packets on the main table, so upstream, DIRECT and DNS traffic never loops through the
// core's own device.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palvex::dataplane {

void setOutboundMark(std::uint32_t mark); // 0: none
std::uint32_t outboundMark();
// Marks a socket about to connect (no-op without a mark).
void markSocket(int fd);

// The device's fake addresses (IPv4 network, prefix length): the core itself never connects to
// one (an answer from a resolver that was captured too), or the connection would come back
// through the device again and again. Length 0: none.
void setFakeRange(std::uint32_t network, int length);
bool inFakeRange(const boost::asio::ip::address &address);

// One DNS exchange over a marked UDP socket: the first answer of any server, trying each in
// turn with a short time-out. nullopt when none answered.
std::optional<std::string> markedDnsExchange(const std::string &query, const std::vector<boost::asio::ip::udp::endpoint> &servers);

// The name servers of /etc/resolv.conf (the classic resolver's list).
std::vector<boost::asio::ip::udp::endpoint> systemNameServers();

} // namespace palvex::dataplane
