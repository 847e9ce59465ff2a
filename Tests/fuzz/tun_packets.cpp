// What enhanced mode reads from the device: raw IPv4/IPv6 packets, rewritten in place towards the
// stack and back, and the DNS queries among them, answered with fake addresses.
//
// Properties: a packet that reads lies inside its bytes; rewritten to another flow it reads back
// as that flow, with the same offsets; checksums that were valid stay valid. A DNS query gets an
// answer only when it reads, and the answer carries its id and question, one address record at
// most, fits a plain UDP reply and names an address of the pool that leads back to the name.
#include "FuzzCheck.h"

#include "tun/DnsAnswer.h"
#include "tun/FakeIpPool.h"
#include "tun/NetworkOrder.h"
#include "tun/PacketNat.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <sys/socket.h>

namespace tun = palvex::tun;

namespace {

// Where the packet's IP datagram ends (the bytes behind it are link padding).
std::size_t ipEnd(const std::uint8_t *p, const tun::PacketView &view)
{
    return view.key.source.family == AF_INET ? tun::read16(p + 2) : 40 + std::size_t(tun::read16(p + 4));
}

bool headerChecksumValid(const std::uint8_t *p, const tun::PacketView &view)
{
    return view.key.source.family != AF_INET || tun::internetChecksum(p, view.transportOffset) == 0;
}

// The TCP or UDP checksum over the pseudo-header and the segment; IPv4 UDP without one counts as valid.
bool transportChecksumValid(const std::uint8_t *p, std::size_t end, const tun::PacketView &view)
{
    const bool v4 = view.key.source.family == AF_INET;
    const std::uint8_t *transport = p + view.transportOffset;
    if (view.key.protocol == tun::kUdp && v4 && tun::read16(transport + 6) == 0)
        return true;
    const std::size_t length = end - view.transportOffset;
    std::vector<std::uint8_t> pseudo;
    const std::size_t addressSize = v4 ? 4 : 16;
    pseudo.insert(pseudo.end(), view.key.source.bytes.begin(), view.key.source.bytes.begin() + long(addressSize));
    pseudo.insert(pseudo.end(), view.key.destination.bytes.begin(), view.key.destination.bytes.begin() + long(addressSize));
    if (v4) {
        pseudo.insert(pseudo.end(), {0, view.key.protocol, std::uint8_t(length >> 8), std::uint8_t(length)});
    } else {
        pseudo.insert(pseudo.end(), {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8),
                                     std::uint8_t(length), 0, 0, 0, view.key.protocol});
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < pseudo.size(); i += 2)
        sum += tun::read16(pseudo.data() + i);
    return tun::internetChecksum(transport, length, sum) == 0;
}

// Another flow of the same family and protocol, made from the packet's own fields.
tun::FlowKey otherFlow(const tun::FlowKey &key)
{
    tun::FlowKey to = key;
    to.source = key.destination;
    to.destination = key.source;
    to.source.bytes[0] ^= 0x5A;
    to.destination.bytes[3] += 1;
    to.sourcePort = std::uint16_t(key.destinationPort + 1);
    to.destinationPort = std::uint16_t(key.sourcePort ^ 0x8001);
    return to;
}

void checkPacket(std::vector<std::uint8_t> packet)
{
    const auto view = tun::readPacket(packet.data(), packet.size());
    if (!view)
        return;
    FUZZ_CHECK(view->transportOffset < view->payloadOffset);
    FUZZ_CHECK(view->payloadOffset <= packet.size());
    FUZZ_CHECK(view->payloadOffset <= 128); // the stack's output rewrites a copy of the headers in 128 bytes
    const std::size_t end = ipEnd(packet.data(), *view);
    const bool wholeSegment = view->payloadOffset <= end && end <= packet.size();
    const bool headerValid = headerChecksumValid(packet.data(), *view);
    const bool transportValid = wholeSegment && transportChecksumValid(packet.data(), end, *view);

    const tun::FlowKey to = otherFlow(view->key);
    tun::rewritePacket(packet.data(), packet.size(), *view, to);
    const auto again = tun::readPacket(packet.data(), packet.size());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->key == to);
    FUZZ_CHECK(again->transportOffset == view->transportOffset);
    FUZZ_CHECK(again->payloadOffset == view->payloadOffset);
    FUZZ_CHECK(again->tcpSyn == view->tcpSyn);
    if (headerValid)
        FUZZ_CHECK(headerChecksumValid(packet.data(), *again));
    if (transportValid)
        FUZZ_CHECK(transportChecksumValid(packet.data(), end, *again));
}

void checkDns(const std::uint8_t *data, std::size_t size, tun::FakeIpPool &pool)
{
    const auto question = tun::readDnsQuery(data, size);
    const auto answer = tun::answerDnsQuery(data, size, pool);
    FUZZ_CHECK(answer.has_value() == question.has_value());
    if (!answer)
        return;
    const auto *a = reinterpret_cast<const std::uint8_t *>(answer->data());
    FUZZ_CHECK(answer->size() >= 12 && answer->size() <= 512);
    FUZZ_CHECK(a[0] == data[0] && a[1] == data[1]);
    FUZZ_CHECK((a[2] & 0x80) && (a[3] & 0x0F) == 0); // a response, NOERROR
    FUZZ_CHECK(tun::read16(a + 4) == 1);
    const std::uint16_t records = tun::read16(a + 6);
    FUZZ_CHECK(records <= 1);
    // The question as asked, then the record.
    std::size_t at = 12;
    while (at < size && data[at] != 0)
        at += std::size_t(data[at]) + 1;
    at += 5;
    FUZZ_CHECK(at <= size && answer->size() >= at);
    FUZZ_CHECK(std::memcmp(a + 12, data + 12, at - 12) == 0);
    const auto again = tun::readDnsQuery(data, at); // the question alone still reads the same
    FUZZ_CHECK(again && again->name == question->name && again->type == question->type);
    if (records == 1) {
        FUZZ_CHECK(question->type == 1);
        FUZZ_CHECK(answer->size() == at + 16);
        const std::uint8_t *address = a + at + 12;
        FUZZ_CHECK(pool.inRange(address));
        FUZZ_CHECK(pool.nameOf(address) == question->name);
    } else {
        FUZZ_CHECK(answer->size() == at);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static tun::FakeIpPool pool(*tun::Prefix::parse("198.18.0.0/15"));
    checkPacket(std::vector<std::uint8_t>(data, data + size));
    checkDns(data, size, pool);
    // A DNS query inside a UDP packet, as the device delivers it.
    if (const auto view = tun::readPacket(data, size); view && view->key.protocol == tun::kUdp)
        checkDns(data + view->payloadOffset, size - view->payloadOffset, pool);
    return 0;
}
