/*
 * Parses raw IPv4 and IPv6 TCP or UDP packets into a PacketView, which holds the flow key and the
 * header offsets. It then rewrites the addresses, the ports or the TCP SYN options in place,
 * patching each checksum they touch instead of summing the packet again. readPacket must accept
 * the packet first: the rewriting functions rely on its offsets and protocol and do not check the
 * buffer. All updates go through the local helper adjusted; internetChecksum sums a whole buffer.
 */
#include "PacketNat.h"
#include "NetworkOrder.h"

#include <cstring>
#include <sys/socket.h>

namespace palvex::tun {
namespace {

// HC' = ~(~HC + ~m + m') for every 16-bit word that changes.
std::uint16_t adjusted(std::uint16_t checksum, const std::uint8_t *before, const std::uint8_t *after, std::size_t size)
{
    // The complement of the old checksum seeds the sum, and each word then trades its old value's
    // complement for its new value. Every caller passes an even size (8, 12, 32, 36 or a
    // word-aligned span), so no byte is left over.
    std::uint32_t sum = std::uint16_t(~checksum);
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += std::uint16_t(~read16(before + i));
        sum += read16(after + i);
    }
    // Folds the carries back in. For example, 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

} // namespace

// `sum` lets a caller add a partial sum, such as pseudo-header fields, before the data. An odd
// last byte counts as the high byte of a word whose low byte is zero.
std::uint16_t internetChecksum(const std::uint8_t *data, std::size_t size, std::uint32_t sum)
{
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += read16(data + i);
    if (size % 2)
        sum += std::uint32_t(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::optional<PacketView> readPacket(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return std::nullopt;
    PacketView view;
    const int version = data[0] >> 4;
    std::size_t addressSize = 0, sourceAt = 0, destinationAt = 0;
    if (version == 4) {
        // The IHL nibble counts 32-bit words, so a first byte of 0x45 gives 20 bytes.
        const std::size_t headerSize = std::size_t(data[0] & 0x0F) * 4;
        // The total length at offset 2 must cover the header and fit in the buffer.
        if (size < 20 || headerSize < 20 || size < headerSize || read16(data + 2) > size || read16(data + 2) < headerSize)
            return std::nullopt;
        // The mask keeps the more-fragments bit and the 13-bit offset but drops the don't-fragment
        // bit, so every fragment is refused.
        if (read16(data + 6) & 0x3FFF) // more fragments, or a later fragment
            return std::nullopt;
        view.key.protocol = data[9];
        view.key.source.family = view.key.destination.family = AF_INET;
        addressSize = 4, sourceAt = 12, destinationAt = 16;
        view.transportOffset = headerSize;
    } else if (version == 6) {
        // The payload length plus the 40-byte fixed header must fit. The next-header byte becomes
        // the protocol as it is, so an extension header is an unknown protocol and yields nullopt.
        if (size < 40 || std::size_t(read16(data + 4)) + 40 > size)
            return std::nullopt;
        view.key.protocol = data[6];
        view.key.source.family = view.key.destination.family = AF_INET6;
        addressSize = 16, sourceAt = 8, destinationAt = 24;
        view.transportOffset = 40;
    } else {
        return std::nullopt;
    }
    std::memcpy(view.key.source.bytes.data(), data + sourceAt, addressSize);
    std::memcpy(view.key.destination.bytes.data(), data + destinationAt, addressSize);
    const std::uint8_t *transport = data + view.transportOffset;
    const std::size_t left = size - view.transportOffset;
    if (view.key.protocol == kTcp) {
        // The data-offset nibble counts words, so 0x50 gives 20 bytes. It must be at least the
        // fixed header and fit in what is left.
        if (left < 20 || std::size_t(transport[12] >> 4) * 4 < 20 || std::size_t(transport[12] >> 4) * 4 > left)
            return std::nullopt;
        view.payloadOffset = view.transportOffset + std::size_t(transport[12] >> 4) * 4;
        // 0x02 is the SYN flag and 0x10 is the ACK flag.
        view.tcpSyn = (transport[13] & 0x02) && !(transport[13] & 0x10);
    } else if (view.key.protocol == kUdp) {
        if (left < 8)
            return std::nullopt;
        view.payloadOffset = view.transportOffset + 8;
    } else {
        return std::nullopt;
    }
    view.key.sourcePort = read16(transport);
    view.key.destinationPort = read16(transport + 2);
    return view;
}

void rewritePacket(std::uint8_t *data, std::size_t size, const PacketView &view, const FlowKey &to)
{
    (void)size;
    const bool v4 = view.key.source.family == AF_INET;
    const std::size_t addressSize = v4 ? 4 : 16;
    const std::size_t sourceAt = v4 ? 12 : 8, destinationAt = v4 ? 16 : 24;
    std::uint8_t *transport = data + view.transportOffset;
    std::uint8_t *checksum = transport + (view.key.protocol == kTcp ? 16 : 6);
    // A zero UDP checksum under IPv4 means none was sent, and it is left at zero.
    const bool udpWithout = view.key.protocol == kUdp && v4 && read16(checksum) == 0; // IPv4 UDP may carry none

    // 36 bytes hold two IPv6 addresses and both ports.
    std::uint8_t before[36], after[36];
    std::memcpy(before, data + sourceAt, addressSize);
    std::memcpy(before + addressSize, data + destinationAt, addressSize);
    std::memcpy(after, to.source.bytes.data(), addressSize);
    std::memcpy(after + addressSize, to.destination.bytes.data(), addressSize);
    std::memcpy(before + 2 * addressSize, transport, 4);
    write16(after + 2 * addressSize, to.sourcePort);
    write16(after + 2 * addressSize + 2, to.destinationPort);
    const std::size_t changed = 2 * addressSize + 4;

    // The IPv4 header checksum covers only the addresses, not the ports.
    if (v4)
        write16(data + 10, adjusted(read16(data + 10), before, after, 2 * addressSize));
    if (!udpWithout) {
        // The transport checksum covers the pseudo header's addresses and the ports, so all
        // changed bytes enter it.
        std::uint16_t sum = adjusted(read16(checksum), before, after, changed);
        // A UDP result of 0 would read as "no checksum", so 0xFFFF stands for it; both are zero in
        // ones' complement.
        if (sum == 0 && view.key.protocol == kUdp)
            sum = 0xFFFF;
        write16(checksum, sum);
    }
    std::memcpy(data + sourceAt, after, addressSize);
    std::memcpy(data + destinationAt, after + addressSize, addressSize);
    std::memcpy(transport, after + 2 * addressSize, 4);
}

namespace {

// Where option `kind` of `length` bytes starts in the header of a TCP SYN (or SYN-ACK); 0 when
// the packet carries none.
std::size_t synOption(const std::uint8_t *transport, const PacketView &view, std::uint8_t kind, std::uint8_t length)
{
    if (view.key.protocol != kTcp || !(transport[13] & 0x02))
        return 0; // only a SYN carries these options
    // Options lie from byte 20 up to the header length.
    const std::size_t end = view.payloadOffset - view.transportOffset;
    for (std::size_t at = 20; at < end;) {
        const std::uint8_t k = transport[at];
        if (k == 0) // end of the options
            break;
        if (k == 1) { // padding
            ++at;
            continue;
        }
        // A length below 2, or one that runs past the header, ends the scan as though the option
        // were absent.
        if (at + 1 >= end || transport[at + 1] < 2 || at + transport[at + 1] > end)
            break;
        // Both kind and length must match. The scan starts at 20, so 0 is free to mean "none".
        if (k == kind && transport[at + 1] == length)
            return at;
        at += transport[at + 1];
    }
    return 0;
}

// Writes `size` bytes at `at` of the TCP header, adjusting its checksum.
void replaceInHeader(std::uint8_t *transport, std::size_t at, const std::uint8_t *bytes, std::size_t size)
{
    // The checksum sums 16-bit words from the header's (even) start.
    const std::size_t first = at & ~std::size_t(1), last = (at + size + 1) & ~std::size_t(1);
    // One or two bytes at any offset span at most four aligned bytes. For example, at=23 with
    // size=1 gives first=22 and last=24.
    std::uint8_t before[8], after[8];
    std::memcpy(before, transport + first, last - first);
    std::memcpy(transport + at, bytes, size);
    std::memcpy(after, transport + first, last - first);
    // The TCP checksum sits at offset 16 of its header.
    write16(transport + 16, adjusted(read16(transport + 16), before, after, last - first));
}

} // namespace

bool setWindowScale(std::uint8_t *data, const PacketView &view, std::uint8_t shift)
{
    std::uint8_t *transport = data + view.transportOffset;
    const std::size_t at = synOption(transport, view, 3, 3);
    if (at == 0)
        return false;
    // The option's bytes are kind, length and value, so the shift is at +2.
    replaceInHeader(transport, at + 2, &shift, 1);
    return true;
}

bool setMaximumSegment(std::uint8_t *data, const PacketView &view, std::uint16_t size)
{
    std::uint8_t *transport = data + view.transportOffset;
    const std::size_t at = synOption(transport, view, 2, 4);
    if (at == 0)
        return false;
    // The size goes into the option big-endian, in network order.
    const std::uint8_t bytes[2] = {std::uint8_t(size >> 8), std::uint8_t(size & 0xFF)};
    replaceInHeader(transport, at + 2, bytes, 2);
    return true;
}

} // namespace palvex::tun
