// The header in front of every SOCKS5 UDP datagram: RSV RSV FRAG ATYP DST.ADDR DST.PORT
// (RFC 1928 section 7).
#pragma once

#include "Rules.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace palvex::dataplane {

std::string udpHeader(const Target &target);

// The target and the payload's offset of a datagram with that header; nullopt for a fragment
// (FRAG != 0, dropped: fragments are optional and none is reassembled) or a malformed header.
std::optional<std::pair<Target, std::size_t>> parseUdpHeader(const unsigned char *data, std::size_t size);

} // namespace palvex::dataplane
