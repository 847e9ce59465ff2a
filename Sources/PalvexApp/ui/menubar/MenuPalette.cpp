/*
 * Maps each menu role to a fixed 0xRRGGBB colour, picked by the dark or light scheme. It derives
 * the label tints from the palette's active text colour by lowering its alpha. It sorts a latency
 * in milliseconds into the good, medium or poor colour, and uses the faint tint when there is no
 * measurement.
 */
#include "ui/menubar/MenuPalette.h"

namespace MenuPalette {

namespace {

QColor rgb(quint32 value)
{
    // Unpacks a 24-bit value into red, green and blue bytes; bits above bit 23 are dropped and the
    // colour stays opaque.
    return QColor::fromRgb((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

QColor pick(quint32 dark, quint32 light, DS::Scheme scheme)
{
    // Any scheme other than dark takes the light value.
    return rgb(scheme == DS::Scheme::dark ? dark : light);
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

QColor color(Role role, DS::Scheme scheme)
{
    switch (role) {
    case Role::mode:
        return pick(0x8CB2F8, 0x5A86DE, scheme);
    case Role::proxy:
    case Role::direct:
        return pick(0xBCC0C7, 0x969AA2, scheme);
    case Role::latencyBackground:
        return pick(0x666B73, 0xD7D9DD, scheme);
    case Role::latencyForeground:
        return pick(0xF3F4F6, 0x50545C, scheme);
    case Role::latencyGood:
        return pick(0x5DD600, 0x5DD600, scheme);
    case Role::latencyMedium:
        return pick(0xFFA100, 0xFFA100, scheme);
    case Role::latencyPoor:
        return pick(0xD74F4B, 0xED5954, scheme);
    case Role::reject:
    case Role::attention:
        return pick(0xF0453D, 0xC62828, scheme);
    }
    // Reached only if role holds a value outside the listed enumerators, giving an invalid QColor.
    return {};
}

QColor label(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Text);
}

QColor secondaryLabel(const QPalette &palette)
{
    return withAlpha(label(palette), 0.5);
}

QColor faint(const QPalette &palette)
{
    return withAlpha(label(palette), 0.26);
}

QColor latency(std::optional<qint64> milliseconds, DS::Scheme scheme, const QPalette &palette)
{
    if (!milliseconds)
        return faint(palette);
    // A negative value passes neither range test and falls through to poor; e.g. 299 gives good,
    // 300 gives medium and 500 gives poor.
    if (*milliseconds >= 0 && *milliseconds < 300)
        return color(Role::latencyGood, scheme);
    if (*milliseconds >= 300 && *milliseconds < 500)
        return color(Role::latencyMedium, scheme);
    return color(Role::latencyPoor, scheme);
}

} // namespace MenuPalette
