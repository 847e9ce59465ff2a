// The virtio-net header the device puts before every packet once it is opened with IFF_VNET_HDR:
// with it the kernel takes from us, and hands us, TCP segments of up to 64 KiB that it cuts or
// joins itself (GSO), and checksums it completes only where a packet really needs one. Each
// large packet then costs one system call and one pass through the kernel's stack instead of
// one per wire-sized segment.
#pragma once

#include "PacketNat.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace palvex::tun {

// struct virtio_net_hdr, in host byte order (the device's default on little-endian hosts).
struct VnetHeader {
    static constexpr std::uint8_t kNeedsChecksum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
    static constexpr std::uint8_t kDataValid = 2;      // VIRTIO_NET_HDR_F_DATA_VALID
    static constexpr std::uint8_t kGsoNone = 0, kGsoTcp4 = 1, kGsoTcp6 = 4;

    std::uint8_t flags = 0;
    std::uint8_t gsoType = kGsoNone;
    std::uint16_t headerLength = 0;
    std::uint16_t gsoSize = 0;
    std::uint16_t checksumStart = 0;
    std::uint16_t checksumOffset = 0;
};
static_assert(sizeof(VnetHeader) == 10);
inline constexpr std::size_t kVnetHeaderSize = sizeof(VnetHeader);

// For a translated packet going to the device (`headers` holds at least view.payloadOffset
// bytes; `size` is the whole packet's): the transport checksum field gets the pseudo header's
// sum only, and the header asks the kernel to complete it where it must (local delivery needs
// none). A TCP packet with more than `segmentSize` payload bytes is marked as GSO: the kernel
// cuts it into segments of that size if it has to. An IPv4 UDP packet without checksum keeps
// none.
VnetHeader offloadHeader(std::uint8_t *headers, std::size_t size, const PacketView &view, std::size_t segmentSize);

// For a packet from the device with a partial checksum (kNeedsChecksum): completes it, as the
// kernel would. False when the header's offsets do not fit the packet.
bool completeChecksum(std::uint8_t *packet, std::size_t size, const VnetHeader &header);

// Cuts a whole TCP packet into packets of at most `segmentSize` payload bytes, each with its
// own lengths, sequence number and checksums; FIN and PSH go with the last, CWR with the first.
// Used for large segments the user-space stack cannot take whole (more than 64 KiB).
void segmentTcp(const std::uint8_t *packet, std::size_t size, const PacketView &view, std::size_t segmentSize,
                const std::function<void(std::uint8_t *, std::size_t)> &emit);

} // namespace palvex::tun
