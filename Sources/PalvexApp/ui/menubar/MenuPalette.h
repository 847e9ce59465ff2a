// The tray menu's own colours, each with a dark and a light value, and the label colours of its
// rows taken from the menu's palette.
#pragma once

#include "ui/kit/DesignSystem.h"

#include <QColor>
#include <QPalette>

#include <optional>

namespace MenuPalette {

enum class Role {
    mode,              // fill of the outbound-mode badge
    proxy,             // detail colours the menu builder picks
    direct,
    latencyBackground, // badge without a measurement
    latencyForeground,
    latencyGood,       // below 300 ms
    latencyMedium,     // 300 to 499 ms
    latencyPoor,       // 500 ms or more, and failures
    reject,            // the tray image's failure ink; a detail colour
    attention,
};

QColor color(Role role, DS::Scheme scheme);

// The menu's text colour at full strength, at 0.5 (secondary) and at 0.26 (tertiary, faint).
QColor label(const QPalette &palette);
QColor secondaryLabel(const QPalette &palette);
QColor faint(const QPalette &palette);

// None: faint; 0–299 good; 300–499 medium; 500 or more and any negative value poor.
QColor latency(std::optional<qint64> milliseconds, DS::Scheme scheme, const QPalette &palette);

} // namespace MenuPalette
