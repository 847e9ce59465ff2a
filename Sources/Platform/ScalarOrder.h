// Ordering of texts by their Unicode scalar values, the order of their UTF-8 bytes. QString's own
// comparison works on UTF-16 units and puts characters beyond U+FFFF before U+E000…U+FFFF.
#pragma once

#include <QStringView>

#include <algorithm>

namespace ScalarOrder {

// Surrogates move above U+E000…U+FFFF; below the first surrogate nothing changes.
inline char16_t orderKey(char16_t unit)
{
    if (unit >= 0xE000)
        return char16_t(unit - 0x800);
    if (unit >= 0xD800)
        return char16_t(unit + 0x2000);
    return unit;
}

inline int compare(QStringView a, QStringView b)
{
    const qsizetype common = std::min(a.size(), b.size());
    const char16_t *x = a.utf16();
    const char16_t *y = b.utf16();
    for (qsizetype i = 0; i < common; ++i) {
        if (x[i] != y[i])
            return orderKey(x[i]) < orderKey(y[i]) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool less(QStringView a, QStringView b) { return compare(a, b) < 0; }

} // namespace ScalarOrder
