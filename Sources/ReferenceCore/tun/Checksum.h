// The Internet checksum's ones' complement sum, eight bytes at a time. lwIP's own routine adds
// two bytes at a time and was the largest cost of the stack's thread; it is replaced by this
// one (TunStack.cpp), as lwIP's LWIP_CHKSUM hook would at build time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace palvex::tun {

// The folded (not inverted) ones' complement sum of `data` taken as big-endian 16-bit words,
// the first byte being the high byte of the first word; a last odd byte is padded with zero.
std::uint16_t onesComplementSum(const std::uint8_t *data, std::size_t size);

} // namespace palvex::tun
