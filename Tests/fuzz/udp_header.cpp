// The header in front of every SOCKS5 UDP datagram, read from a client's datagrams and from a
// socks5 upstream's replies.
//
// Properties: a header that reads names an addressable target with a port and ends inside the
// datagram; the header written for that target reads back as the same target, with the payload
// right behind it.
#include "FuzzCheck.h"

#include "dataplane/UdpHeader.h"

#include <cstdint>
#include <string>

namespace dp = palvex::dataplane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto parsed = dp::parseUdpHeader(data, size);
    if (!parsed)
        return 0;
    const auto &[target, offset] = *parsed;
    FUZZ_CHECK(offset <= size);
    FUZZ_CHECK(target.port != 0);
    FUZZ_CHECK(target.addressable());

    const std::string header = dp::udpHeader(target);
    const std::string datagram = header + std::string(reinterpret_cast<const char *>(data) + offset, size - offset);
    const auto again = dp::parseUdpHeader(reinterpret_cast<const unsigned char *>(datagram.data()), datagram.size());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->second == header.size());
    FUZZ_CHECK(again->first.host == target.host);
    FUZZ_CHECK(again->first.port == target.port);
    FUZZ_CHECK(again->first.literal == target.literal);
    return 0;
}
