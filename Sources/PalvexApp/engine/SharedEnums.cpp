/*
 * Gives the shared enums their text forms and parses them back. Each fromString tries every listed
 * case's toString through parse, so the two directions agree. The stored readers fall back to a
 * fixed value on missing or unknown text.
 */
#include "engine/SharedEnums.h"

#include "Platform/Defaults.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {
// Linear search in array order; the first case whose name equals the text exactly (case-sensitive)
// is returned.
template <typename E, std::size_t N>
std::optional<E> parse(const QString &text, const std::array<E, N> &cases, QString (*name)(E))
{
    for (E e : cases)
        if (name(e) == text)
            return e;
    return std::nullopt;
}
} // namespace

namespace OutboundModes {
QString toString(OutboundMode mode)
{
    switch (mode) {
    case OutboundMode::direct: return u"direct"_s;
    case OutboundMode::global: return u"global"_s;
    case OutboundMode::rule: return u"rule"_s;
    }
    // Reached only for a value outside the enum; the empty text it gives matches no listed case,
    // so it never parses back.
    return {};
}
std::optional<OutboundMode> fromString(const QString &text)
{
    return parse(text, std::array{OutboundMode::direct, OutboundMode::global, OutboundMode::rule}, toString);
}
} // namespace OutboundModes

namespace Appearances {
QString toString(Appearance appearance)
{
    switch (appearance) {
    case Appearance::system: return u"system"_s;
    case Appearance::light: return u"light"_s;
    case Appearance::dark: return u"dark"_s;
    }
    return {};
}
std::optional<Appearance> fromString(const QString &text)
{
    return parse(text, std::array{Appearance::system, Appearance::light, Appearance::dark}, toString);
}
Appearance stored(const Defaults &defaults)
{
    // A missing key becomes empty text, which matches no case; so does differently cased text,
    // e.g. "Dark" fails against "dark" and reads as system.
    return fromString(defaults.string(storageKey).value_or(QString())).value_or(Appearance::system);
}
} // namespace Appearances

namespace MenuBarDisplayModes {
QString toString(MenuBarDisplayMode mode)
{
    switch (mode) {
    case MenuBarDisplayMode::iconAndSpeed: return u"iconAndSpeed"_s;
    case MenuBarDisplayMode::iconOnly: return u"iconOnly"_s;
    case MenuBarDisplayMode::speedOnly: return u"speedOnly"_s;
    }
    return {};
}
std::optional<MenuBarDisplayMode> fromString(const QString &text)
{
    return parse(text,
                 std::array{MenuBarDisplayMode::iconAndSpeed, MenuBarDisplayMode::iconOnly, MenuBarDisplayMode::speedOnly},
                 toString);
}
MenuBarDisplayMode stored(const Defaults &defaults)
{
    // Same fallback path as Appearances::stored, ending at iconAndSpeed.
    return fromString(defaults.string(storageKey).value_or(QString())).value_or(MenuBarDisplayMode::iconAndSpeed);
}
} // namespace MenuBarDisplayModes
