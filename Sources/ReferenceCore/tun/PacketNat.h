// Reading and rewriting the addresses and ports of raw IPv4/IPv6 TCP and UDP packets, keeping
// every checksum valid (incremental update, RFC 1624).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace palvex::tun {

inline constexpr std::uint8_t kTcp = 6;
inline constexpr std::uint8_t kUdp = 17;

struct Address {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes{};
    auto operator<=>(const Address &) const = default;
};

// One direction of a flow as a packet shows it.
struct FlowKey {
    std::uint8_t protocol = 0;
    Address source, destination;
    std::uint16_t sourcePort = 0, destinationPort = 0;
    auto operator<=>(const FlowKey &) const = default;
};

struct PacketView {
    FlowKey key;
    std::size_t transportOffset = 0;
    std::size_t payloadOffset = 0;
    bool tcpSyn = false; // SYN without ACK: a connection's first packet
};

// The flow of a TCP or UDP packet that is whole (no fragment, no extension header); nullopt
// for anything else.
std::optional<PacketView> readPacket(const std::uint8_t *data, std::size_t size);

// Replaces the packet's addresses and ports with those of `to` (same family and protocol),
// adjusting the IPv4 header checksum and the TCP/UDP checksum. Touches the headers only (the
// bytes before view.payloadOffset): a copy of them may stand for the packet.
void rewritePacket(std::uint8_t *data, std::size_t size, const PacketView &view, const FlowKey &to);

// Sets the window scale option of a TCP SYN (or SYN-ACK) to `shift`, adjusting the TCP checksum.
// False when the packet carries none (its sender then scales no window).
bool setWindowScale(std::uint8_t *data, const PacketView &view, std::uint8_t shift);
// Sets the maximum segment size option of a TCP SYN (or SYN-ACK) to `size`, adjusting the TCP
// checksum. False when the packet carries none.
bool setMaximumSegment(std::uint8_t *data, const PacketView &view, std::uint16_t size);

// The Internet checksum over `data` (for tests and fresh headers).
std::uint16_t internetChecksum(const std::uint8_t *data, std::size_t size, std::uint32_t sum = 0);

} // namespace palvex::tun
