/*
 * Converts takeover modes to and from their stored spelling. fromString tries each mode's toString
 * in turn, so the two functions cannot drift apart, and any other text, including a different
 * letter case, yields nullopt.
 */
#include "system/Takeover.h"

using namespace Qt::StringLiterals;

namespace Takeover {

QString toString(TakeoverMode mode)
{
    switch (mode) {
    case TakeoverMode::off:
        return u"off"_s;
    case TakeoverMode::system:
        return u"system"_s;
    case TakeoverMode::enhanced:
        return u"enhanced"_s;
    }
    // Reached only for a value outside the three enumerators, which then maps to an empty string.
    return {};
}

std::optional<TakeoverMode> fromString(const QString &text)
{
    for (TakeoverMode mode : { TakeoverMode::off, TakeoverMode::system, TakeoverMode::enhanced })
        if (text == toString(mode))
            return mode;
    return std::nullopt;
}

} // namespace Takeover
