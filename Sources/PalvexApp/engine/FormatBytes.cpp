/*
 * Shows a byte count in binary units. The count is divided by 1024 into KB, then at most three
 * more times, stopping at TB, so larger counts stay in TB.
 */
#include "engine/FormatBytes.h"

#include <array>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

QString formatBytes(double bytes)
{
    double value = std::isfinite(bytes) ? std::max(bytes, 0.0) / 1024 : 0;
    static const std::array units { u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s };
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    // to_chars ignores the locale, unlike printf after QCoreApplication's setlocale.
    const int decimals = (value >= 10 || value == 0) ? 0 : 1;
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data()) + u' ' + units[unit];
}
