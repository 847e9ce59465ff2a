// Text helpers shared by every layer: the two trim sets, strict integers and strict UTF-8.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>

namespace Text {

// "Spaces and tabs": TAB and the space separators (Zs). Never a line break, never CR.
bool isSpaceOrTab(QChar c);
// "White space and line breaks": Zs, Zl, Zp, TAB, LF…CR, U+0085 (what QString::trimmed() strips).
bool isWhitespace(QChar c);

QStringView trimSpacesAndTabs(QStringView s);
QStringView trimWhitespace(QStringView s);
QStringView trimSpacesAndTabsEnd(QStringView s);
QStringView trimWhitespaceEnd(QStringView s);

// Whether parentheses close only what they opened and are all closed, and double quotes pair up.
// The core splits rule lines at commas outside parentheses and group lines at commas outside
// quotes, so a field that is not balanced changes how the rest of its line is read.
bool isBalanced(QStringView s);

// Strict decimal integer: an optional '-' (never '+'), then one or more ASCII digits, nothing else.
// Out-of-range values and overflow are invalid; "-0" is 0 for unsigned types.
template <std::integral T>
std::optional<T> parseInteger(QStringView s)
{
    if (s.isEmpty())
        return std::nullopt;
    bool negative = false;
    qsizetype i = 0;
    if (s[0] == u'-') {
        negative = true;
        i = 1;
        if (s.size() == 1)
            return std::nullopt;
    }
    // Accumulate the magnitude in u64; the limit is the type's max, or |min| when negative.
    using U = std::uint64_t;
    U limit = negative ? (std::is_signed_v<T> ? U(std::numeric_limits<T>::max()) + 1 : 0)
                       : U(std::numeric_limits<T>::max());
    U value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const U digit = c - u'0';
        if (digit > limit || value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (!negative)
        return T(value);
    if constexpr (std::is_signed_v<T>) {
        if (value == U(std::numeric_limits<T>::max()) + 1)
            return std::numeric_limits<T>::min();
        return T(-static_cast<std::int64_t>(value));
    } else {
        return T(0); // only "-0" (and "-00"…) gets here: the limit was 0
    }
}

// Decodes UTF-8 strictly: any invalid or truncated sequence is an error (nullopt), never U+FFFD.
// A leading byte-order mark is kept as U+FEFF so that the text round-trips byte for byte.
std::optional<QString> decodeUtf8Strict(QByteArrayView bytes);

} // namespace Text
