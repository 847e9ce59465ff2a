// Big-endian 16-bit fields in packet headers, read and written in place (any alignment).
#pragma once

#include <cstdint>

namespace palvex::tun {

inline std::uint16_t read16(const std::uint8_t *p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}

inline void write16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v & 0xFF);
}

} // namespace palvex::tun
