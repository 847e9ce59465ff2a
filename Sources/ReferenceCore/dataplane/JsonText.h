// Writing JSON text straight into a buffer, for lists too long to build as a tree first.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace palvex::dataplane {

namespace detail {
template <bool kSerializerForms>
void appendQuoted(std::string &out, std::string_view s)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b':
        case '\f':
            if constexpr (kSerializerForms) {
                out += c == '\b' ? "\\b" : "\\f";
                break;
            }
            [[fallthrough]];
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
}
} // namespace detail

// Appends `s` quoted and escaped. `s` must be valid UTF-8 (the registry keeps it so).
inline void appendJsonString(std::string &out, std::string_view s)
{
    detail::appendQuoted<false>(out, s);
}

// The same, byte for byte as boost::json::serialize writes a string (\b and \f short too): for
// texts that were always written through it, such as the events' records.
inline void appendSerializedJsonString(std::string &out, std::string_view s)
{
    detail::appendQuoted<true>(out, s);
}

inline void appendJsonNumber(std::string &out, std::uint64_t n)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

} // namespace palvex::dataplane
