/*
 * Implements the checksum and segmentation work behind the virtio-net header. offloadHeader
 * readies an outgoing packet: it writes only the pseudo-header sum into the transport checksum and
 * fills in where the kernel must finish it, plus GSO fields for a long TCP payload.
 * completeChecksum finishes a partial checksum on an incoming packet. segmentTcp cuts one large
 * TCP packet into separate packets, each with its own lengths, IPv4 identification, sequence
 * number and checksums. All three share add, fold and pseudoHeaderSum, which sum 16-bit words read
 * by read16 in ones' complement arithmetic.
 */
#include "VnetHeader.h"
#include "NetworkOrder.h"

#include <cstring>
#include <sys/socket.h>
#include <vector>

namespace palvex::tun {
namespace {

// Sums whole 16-bit words only, so an odd last byte is left to the caller. For example, with size
// 5 it adds bytes 0–1 and 2–3 and skips byte 4.
std::uint32_t add(std::uint32_t sum, const std::uint8_t *data, std::size_t size)
{
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += read16(data + i);
    return sum;
}

// Adds carries back into the low 16 bits until none remain. For example, 0x1FFFF becomes 0xFFFF +
// 1 = 0x10000, then 0x0000 + 1 = 0x0001.
std::uint16_t fold(std::uint64_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(sum);
}

// Addresses, protocol and transport length, as the transport checksum covers them.
std::uint32_t pseudoHeaderSum(const std::uint8_t *packet, const PacketView &view, std::size_t transportLength)
{
    const bool v4 = view.key.source.family == AF_INET;
    // IPv4 source and destination take 8 bytes from offset 12; IPv6 addresses take 32 bytes from
    // offset 8.
    std::uint32_t sum = v4 ? add(0, packet + 12, 8) : add(0, packet + 8, 32);
    sum += view.key.protocol;
    // The length is added as two 16-bit halves, so a length of 64 KiB or more still counts in
    // full.
    sum += std::uint32_t(transportLength >> 16) + std::uint32_t(transportLength & 0xFFFF);
    return sum;
}

} // namespace

VnetHeader offloadHeader(std::uint8_t *headers, std::size_t size, const PacketView &view, std::size_t segmentSize)
{
    VnetHeader header;
    const bool tcp = view.key.protocol == kTcp;
    // The checksum field lies 16 bytes into a TCP header and 6 bytes into a UDP one; any protocol
    // that is not TCP is treated as UDP here.
    std::uint8_t *checksum = headers + view.transportOffset + (tcp ? 16 : 6);
    if (!tcp && view.key.source.family == AF_INET && read16(checksum) == 0)
        return header;
    // The sum is folded but not inverted: the kernel adds the transport bytes to it and inverts
    // the result itself.
    write16(checksum, fold(pseudoHeaderSum(headers, view, size - view.transportOffset)));
    header.flags = VnetHeader::kNeedsChecksum;
    header.checksumStart = std::uint16_t(view.transportOffset);
    header.checksumOffset = tcp ? 16 : 6;
    header.headerLength = std::uint16_t(view.payloadOffset);
    // GSO is set only when the payload is longer than one segment. For example, 3000 payload bytes
    // with segmentSize 1448 gives gsoSize 1448.
    if (tcp && segmentSize > 0 && size - view.payloadOffset > segmentSize) {
        header.gsoType = view.key.source.family == AF_INET ? VnetHeader::kGsoTcp4 : VnetHeader::kGsoTcp6;
        header.gsoSize = std::uint16_t(segmentSize);
    }
    return header;
}

bool completeChecksum(std::uint8_t *packet, std::size_t size, const VnetHeader &header)
{
    const std::size_t start = header.checksumStart, at = start + header.checksumOffset;
    // checksumStart and the 2-byte field at `at` must both lie inside the packet.
    if (start >= size || at + 2 > size)
        return false;
    std::uint32_t sum = add(0, packet + start, size - start);
    // add skipped the odd last byte; here it is counted as the high byte of a zero-padded word.
    if ((size - start) % 2)
        sum += std::uint32_t(packet[size - 1]) << 8;
    std::uint16_t value = std::uint16_t(~fold(sum));
    // A UDP checksum of 0 means "none"; its equal in ones' complement stands for it.
    if (value == 0 && header.checksumOffset == 6)
        value = 0xFFFF;
    write16(packet + at, value);
    return true;
}

void segmentTcp(const std::uint8_t *packet, std::size_t size, const PacketView &view, std::size_t segmentSize,
                const std::function<void(std::uint8_t *, std::size_t)> &emit)
{
    // Zero segmentSize would never advance the loop, and a non-TCP packet has no sequence number
    // to split.
    if (segmentSize == 0 || view.key.protocol != kTcp || size < view.payloadOffset)
        return;
    const bool v4 = view.key.source.family == AF_INET;
    const std::size_t headerSize = view.payloadOffset, payload = size - headerSize;
    const std::uint8_t *tcp = packet + view.transportOffset;
    const std::uint32_t sequence = std::uint32_t(read16(tcp + 4)) << 16 | read16(tcp + 6);
    const std::uint8_t flags = tcp[13];
    std::vector<std::uint8_t> out(headerSize + std::min(payload, segmentSize));
    std::size_t index = 0;
    // The loop runs once even for an empty payload, so a bare header packet (for example a pure
    // FIN) is still emitted.
    for (std::size_t at = 0; at < payload || (at == 0 && payload == 0); at += segmentSize, ++index) {
        // With a payload of 3000 and segmentSize 1448, the lengths are 1448, 1448 and 104.
        const std::size_t length = std::min(segmentSize, payload - at);
        const bool first = at == 0, last = at + length >= payload;
        const std::size_t total = headerSize + length;
        std::memcpy(out.data(), packet, headerSize);
        std::memcpy(out.data() + headerSize, packet + headerSize + at, length);
        std::uint8_t *ip = out.data();
        std::uint8_t *t = ip + view.transportOffset;
        if (v4) {
            write16(ip + 2, std::uint16_t(total));
            // Each segment gets the original IPv4 identification plus its index, so the segments
            // carry distinct IDs.
            write16(ip + 4, std::uint16_t(read16(packet + 4) + index));
            // The header checksum field is zeroed before the checksum is computed, so its old
            // value does not count.
            write16(ip + 10, 0);
            write16(ip + 10, internetChecksum(ip, view.transportOffset));
        } else {
            // The IPv6 payload length leaves out the 40-byte fixed header.
            write16(ip + 4, std::uint16_t(total - 40));
        }
        const std::uint32_t s = sequence + std::uint32_t(at);
        write16(t + 4, std::uint16_t(s >> 16));
        write16(t + 6, std::uint16_t(s & 0xFFFF));
        // FIN (0x01) and PSH (0x08) are cleared on every segment but the last, and CWR (0x80) on
        // every segment but the first.
        t[13] = std::uint8_t(flags & ~(last ? 0 : 0x09) & ~(first ? 0 : 0x80)); // FIN|PSH, CWR
        write16(t + 16, 0);
        // The transport checksum is seeded with the pseudo-header sum for this segment's own
        // length.
        write16(t + 16, internetChecksum(t, total - view.transportOffset, pseudoHeaderSum(ip, view, total - view.transportOffset)));
        emit(out.data(), total);
        if (payload == 0)
            break;
    }
}

} // namespace palvex::tun
