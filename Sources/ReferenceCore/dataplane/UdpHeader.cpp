/*
 * Builds and reads the SOCKS5 UDP request header: three zero bytes, an address-type byte, the
 * address and a big-endian port. parseUdpHeader returns the Target and the offset where the
 * payload starts, or nullopt for any header it cannot turn into a valid target.
 */
#include "UdpHeader.h"

#include <algorithm>

namespace palvex::dataplane {

namespace asio = boost::asio;

std::string udpHeader(const Target &target)
{
    // RSV, RSV and FRAG, all zero.
    std::string out{char(0), char(0), char(0)};
    if (target.literal && target.literal->is_v4()) {
        out += char(1);
        const auto bytes = target.literal->to_v4().to_bytes();
        out.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    } else if (target.literal) {
        out += char(4);
        const auto bytes = target.literal->to_v6().to_bytes();
        out.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    } else {
        out += char(3);
        out += char(target.host.size());
        out += target.host;
    }
    // High byte first, so port 443 gives 0x01 0xBB.
    out += char(target.port >> 8);
    out += char(target.port & 0xFF);
    return out;
}

std::optional<std::pair<Target, std::size_t>> parseUdpHeader(const unsigned char *data, std::size_t size)
{
    // A nonzero FRAG byte fails here too.
    if (size < 4 || data[0] != 0 || data[1] != 0 || data[2] != 0)
        return std::nullopt;
    std::size_t at = 4;
    std::string host;
    if (data[3] == 1) {
        if (size < at + 4)
            return std::nullopt;
        asio::ip::address_v4::bytes_type bytes;
        std::copy(data + at, data + at + 4, bytes.begin());
        host = asio::ip::address_v4(bytes).to_string();
        at += 4;
    } else if (data[3] == 4) {
        if (size < at + 16)
            return std::nullopt;
        asio::ip::address_v6::bytes_type bytes;
        std::copy(data + at, data + at + 16, bytes.begin());
        // Bracketed so that the host:port text splits at the port's colon.
        host = "[" + asio::ip::address_v6(bytes).to_string() + "]";
        at += 16;
    } else if (data[3] == 3) {
        // The length byte must exist before it is read as the name's length.
        if (size < at + 1 || size < at + 1 + data[at])
            return std::nullopt;
        host.assign(reinterpret_cast<const char *>(data + at + 1), data[at]);
        at += 1 + data[at];
        if (!isHostName(host))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (size < at + 2)
        return std::nullopt;
    const std::uint16_t port = std::uint16_t(data[at] << 8 | data[at + 1]);
    at += 2;
    auto target = Target::parse(host + ":" + std::to_string(port));
    // Port 0 is refused even when the text parses.
    if (!target || port == 0)
        return std::nullopt;
    // For an IPv4 header, at ends at 3+1+4+2 = 10, which is the payload's offset.
    return std::make_pair(std::move(*target), at);
}

} // namespace palvex::dataplane
