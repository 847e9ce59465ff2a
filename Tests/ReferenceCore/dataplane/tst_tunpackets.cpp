// Enhanced mode's pure parts: address translation of raw packets (checksums stay valid), the
// device's offload header (partial checksums, large segments), the device's DNS answers, the fake-IP pool and the settings read from the profile.
#include "tun/CaptureSettings.h"
#include "tun/Checksum.h"
#include "tun/DnsAnswer.h"
#include "tun/FakeIpPool.h"
#include "tun/PacketNat.h"
#include "tun/VnetHeader.h"

#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>

using namespace palvex::tun;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes v at offset `at` in network byte order, high byte first. There is no bounds check, so `at
// + 1` must lie inside b.
void put16(Bytes &b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

// Reads a 16-bit value in network byte order, the inverse of put16. For example, bytes 0x23 0x00
// read as 8960.
std::uint16_t get16(const Bytes &b, std::size_t at)
{
    return std::uint16_t(b[at] << 8 | b[at + 1]);
}

Address address(const char *text)
{
    Address a;
    // The family is picked by whether the text contains a colon. Only the first 4 of the 16 bytes
    // are filled for IPv4, so callers must pass literal addresses of the intended family.
    a.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
    ::inet_pton(a.family, text, a.bytes.data());
    return a;
}

// The transport checksum over the pseudo header, as a receiver checks it: 0 when valid.
std::uint16_t transportCheck(const Bytes &p, bool v6, std::size_t transport)
{
    // The transport segment runs from `transport` to the end of the vector, because the fixtures
    // never carry trailing bytes after the segment.
    const std::size_t length = p.size() - transport;
    std::uint32_t sum = 0;
    // Adds the bytes as big-endian 16-bit words. An odd final byte would be skipped, but it only
    // ever sees the 8 or 32 address bytes.
    auto add = [&sum](const std::uint8_t *d, std::size_t n) {
        for (std::size_t i = 0; i + 1 < n; i += 2)
            sum += std::uint32_t(d[i] << 8 | d[i + 1]);
    };
    if (v6) {
        // The IPv6 pseudo header covers both addresses (bytes 8 to 40), the 32-bit upper-layer
        // length split into halves, and the next-header byte. For TCP with 512 payload bytes, that
        // adds 0 + 532 + 6.
        add(p.data() + 8, 32);
        sum += std::uint32_t(length >> 16) + std::uint32_t(length & 0xFFFF) + p[6];
    } else {
        // The IPv4 pseudo header covers both addresses (bytes 12 to 20), the segment length and
        // the protocol byte at 9.
        add(p.data() + 12, 8);
        sum += std::uint32_t(length) + p[9];
    }
    // Sums the segment on top of the pseudo-header sum. When the checksum field holds a correct
    // value the result is 0; when the field is still zero, the result is the value to store there,
    // which is how makePacket and resealed use it.
    return internetChecksum(p.data() + transport, length, sum);
}

// A whole TCP or UDP packet with correct checksums.
Bytes makePacket(std::uint8_t protocol, const char *source, std::uint16_t sourcePort, const char *destination,
                 std::uint16_t destinationPort, std::size_t payload, std::uint8_t tcpFlags = 0x02)
{
    // The source address decides the family, so the destination must be of the same family.
    const bool v6 = std::strchr(source, ':');
    // The TCP header is 20 bytes with no options and the UDP header is 8. The whole vector starts
    // zeroed, so every header field not set below stays 0.
    const std::size_t ip = v6 ? 40 : 20, header = protocol == kTcp ? 20 : 8;
    Bytes p(ip + header + payload, 0);
    // Payload bytes follow the pattern i*13+1, truncated to a byte, so they vary and a moved or
    // altered byte shows up in comparisons.
    for (std::size_t i = 0; i < payload; ++i)
        p[ip + header + i] = std::uint8_t(i * 13 + 1);
    const auto s = address(source), d = address(destination);
    if (v6) {
        // 0x60 is version 6. The payload length excludes the 40-byte fixed header, and the hop
        // limit is 64.
        p[0] = 0x60;
        put16(p, 4, std::uint16_t(header + payload));
        p[6] = protocol;
        p[7] = 64;
        std::memcpy(p.data() + 8, s.bytes.data(), 16);
        std::memcpy(p.data() + 24, d.bytes.data(), 16);
    } else {
        // 0x45 is version 4 with a 5-word (20-byte) header. The header checksum is computed while
        // its field at bytes 10 to 11 is still zero.
        p[0] = 0x45;
        put16(p, 2, std::uint16_t(p.size()));
        p[8] = 64;
        p[9] = protocol;
        std::memcpy(p.data() + 12, s.bytes.data(), 4);
        std::memcpy(p.data() + 16, d.bytes.data(), 4);
        put16(p, 10, internetChecksum(p.data(), 20));
    }
    // Both protocols place the source port and destination port in their first four bytes.
    put16(p, ip, sourcePort);
    put16(p, ip + 2, destinationPort);
    if (protocol == kTcp) {
        // 0x50 is a data offset of 5 words with no options. The flags default to SYN (0x02), and
        // the window is 65535.
        p[ip + 12] = 0x50;
        p[ip + 13] = tcpFlags;
        put16(p, ip + 14, 65535);
    } else {
        // The UDP length field covers the 8-byte header plus the payload.
        put16(p, ip + 4, std::uint16_t(header + payload));
    }
    // The checksum field sits at byte 16 of a TCP header and byte 6 of a UDP header. It is still
    // zero here, so transportCheck yields the value to store.
    const std::size_t at = ip + (protocol == kTcp ? 16 : 6);
    put16(p, at, transportCheck(p, v6, ip));
    return p;
}

// The sum of the pseudo header (addresses, protocol, transport length), folded, not inverted:
// what a partial checksum field holds.
std::uint16_t pseudoSum(const Bytes &p, bool v6, std::size_t transport)
{
    // Sums the same pseudo header as transportCheck, walking 8 address bytes for IPv4 or 32 for
    // IPv6. It then folds the carries back in without inverting the result, for example 0x1FFFE to
    // 0xFFFF.
    const std::size_t length = p.size() - transport;
    std::uint32_t sum = 0;
    for (std::size_t i = v6 ? 8 : 12; i < (v6 ? 40u : 20u); i += 2)
        sum += get16(p, i);
    sum += std::uint32_t(length >> 16) + std::uint32_t(length & 0xFFFF) + (v6 ? p[6] : p[9]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(sum);
}

// Writes the TCP sequence number as two 16-bit halves. The checksum is left stale, so callers must
// pass the packet through resealed afterwards.
void putSequence(Bytes &p, std::size_t transport, std::uint32_t sequence)
{
    put16(p, transport + 4, std::uint16_t(sequence >> 16));
    put16(p, transport + 6, std::uint16_t(sequence));
}

// Reads the big-endian sequence number at bytes 4 to 7 of the TCP header. It takes a raw pointer
// so it works directly on a segment's bytes.
std::uint32_t sequenceOf(const std::uint8_t *p, std::size_t transport)
{
    return std::uint32_t(p[transport + 4]) << 24 | std::uint32_t(p[transport + 5]) << 16 | std::uint32_t(p[transport + 6]) << 8
           | p[transport + 7];
}

// A packet with valid checksums after the given TCP header change.
Bytes resealed(Bytes p, bool v6, std::size_t transport)
{
    // The old TCP checksum is cleared first so it does not enter the new sum. This works for TCP
    // only, since it writes at offset 16.
    put16(p, transport + 16, 0);
    put16(p, transport + 16, transportCheck(p, v6, transport));
    return p;
}

// The packet with TCP options after its 20-byte TCP header, lengths and checksums made whole.
Bytes withOptions(Bytes p, bool v6, const Bytes &options)
{
    // Inserts the options right after the fixed 20-byte TCP header. Every data row passes a
    // multiple of 4 bytes, so the data offset is exact: 8 option bytes give (20+8)/4 = 7, stored
    // as 0x70.
    const std::size_t transport = v6 ? 40 : 20;
    p.insert(p.begin() + std::ptrdiff_t(transport + 20), options.begin(), options.end());
    p[transport + 12] = std::uint8_t((20 + options.size()) / 4 << 4);
    // The IP length fields grow with the options. The IPv4 header checksum is zeroed before it is
    // recomputed over the new total length.
    if (v6) {
        put16(p, 4, std::uint16_t(p.size() - 40));
    } else {
        put16(p, 2, std::uint16_t(p.size()));
        put16(p, 10, 0);
        put16(p, 10, internetChecksum(p.data(), 20));
    }
    return resealed(std::move(p), v6, transport);
}

// Wraps the bytes so QCOMPARE can compare them as a QByteArray.
QByteArray qbytes(const Bytes &b)
{
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// Builds a one-question DNS query. It writes the id, flags 0x0100 (recursion desired), one
// question and zero other counts. Each dot-separated part becomes a length-prefixed label,
// followed by the root byte, the type and class 1 (IN). For example, "a.test" becomes 1 'a' 4 't'
// 'e' 's' 't' 0.
QByteArray query(const QByteArray &name, std::uint16_t type, std::uint16_t id = 0x1234)
{
    QByteArray q;
    q.append(char(id >> 8)).append(char(id & 0xFF));
    q.append("\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    for (const QByteArray &label : name.split('.')) {
        q.append(char(label.size()));
        q.append(label);
    }
    q.append('\0');
    q.append(char(type >> 8)).append(char(type & 0xFF));
    q.append("\x00\x01", 2);
    return q;
}

// Feeds the raw query to answerDnsQuery, which may assign addresses from the pool. An empty
// optional means no reply is sent.
std::optional<std::string> answer(const QByteArray &q, FakeIpPool &pool)
{
    return answerDnsQuery(reinterpret_cast<const std::uint8_t *>(q.constData()), std::size_t(q.size()), pool);
}

} // namespace

// A Qt test class in which each private slot is one test. A slot ending in _data supplies the rows
// that the slot of the same name reads with QFETCH, and runs once per row.
class TunPackets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void translationKeepsChecksumsValid_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QByteArray>("newFrom");
        QTest::addColumn<QByteArray>("newTo");
        QTest::addColumn<int>("payload");
        // Each row pairs the original addresses with new ones. Payloads of 0 and of the odd 1001
        // bytes check that the checksum update does not depend on the segment's length or padding.
        QTest::newRow("IPv4 TCP SYN") << int(kTcp) << QByteArray("198.18.0.1") << QByteArray("93.184.216.34") << QByteArray("172.31.255.2")
                                      << QByteArray("172.31.255.1") << 0;
        QTest::newRow("IPv4 TCP data, odd length") << int(kTcp) << QByteArray("10.0.0.7") << QByteArray("198.18.3.9")
                                                   << QByteArray("172.31.255.2") << QByteArray("172.31.255.1") << 1001;
        QTest::newRow("IPv4 UDP") << int(kUdp) << QByteArray("198.18.0.1") << QByteArray("10.200.0.2") << QByteArray("172.31.255.2")
                                  << QByteArray("172.31.255.1") << 1200;
        QTest::newRow("IPv6 TCP") << int(kTcp) << QByteArray("fdfe:dcba:9876::1") << QByteArray("2001:db8::80")
                                  << QByteArray("fd00:7076::2") << QByteArray("fd00:7076::1") << 512;
        QTest::newRow("IPv6 UDP") << int(kUdp) << QByteArray("fdfe:dcba:9876::1") << QByteArray("2001:4860:4860::8888")
                                  << QByteArray("fd00:7076::2") << QByteArray("fd00:7076::1") << 33;
    }
    void translationKeepsChecksumsValid()
    {
        QFETCH(int, protocol);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QByteArray, newFrom);
        QFETCH(QByteArray, newTo);
        QFETCH(int, payload);
        // Every row uses ports 40001 to 443, which are later rewritten to 1024 to 7076.
        Bytes p = makePacket(std::uint8_t(protocol), from.constData(), 40001, to.constData(), 443, std::size_t(payload));
        const bool v6 = from.contains(':');
        const std::size_t ip = v6 ? 40 : 20;
        QCOMPARE(transportCheck(p, v6, ip), 0); // the fixture itself is sound

        // readPacket parses the packet into a view holding the flow key, the payload offset and
        // the SYN mark. The SYN mark is true here only for TCP, since the default flags are a bare
        // SYN.
        const auto view = readPacket(p.data(), p.size());
        QVERIFY(view);
        QCOMPARE(int(view->key.protocol), protocol);
        QCOMPARE(view->key.source, address(from.constData()));
        QCOMPARE(view->key.destination, address(to.constData()));
        QCOMPARE(view->key.sourcePort, 40001);
        QCOMPARE(view->key.destinationPort, 443);
        QCOMPARE(view->tcpSyn, protocol == kTcp);

        FlowKey rewritten;
        rewritten.protocol = std::uint8_t(protocol);
        rewritten.source = address(newFrom.constData());
        rewritten.destination = address(newTo.constData());
        rewritten.sourcePort = 1024;
        rewritten.destinationPort = 7076;
        // The payload is copied before the in-place rewrite to prove that only headers change.
        const Bytes payloadBefore(p.begin() + std::ptrdiff_t(view->payloadOffset), p.end());
        // Rewrites addresses and ports in place from the view's positions. The IPv4 header
        // checksum is checked separately below because IPv6 has none.
        rewritePacket(p.data(), p.size(), *view, rewritten);

        const auto after = readPacket(p.data(), p.size());
        QVERIFY(after);
        QCOMPARE(after->key, rewritten);
        if (!v6)
            QCOMPARE(internetChecksum(p.data(), 20), 0);
        QCOMPARE(transportCheck(p, v6, ip), 0);
        QCOMPARE(Bytes(p.begin() + std::ptrdiff_t(after->payloadOffset), p.end()), payloadBefore);

        // And back again, as replies go.
        rewritePacket(p.data(), p.size(), *after, view->key);
        QCOMPARE(p, makePacket(std::uint8_t(protocol), from.constData(), 40001, to.constData(), 443, std::size_t(payload)));
    }

    // The stack's SYN-ACK announces a larger window scale than the one lwIP was built with, and
    // the device's segment size instead of lwIP's 1460 bytes: only those values change, wherever
    // the options stand, and the checksum stays valid.
    void optionsOfASyn_data()
    {
        // Each row builds a TCP packet from `source` with these flags and options.
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QByteArray>("options");
        // shiftAt and sizeAt are byte indexes within the options, so they do not depend on the IP
        // version.
        QTest::addColumn<int>("shiftAt"); // -1: the packet carries no scale to set
        QTest::addColumn<int>("sizeAt");  // the size's first byte; -1: the packet carries none to set
        // MSS, then NOP and the scale, as lwIP sends them.
        QTest::newRow("lwIP's SYN-ACK") << QByteArray("172.31.255.1") << 0x12 << QByteArray("\x02\x04\x05\xb4\x01\x03\x03\x01", 8) << 7 << 2;
        // MSS, SACK permitted, timestamps, NOP, scale: the shift at an odd offset.
        QTest::newRow("Linux's SYN, IPv6")
            << QByteArray("fd00:7076::1") << 0x02
            << QByteArray("\x02\x04\x22\x84\x04\x02\x08\x0a\x00\x00\x00\x01\x00\x00\x00\x00\x01\x03\x03\x07", 20) << 19 << 2;
        // NOP, MSS: the size at an odd offset, across two of the checksum's words.
        QTest::newRow("size after padding") << QByteArray("172.31.255.1") << 0x12 << QByteArray("\x01\x02\x04\x05\xb4\x00\x00\x00", 8) << -1 << 3;
        // With only the segment size present, just the size changes. Both setters return whether
        // they changed anything.
        QTest::newRow("no scale") << QByteArray("172.31.255.1") << 0x12 << QByteArray("\x02\x04\x05\xb4", 4) << -1 << 2;
        // Flags 0x10 are ACK without SYN, so neither value is touched although the same options as
        // lwIP's SYN-ACK are present.
        QTest::newRow("not a SYN") << QByteArray("172.31.255.1") << 0x10 << QByteArray("\x02\x04\x05\xb4\x01\x03\x03\x01", 8) << -1 << -1;
        // Three NOPs and then a kind byte with no length after it: the option walk must stop
        // without writing.
        QTest::newRow("option cut short") << QByteArray("172.31.255.1") << 0x12 << QByteArray("\x01\x01\x01\x03", 4) << -1 << -1;
        // A segment-size option whose length byte is not 4 is left alone.
        QTest::newRow("size of the wrong length") << QByteArray("172.31.255.1") << 0x12 << QByteArray("\x02\x03\x05\x01", 4) << -1 << -1;
    }
    // The packet travels from the given source to the other tunnel address, with ports 7076 to
    // 1024 and no payload.
    void optionsOfASyn()
    {
        QFETCH(QByteArray, source);
        QFETCH(int, flags);
        QFETCH(QByteArray, options);
        QFETCH(int, shiftAt);
        QFETCH(int, sizeAt);
        const bool v6 = source.contains(':');
        const char *destination = v6 ? "fd00:7076::2" : "172.31.255.2";
        // The fixture's own checksum is verified before any change, so a later failure points at
        // the setters.
        const Bytes packet = withOptions(makePacket(kTcp, source.constData(), 7076, destination, 1024, 0, std::uint8_t(flags)), v6,
                                         Bytes(options.begin(), options.end()));
        const std::size_t transport = v6 ? 40 : 20;
        QCOMPARE(transportCheck(packet, v6, transport), 0);
        const auto view = readPacket(packet.data(), packet.size());
        QVERIFY(view);
        Bytes p = packet;
        // The checksum is checked after each setter separately, because each one must update it on
        // its own.
        QCOMPARE(setWindowScale(p.data(), *view, 6), shiftAt >= 0);
        QCOMPARE(transportCheck(p, v6, transport), 0);
        // 8960 is 0x2300, which is why the expected size bytes below are 0x23 and 0x00.
        QCOMPARE(setMaximumSegment(p.data(), *view, 8960), sizeAt >= 0);
        QCOMPARE(transportCheck(p, v6, transport), 0);
        Bytes expected = packet;
        if (shiftAt >= 0)
            expected[transport + 20 + std::size_t(shiftAt)] = 6;
        if (sizeAt >= 0) {
            expected[transport + 20 + std::size_t(sizeAt)] = 0x23;
            expected[transport + 20 + std::size_t(sizeAt) + 1] = 0x00;
        }
        // The new checksum is copied into the expectation, so the comparison proves that no other
        // byte moved.
        put16(expected, transport + 16, get16(p, transport + 16)); // all else as it was
        QCOMPARE(p, expected);
    }

    // IPv4 UDP may carry no checksum: it must stay "none", not become a wrong one.
    void udpWithoutChecksumStaysWithout()
    {
        // In IPv4 UDP the checksum field is at 20 + 6 = 26, and 0 there means no checksum.
        Bytes p = makePacket(kUdp, "10.0.0.1", 5353, "10.0.0.2", 53, 20);
        put16(p, 26, 0);
        const auto view = readPacket(p.data(), p.size());
        QVERIFY(view);
        FlowKey to = view->key;
        to.destination = address("172.31.255.1");
        rewritePacket(p.data(), p.size(), *view, to);
        // The field stays 0 after the destination change, while the IPv4 header checksum is still
        // updated.
        QCOMPARE(get16(p, 26), 0);
        QCOMPARE(internetChecksum(p.data(), 20), 0);
    }

    // Packets for the device carry the pseudo header's sum in the checksum field, which the
    // kernel completes over the rest when it must: completed, it is the packet's true checksum.
    // TCP payloads larger than one wire segment are marked for the kernel to cut.
    void offloadLeavesAPartialChecksum_data()
    {
        // Rows cover one segment exactly at the 8960 size, payloads needing several segments, an
        // empty TCP payload, and UDP. UDP is never marked for cutting, even at 20001 bytes.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<int>("payload");
        QTest::addColumn<int>("gsoType");
        const QByteArray v4a("10.200.0.2"), v4b("198.18.0.1"), v6a("2001:db8::80"), v6b("fdfe:dcba:9876::1");
        QTest::newRow("IPv4 TCP, one segment") << int(kTcp) << v4a << v4b << 8960 << int(VnetHeader::kGsoNone);
        QTest::newRow("IPv4 TCP, odd, several segments") << int(kTcp) << v4a << v4b << 62721 << int(VnetHeader::kGsoTcp4);
        QTest::newRow("IPv6 TCP, several segments") << int(kTcp) << v6a << v6b << 30000 << int(VnetHeader::kGsoTcp6);
        QTest::newRow("IPv6 TCP, empty") << int(kTcp) << v6a << v6b << 0 << int(VnetHeader::kGsoNone);
        QTest::newRow("IPv4 UDP, larger than a segment") << int(kUdp) << v4a << v4b << 20001 << int(VnetHeader::kGsoNone);
        QTest::newRow("IPv6 UDP") << int(kUdp) << v6a << v6b << 33 << int(VnetHeader::kGsoNone);
    }
    void offloadLeavesAPartialChecksum()
    {
        QFETCH(int, protocol);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, payload);
        QFETCH(int, gsoType);
        const bool v6 = from.contains(':');
        const std::size_t ip = v6 ? 40 : 20, at = ip + (protocol == kTcp ? 16 : 6);
        // The packets carry flags 0x18 (PSH and ACK) from port 80 to 40001, as a reply would.
        const Bytes whole = makePacket(std::uint8_t(protocol), from.constData(), 80, to.constData(), 40001, std::size_t(payload), 0x18);
        Bytes p = whole;
        const auto view = readPacket(p.data(), p.size());
        QVERIFY(view);

        // offloadHeader writes the partial sum into the packet's checksum field and returns the
        // header that describes it, with 8960 as the segment size.
        const VnetHeader header = offloadHeader(p.data(), p.size(), *view, 8960);
        QCOMPARE(int(header.flags), int(VnetHeader::kNeedsChecksum));
        QCOMPARE(std::size_t(header.checksumStart), ip);
        // The start plus the offset point at the checksum field itself, for example 20 + 16 = 36
        // for IPv4 TCP.
        QCOMPARE(std::size_t(header.checksumStart + header.checksumOffset), at);
        // headerLength covers the IP and transport headers, meaning every byte before the payload.
        QCOMPARE(std::size_t(header.headerLength), view->payloadOffset);
        QCOMPARE(int(header.gsoType), gsoType);
        QCOMPARE(int(header.gsoSize), gsoType == VnetHeader::kGsoNone ? 0 : 8960);
        // The field holds the folded pseudo-header sum, not inverted, as a partial checksum does.
        QCOMPARE(get16(p, at), pseudoSum(p, v6, ip));
        // Only the checksum field changed; completing it gives the original back.
        Bytes zeroed = p;
        put16(zeroed, at, 0);
        // Summing the transport bytes with the field zeroed, starting from the partial value,
        // reproduces what the kernel would compute: the packet's true checksum.
        QCOMPARE(internetChecksum(zeroed.data() + ip, zeroed.size() - ip, get16(p, at)), get16(whole, at));
        // completeChecksum does that completion in place and must restore the original packet
        // exactly.
        QVERIFY(completeChecksum(p.data(), p.size(), header));
        QCOMPARE(p, whole);
    }

    // IPv4 UDP without checksum: nothing for the kernel to complete.
    void offloadKeepsUdpWithoutChecksum()
    {
        Bytes p = makePacket(kUdp, "10.0.0.1", 53, "10.0.0.2", 5353, 20);
        put16(p, 26, 0);
        const auto view = readPacket(p.data(), p.size());
        QVERIFY(view);
        // A zero IPv4 UDP checksum gives flags 0, so the kernel has nothing to complete and the
        // field is not overwritten with a partial sum.
        const VnetHeader header = offloadHeader(p.data(), p.size(), *view, 1460);
        QCOMPARE(int(header.flags), 0);
        QCOMPARE(get16(p, 26), 0);
    }

    // Packets from the device may arrive with a partial checksum (local traffic): the stack
    // checks every checksum, so it is completed first. Offsets outside the packet are refused.
    void partialChecksumFromTheDevice_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<int>("payload");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("valid");
        // A valid start is the transport header's offset, and a valid offset is the checksum
        // field's position within that header.
        QTest::newRow("IPv4 TCP") << int(kTcp) << QByteArray("198.18.0.1") << 1001 << 20 << 16 << true;
        QTest::newRow("IPv6 TCP, large") << int(kTcp) << QByteArray("fdfe:dcba:9876::1") << 65000 << 40 << 16 << true;
        QTest::newRow("IPv4 UDP") << int(kUdp) << QByteArray("198.18.0.1") << 7 << 20 << 6 << true;
        QTest::newRow("IPv6 UDP") << int(kUdp) << QByteArray("fdfe:dcba:9876::1") << 1200 << 40 << 6 << true;
        // With no payload, the IPv4 TCP packet is 40 bytes, so a start of 40 lies at its end.
        QTest::newRow("start beyond the packet") << int(kTcp) << QByteArray("198.18.0.1") << 0 << 40 << 16 << false;
        // The IPv4 UDP packet is 28 bytes, so the field at 20 + 8 would need bytes 28 and 29.
        QTest::newRow("field beyond the packet") << int(kUdp) << QByteArray("198.18.0.1") << 0 << 20 << 8 << false;
    }
    void partialChecksumFromTheDevice()
    {
        QFETCH(int, protocol);
        QFETCH(QByteArray, from);
        QFETCH(int, payload);
        QFETCH(int, start);
        QFETCH(int, offset);
        QFETCH(bool, valid);
        const bool v6 = from.contains(':');
        const std::size_t ip = v6 ? 40 : 20;
        // The packets are ACK-only (0x10) with no SYN, like established local traffic.
        const Bytes whole = makePacket(std::uint8_t(protocol), from.constData(), 40001, v6 ? "2001:db8::80" : "10.200.0.2", 80,
                                       std::size_t(payload), 0x10);
        Bytes p = whole;
        VnetHeader header;
        header.flags = VnetHeader::kNeedsChecksum;
        header.checksumStart = std::uint16_t(start);
        header.checksumOffset = std::uint16_t(offset);
        // A refused header must leave the packet untouched, which the byte comparison checks.
        if (!valid) {
            QVERIFY(!completeChecksum(p.data(), p.size(), header));
            QCOMPARE(p, whole);
            return;
        }
        // The partial sum is written as the device would hand it over. Completion must then give
        // back the fixture's own checksum.
        put16(p, ip + std::size_t(offset), pseudoSum(p, v6, ip));
        QVERIFY(completeChecksum(p.data(), p.size(), header));
        QCOMPARE(transportCheck(p, v6, ip), 0);
        QCOMPARE(p, whole);
    }

    // A segment too large for the stack is cut as the kernel would: consecutive sequence
    // numbers (across the 32-bit wrap), IPv4 ids counting on, FIN and PSH on the last only,
    // CWR on the first only, every checksum valid, the payload whole.
    void largeSegmentsAreCut_data()
    {
        // Rows cover a 3001-byte payload cut at 1000 (three full segments and one of a single
        // byte), an exact multiple, and 65400 cut at 8940 (seven full segments and 2820 left
        // over). A payload smaller than one segment comes out as one packet.
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<int>("payload");
        QTest::addColumn<int>("segment");
        QTest::addColumn<int>("count");
        QTest::newRow("IPv4, remainder") << QByteArray("198.18.0.1") << 3001 << 1000 << 4;
        QTest::newRow("IPv4, exact") << QByteArray("198.18.0.1") << 2000 << 1000 << 2;
        QTest::newRow("IPv6, large") << QByteArray("fdfe:dcba:9876::1") << 65400 << 8940 << 8;
        QTest::newRow("IPv6, smaller than one segment") << QByteArray("fdfe:dcba:9876::1") << 10 << 1000 << 1;
    }
    void largeSegmentsAreCut()
    {
        QFETCH(QByteArray, from);
        QFETCH(int, payload);
        QFETCH(int, segment);
        QFETCH(int, count);
        const bool v6 = from.contains(':');
        const std::size_t ip = v6 ? 40 : 20;
        // All four flags are set so the test can see which ones each segment keeps.
        constexpr std::uint8_t flags = 0x80 | 0x10 | 0x08 | 0x01; // CWR ACK PSH FIN
        Bytes p = makePacket(kTcp, from.constData(), 40001, v6 ? "2001:db8::80" : "10.200.0.2", 80, std::size_t(payload), flags);
        // 0xFFFFF000 leaves 4096 bytes before the 32-bit wrap. Only the 65400-byte row crosses it,
        // within its first segment.
        const std::uint32_t first = 0xFFFFF000;
        putSequence(p, ip, first);
        if (!v6) {
            // The IPv4 id at bytes 4 to 5 starts at 0xFFFE, so four segments carry 0xFFFE, 0xFFFF,
            // 0x0000 and 0x0001. The header checksum is redone after the change.
            put16(p, 4, 0xFFFE);
            put16(p, 10, 0);
            put16(p, 10, internetChecksum(p.data(), 20));
        }
        // The TCP checksum is redone because putSequence left it stale.
        p = resealed(p, v6, ip);
        const auto view = readPacket(p.data(), p.size());
        QVERIFY(view);

        std::vector<Bytes> out;
        // The callback copies each segment out as it is produced, in order.
        segmentTcp(p.data(), p.size(), *view, std::size_t(segment), [&out](std::uint8_t *data, std::size_t size) {
            out.emplace_back(data, data + size);
        });
        QCOMPARE(int(out.size()), count);
        Bytes joined;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Bytes &s = out[i];
            const auto v = readPacket(s.data(), s.size());
            QVERIFY(v);
            QCOMPARE(v->key, view->key);
            // No segment carries more payload than the requested size.
            QVERIFY(s.size() - v->payloadOffset <= std::size_t(segment));
            if (!v6) {
                QCOMPARE(internetChecksum(s.data(), 20), 0);
                // The uint16 cast makes the expected id wrap the same way the field does.
                QCOMPARE(get16(s, 4), std::uint16_t(0xFFFE + i));
            }
            QCOMPARE(transportCheck(s, v6, ip), 0);
            // Each segment's sequence is the first one plus the payload bytes already seen, modulo
            // 2^32 through the uint32 cast.
            QCOMPARE(sequenceOf(s.data(), ip), std::uint32_t(first + joined.size()));
            // ACK stays on every segment, CWR only on the first, and PSH and FIN (0x09) only on
            // the last. A single segment therefore keeps all four.
            const std::uint8_t expected = std::uint8_t(0x10 | (i == 0 ? 0x80 : 0) | (i + 1 == out.size() ? 0x09 : 0));
            QCOMPARE(int(s[ip + 13]), int(expected));
            joined.insert(joined.end(), s.begin() + std::ptrdiff_t(v->payloadOffset), s.end());
        }
        // The joined payloads must equal the original payload in order.
        QCOMPARE(qbytes(joined), qbytes(Bytes(p.begin() + std::ptrdiff_t(view->payloadOffset), p.end())));
    }

    // The fast sum (eight bytes at a time, any alignment) equals the plain two-bytes-at-a-time
    // one for every length around its block sizes, and for sums that fold to all ones.
    void fastSumEqualsThePlainOne_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("fill"); // -1: varied bytes
        // Sizes sit around the 8, 32 and 64-byte boundaries and go up to 65535. Offsets 1 and 5
        // make the start unaligned.
        for (const int size : {0, 1, 2, 7, 8, 9, 31, 32, 33, 63, 65, 1001, 65535})
            for (const int offset : {0, 1, 5})
                QTest::addRow("%d bytes at %d", size, offset) << offset << size << -1;
        // All-0xFF data makes the sum fold to all ones, for both even and odd lengths.
        QTest::newRow("all ones") << 0 << 4096 << 0xFF;
        QTest::newRow("all ones, odd") << 3 << 4097 << 0xFF;
        QTest::newRow("zeros") << 1 << 100 << 0;
    }
    void fastSumEqualsThePlainOne()
    {
        QFETCH(int, offset);
        QFETCH(int, size);
        QFETCH(int, fill);
        // The buffer holds offset + size bytes plus 8 more. Every byte is filled, but only the
        // range from offset to offset + size is summed.
        Bytes data(std::size_t(offset + size) + 8);
        // A xorshift generator with a fixed seed gives varied bytes that are the same on every
        // run.
        std::uint32_t state = 2463534242u;
        for (auto &byte : data) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            byte = fill < 0 ? std::uint8_t(state) : std::uint8_t(fill);
        }
        const std::uint8_t *at = data.data() + offset;
        // The fast sum must equal the bit complement of internetChecksum over the same bytes.
        QCOMPARE(onesComplementSum(at, std::size_t(size)), std::uint16_t(~internetChecksum(at, std::size_t(size))));
    }

    void packetsThatAreNotCarried_data()
    {
        QTest::addColumn<QByteArray>("packet");
        // Every IPv4 row starts from a valid 50-byte TCP packet and changes one thing. The header
        // checksum is not recomputed after these changes.
        Bytes tcp = makePacket(kTcp, "10.0.0.1", 1, "10.0.0.2", 2, 10);
        auto bytes = [](const Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size())); };
        Bytes fragment = tcp;
        // Bytes 6 to 7 hold the fragment flags and offset. 0x2000 sets more-fragments, and 0x0010
        // is a nonzero offset of 16 eight-byte units.
        put16(fragment, 6, 0x2000); // more fragments
        Bytes later = tcp;
        put16(later, 6, 0x0010); // a later fragment
        Bytes icmp = tcp;
        // Protocol 1 is neither TCP nor UDP.
        icmp[9] = 1;
        Bytes extension = makePacket(kTcp, "2001:db8::1", 1, "2001:db8::2", 2, 0);
        // Next header 0 puts an extension header before the transport.
        extension[6] = 0; // hop-by-hop options first
        Bytes shortLength = tcp;
        // The total length claims 400 bytes, but the packet has 50.
        put16(shortLength, 2, 400); // claims more than there is
        Bytes badOffset = tcp;
        // A data offset of 15 words (60 bytes) exceeds the 30 transport bytes present.
        badOffset[20 + 12] = 0xF0; // a TCP header longer than the packet
        QTest::newRow("empty") << QByteArray();
        // 19 bytes is one short of the smallest IPv4 header.
        QTest::newRow("truncated IPv4 header") << bytes(tcp).left(19);
        QTest::newRow("more fragments") << bytes(fragment);
        QTest::newRow("later fragment") << bytes(later);
        QTest::newRow("ICMP") << bytes(icmp);
        QTest::newRow("IPv6 extension header") << bytes(extension);
        QTest::newRow("total length beyond the data") << bytes(shortLength);
        QTest::newRow("TCP header beyond the data") << bytes(badOffset);
        // The version nibble is 5.
        QTest::newRow("version 5") << QByteArray(40, '\x50');
    }
    void packetsThatAreNotCarried()
    {
        QFETCH(QByteArray, packet);
        QVERIFY(!readPacket(reinterpret_cast<const std::uint8_t *>(packet.constData()), std::size_t(packet.size())));
    }

    void synWithAckIsNotANewConnection()
    {
        // A SYN-ACK (0x12) is still read, but only a bare SYN marks a new connection.
        const Bytes synAck = makePacket(kTcp, "10.0.0.1", 1, "10.0.0.2", 2, 0, 0x12);
        QVERIFY(!readPacket(synAck.data(), synAck.size())->tcpSyn);
    }

    // A names gets its fake address, the same one when asked again, with the question echoed
    // and the id kept; AAAA gets an empty answer so clients use the IPv4 one.
    void dnsAnswersWithFakeAddresses()
    {
        FakeIpPool pool(*Prefix::parse("198.18.0.0/15"));
        // The mixed-case name and the later lowercase query get the same address, and nameOf
        // returns the lowercase form, so names are matched and stored without case.
        const auto first = answer(query("Origin.Test", 1, 0xBEEF), pool);
        QVERIFY(first);
        // The id 0xBEEF is echoed in bytes 0 to 1. Byte 2 holds the response bit, the low nibble
        // of byte 3 holds the rcode, and byte 7 is the low byte of the answer count.
        QCOMPARE(std::uint8_t((*first)[0]), 0xBE);
        QCOMPARE(std::uint8_t((*first)[1]), 0xEF);
        QCOMPARE(std::uint8_t((*first)[2]) & 0x80, 0x80); // a response
        QCOMPARE(std::uint8_t((*first)[3]) & 0x0F, 0);    // NOERROR
        QCOMPARE(int((*first)[7]), 1);                     // one answer
        // The A record's four address bytes end the reply, so the last four bytes are the address.
        const std::string address = first->substr(first->size() - 4);
        QCOMPARE(address, std::string("\xC6\x12\x00\x02", 4)); // 198.18.0.2: .1 is the device
        auto lastFour = [](const std::optional<std::string> &reply) { return reply ? reply->substr(reply->size() - 4) : std::string(); };
        QCOMPARE(lastFour(answer(query("origin.test", 1), pool)), address);
        QCOMPARE(pool.nameOf(reinterpret_cast<const std::uint8_t *>(address.data())), std::optional<std::string>("origin.test"));
        // A new name gets the next address, .3.
        QCOMPARE(lastFour(answer(query("other.test", 1), pool)), std::string("\xC6\x12\x00\x03", 4));

        // Type 28 (AAAA) gets NOERROR with zero answers and adds no entry, which is why only two
        // entries appear below.
        const auto aaaa = answer(query("origin.test", 28), pool);
        QVERIFY(aaaa);
        QCOMPARE(int((*aaaa)[7]), 0);
        QCOMPARE(std::uint8_t((*aaaa)[3]) & 0x0F, 0);

        // Entries are listed as JSON-like objects with name, type and answers, and the first one
        // is origin.test.
        const auto entries = pool.entries();
        QCOMPARE(entries.size(), 2u);
        QCOMPARE(entries.at(0).at("name").as_string(), "origin.test");
        QCOMPARE(entries.at(0).at("type").as_string(), "FAKE-IP");
        QCOMPARE(entries.at(0).at("answers").at(0).as_string(), "198.18.0.2");
        // flush returns how many entries it removed.
        QCOMPARE(pool.flush(), 2);
        QVERIFY(pool.entries().empty());
        // Flushing ends the listing only: a client that kept the address still reaches the name.
        QCOMPARE(pool.nameOf(reinterpret_cast<const std::uint8_t *>(address.data())), std::optional<std::string>("origin.test"));
    }

    void dnsQueriesThatGetNoAnswer_data()
    {
        QTest::addColumn<QByteArray>("packet");
        // Each row changes one thing in a valid query.
        const QByteArray good = query("origin.test", 1);
        QByteArray response = good;
        // The flags byte gets 0x81, which sets the response bit.
        response[2] = char(0x81);
        QByteArray twoQuestions = good;
        // The question count becomes 2.
        twoQuestions[5] = 2;
        // The question is a compression pointer to offset 12 instead of labels.
        QByteArray pointer = good.left(12) + QByteArray("\xC0\x0C\x00\x01\x00\x01", 6);
        QByteArray chaos = good;
        // The final byte, the low byte of the class, becomes 3.
        chaos[chaos.size() - 1] = 3;
        // The label length is 64, one past the DNS maximum of 63.
        QByteArray longLabel = good.left(12) + char(64) + QByteArray(64, 'a') + QByteArray("\x00\x00\x01\x00\x01", 5);
        QByteArray binary = query("a\x01" "b.test", 1);
        QTest::newRow("too short") << good.left(11);
        QTest::newRow("a response") << response;
        QTest::newRow("two questions") << twoQuestions;
        QTest::newRow("compression in the question") << pointer;
        QTest::newRow("class CHAOS") << chaos;
        QTest::newRow("label over 63") << longLabel;
        QTest::newRow("control byte in a label") << binary;
        QTest::newRow("question cut short") << good.left(good.size() - 2);
    }
    void dnsQueriesThatGetNoAnswer()
    {
        QFETCH(QByteArray, packet);
        FakeIpPool pool(*Prefix::parse("198.18.0.0/15"));
        // A refused query must not reserve an address either.
        QVERIFY(!answer(packet, pool));
        QVERIFY(pool.entries().empty());
    }

    // A small range: the device's address, network and broadcast are never given out, and when
    // every address is taken the oldest name gives its own back.
    void fakePoolWrapsAround()
    {
        // In the /29, .0 is the network address, .1 the device and .7 the broadcast address.
        FakeIpPool pool(*Prefix::parse("10.9.0.0/29")); // 8 addresses, 5 usable: .2 to .6
        QStringList given;
        // Six names compete for five addresses, so the sixth name reuses .2, which was the oldest.
        for (int i = 0; i < 6; ++i) {
            const auto a = pool.addressFor("n" + std::to_string(i) + ".test");
            given << QString::number(a[3]);
        }
        QCOMPARE(given, QStringList({u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs, u"6"_qs, u"2"_qs}));
        const std::uint8_t two[4] = {10, 9, 0, 2};
        // The reused address now maps to the name that took it.
        QCOMPARE(pool.nameOf(two), std::optional<std::string>("n5.test"));
        // n0 comes back and takes .3, the address of n1, now the oldest name.
        QCOMPARE(pool.addressFor("n0.test")[3], 3); // asked again after losing its address
        const std::uint8_t outside[4] = {10, 9, 0, 9};
        // .9 lies outside the /29 range (.0 to .7), so no name maps to it.
        QVERIFY(!pool.nameOf(outside));
    }

    void prefixes_data()
    {
        // Rows show that parsing trims surrounding spaces, clears host bits and gives a bare
        // address a full-length prefix. They also show what it refuses: a length over the family's
        // maximum, a sign, a name and an empty length.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("normal"); // empty: refused
        QTest::newRow("network") << u"198.18.0.0/15"_qs << u"198.18.0.0/15"_qs;
        QTest::newRow("host bits cleared") << u"10.1.2.3/8"_qs << u"10.0.0.0/8"_qs;
        QTest::newRow("bare address") << u"192.0.2.7"_qs << u"192.0.2.7/32"_qs;
        QTest::newRow("IPv6") << u" 2001:db8::1/32 "_qs << u"2001:db8::/32"_qs;
        QTest::newRow("default") << u"::/0"_qs << u"::/0"_qs;
        QTest::newRow("too long") << u"10.0.0.0/33"_qs << QString();
        QTest::newRow("sign") << u"10.0.0.0/-1"_qs << QString();
        QTest::newRow("name") << u"example.com/24"_qs << QString();
        QTest::newRow("empty length") << u"10.0.0.0/"_qs << QString();
    }
    void prefixes()
    {
        QFETCH(QString, text);
        QFETCH(QString, normal);
        const auto prefix = Prefix::parse(text.toStdString());
        // A refused text gives no prefix, which is compared as an empty string.
        QCOMPARE(prefix ? QString::fromStdString(prefix->text()) : QString(), normal);
    }

    void settingsFromTheProfile()
    {
        const auto defaults = CaptureSettings::fromGeneral({});
        QCOMPARE(defaults.mtu, 9000);
        QCOMPARE(defaults.fakeRange.text(), "198.18.0.0/15");
        QVERIFY(defaults.included.empty() && defaults.excluded.empty() && defaults.warnings.empty());

        // Route lists are comma-separated with spaces trimmed. The trailing empty item adds
        // nothing and no warning, so the only warning comes from "nonsense".
        const auto s = CaptureSettings::fromGeneral({{"tun-mtu", "9000"},
                                                      {"fake-ip-range", "100.64.0.0/10"},
                                                      {"tun-included-routes", "10.0.0.0/8, 2001:db8::/32,"},
                                                      {"tun-excluded-routes", "192.168.0.0/16,nonsense"}});
        QCOMPARE(s.mtu, 9000);
        QCOMPARE(s.fakeRange.text(), "100.64.0.0/10");
        QCOMPARE(s.included.size(), 2u);
        QCOMPARE(s.included[1].text(), "2001:db8::/32");
        QCOMPARE(s.excluded.size(), 1u);
        // The bad item is skipped with its warning, while the valid range beside it is kept.
        QCOMPARE(s.warnings, std::vector<std::string>{"tun-excluded-routes: \"nonsense\" is not an address range; ignored"});

        // Values that cannot work fall back to the defaults, each with its warning.
        const auto bad = CaptureSettings::fromGeneral({{"tun-mtu", "576"}, {"fake-ip-range", "fd00::/64"}});
        QCOMPARE(bad.mtu, 9000);
        QCOMPARE(bad.fakeRange.text(), "198.18.0.0/15");
        QCOMPARE(bad.warnings.size(), 2u);
    }
};

// The test class is declared in this source file, so its meta-object code comes from the generated
// moc file included below.
PALVEX_TEST_GUILESS_MAIN(TunPackets)
#include "tst_tunpackets.moc"
