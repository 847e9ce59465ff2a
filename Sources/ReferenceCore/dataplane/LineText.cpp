/*
 * Implements the strict, range-checked decimal parse declared in LineText.h.
 */
#include "LineText.h"

namespace palvex::dataplane {

std::optional<std::uint64_t> parseUnsigned(std::string_view text, std::uint64_t max)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c - '0');
        // Checks value*10+digit <= max without overflow; for max 65535, "65536" stops at 6553 >
        // (65535-6)/10 = 6552.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace palvex::dataplane
