/*
 * Text helpers used across the core: ASCII case folding and space trimming, field splitting that
 * respects quotes or parentheses, UTF-8 checking and repair, percent decoding and the escaping of
 * reference parts, and number, JSON and time formatting. A single decoder, scalarAt, backs every
 * UTF-8 routine, so validation, error reporting, repair and escaping agree on which bytes count as
 * invalid. The functions keep no shared state and need no call order.
 */
#include "Text.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <charconv>
#include <chrono>
#include <ctime>

namespace refcore {

std::string_view trimSpaces(std::string_view s)
{
    // Only spaces and tabs are removed; CR and LF stay, so callers must strip line endings first.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string toLower(std::string_view s)
{
    // ASCII only: bytes of multi-byte UTF-8 are at least 0x80 and stay unchanged.
    std::string r(s);
    for (char &c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

std::string toUpper(std::string_view s)
{
    std::string r(s);
    for (char &c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

bool iequals(std::string_view a, std::string_view b)
{
    // Comparing sizes first skips both allocations when lengths differ; since folding is byte-wise
    // ASCII, equal folded strings always have equal sizes anyway.
    return a.size() == b.size() && toLower(a) == toLower(b);
}

// Decodes one scalar at `i`; returns its length or 0 when the bytes are not valid UTF-8.
static int scalarAt(std::string_view s, std::size_t i, char32_t &cp)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    int len;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; for example C0 80 decodes to 0,
    // which is below min 0x80, so it fails.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool isValidUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const int n = scalarAt(s, i, cp);
        if (n == 0)
            return false;
        i += std::size_t(n);
    }
    return true;
}

std::vector<std::pair<int, unsigned char>> invalidUtf8Bytes(std::string_view s)
{
    std::vector<std::pair<int, unsigned char>> found;
    int line = 1;
    bool lineTold = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const int n = scalarAt(s, i, cp);
        if (n == 0) {
            // Only the first bad byte of a line is recorded; the rest of that line is stepped over
            // one byte at a time.
            if (!lineTold)
                found.emplace_back(line, static_cast<unsigned char>(s[i]));
            lineTold = true;
            ++i;
            continue;
        }
        // A bad byte never counts as a newline, so line numbers advance only on a valid LF.
        if (s[i] == '\n') {
            ++line;
            lineTold = false;
        }
        i += std::size_t(n);
    }
    return found;
}

std::string toValidUtf8(std::string s)
{
    if (isValidUtf8(s))
        return s;
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const int n = scalarAt(s, i, cp);
        // Each bad byte gets its own U+FFFD: a three-byte sequence cut to E2 80 yields two
        // replacements, because the lone 80 also fails.
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, std::size_t(n));
            i += std::size_t(n);
        }
    }
    return out;
}

std::vector<std::string> splitOutsideQuotes(std::string_view s, char sep)
{
    std::vector<std::string> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        // Quote characters are kept in the fields, and empty fields remain: "a,,b" gives "a", "",
        // "b", and an empty input gives one empty field.
        if (i == s.size() || (s[i] == sep && !quoted)) {
            out.emplace_back(trimSpaces(s.substr(start, i - start)));
            start = i + 1;
        } else if (s[i] == '"') {
            quoted = !quoted;
        }
    }
    return out;
}

std::vector<std::string> splitOutsideParens(std::string_view s)
{
    std::vector<std::string> out;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || (s[i] == ',' && depth == 0)) {
            out.emplace_back(trimSpaces(s.substr(start, i - start)));
            start = i + 1;
        } else if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')' && depth > 0) {
            --depth;
        }
    }
    return out;
}

std::string unquote(std::string_view s, bool single)
{
    // Both ends must carry the same kind of quote; a lone quote or a mismatched pair is returned
    // unchanged.
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (single && s.front() == '\'' && s.back() == '\'')))
        return std::string(s.substr(1, s.size() - 2));
    return std::string(s);
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // An escape needs two characters after '%': "%4" at the end fails, while "%41" at the end
        // decodes to "A".
        if (i + 2 >= s.size())
            return std::nullopt;
        const int hi = hexValue(s[i + 1]);
        const int lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    // Escapes may form any bytes, so the decoded text is checked as a whole; "%C3" alone fails
    // here.
    if (!isValidUtf8(out))
        return std::nullopt;
    return out;
}

// Unicode general category Cf (format characters), the ranges the application's Qt knows.
static bool isFormatChar(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        { 0x00AD, 0x00AD }, { 0x0600, 0x0605 }, { 0x061C, 0x061C }, { 0x06DD, 0x06DD },
        { 0x070F, 0x070F }, { 0x0890, 0x0891 }, { 0x08E2, 0x08E2 }, { 0x180E, 0x180E },
        { 0x200B, 0x200F }, { 0x202A, 0x202E }, { 0x2060, 0x2064 }, { 0x2066, 0x206F },
        { 0xFEFF, 0xFEFF }, { 0xFFF9, 0xFFFB }, { 0x110BD, 0x110BD }, { 0x110CD, 0x110CD },
        { 0x13430, 0x13438 }, { 0x1BCA0, 0x1BCA3 }, { 0x1D173, 0x1D17A }, { 0xE0001, 0xE0001 },
        { 0xE0020, 0xE007F },
    };
    for (const auto &[lo, hi] : ranges)
        if (c >= lo && c <= hi)
            return true;
    return false;
}

std::string encodeReferencePart(std::string_view s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        int n = scalarAt(s, i, cp);
        if (n == 0) {
            // An invalid byte is handled on its own and judged as U+FFFD when deciding whether to
            // escape.
            n = 1;
            cp = 0xFFFD;
        }
        const bool escape = cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F) || isFormatChar(cp)
            || cp == '%' || cp == '/' || cp == ',' || cp == '=' || cp == '|' || cp == '"' || cp == '@';
        // An escaped scalar has every one of its bytes escaped: U+200B becomes "%E2%80%8B" and a
        // space becomes "%20".
        for (int k = 0; k < n; ++k) {
            const auto byte = static_cast<unsigned char>(s[i + std::size_t(k)]);
            if (escape) {
                out += '%';
                out += hex[byte >> 4];
                out += hex[byte & 15];
            } else {
                out += char(byte);
            }
        }
        i += std::size_t(n);
    }
    return out;
}

std::optional<std::uint64_t> parseU64(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    // The digit check rejects signs and surrounding spaces up front; from_chars still fails on
    // overflow, so "18446744073709551616" gives nullopt.
    for (char c : s)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

std::string jsonQuote(std::string_view s)
{
    // Serializing a JSON string value yields the surrounding quotes plus JSON escapes.
    return boost::json::serialize(boost::json::string(s));
}

std::string isoTimeUtc(std::int64_t epochSeconds)
{
    const std::time_t t = epochSeconds;
    std::tm tm {};
    // gmtime_r is the POSIX thread-safe form; epoch 0 gives "1970-01-01T00:00:00Z".
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::int64_t nowMs()
{
    using namespace std::chrono;
    // Wall-clock time from the system clock, so it can jump when the clock is set; it is not for
    // measuring intervals.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace refcore
