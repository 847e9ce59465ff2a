#include "Checksum.h"

#include <bit>
#include <cstring>

namespace palvex::tun {
namespace {

// Adds with the carry brought round (ones' complement addition).
inline std::uint64_t addCarry(std::uint64_t sum, std::uint64_t value)
{
    sum += value;
    return sum + (sum < value);
}

inline std::uint64_t load64(const std::uint8_t *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

} // namespace

std::uint16_t onesComplementSum(const std::uint8_t *data, std::size_t size)
{
    // Summed in the host's order: the folded result is the big-endian sum with its bytes
    // swapped on a little-endian host (ones' complement sums do not mind the order).
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    while (size >= 32) {
        a = addCarry(a, load64(data));
        b = addCarry(b, load64(data + 8));
        c = addCarry(c, load64(data + 16));
        d = addCarry(d, load64(data + 24));
        data += 32;
        size -= 32;
    }
    std::uint64_t sum = addCarry(addCarry(a, b), addCarry(c, d));
    while (size >= 8) {
        sum = addCarry(sum, load64(data));
        data += 8;
        size -= 8;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, data, size); // the rest, zero padded: a last odd byte is a word's high byte
    sum = addCarry(sum, tail);
    sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    sum = (sum & 0xFFFFFFFF) + (sum >> 32);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    auto folded = std::uint16_t(sum);
    if constexpr (std::endian::native == std::endian::little)
        folded = std::uint16_t(folded << 8 | folded >> 8);
    return folded;
}

} // namespace palvex::tun
