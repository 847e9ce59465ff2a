// Small value types several views share: the core's outbound mode, the window appearance, the
// nodes page's add request and what the tray icon shows. Text forms match exactly.
#pragma once

#include <QString>

#include <optional>

class Defaults;

enum class OutboundMode { direct, global, rule };
enum class Appearance { system, light, dark };
enum class NodesIntent { node, subscription };
enum class MenuBarDisplayMode { iconAndSpeed, iconOnly, speedOnly };

namespace OutboundModes {
QString toString(OutboundMode mode);
std::optional<OutboundMode> fromString(const QString &text);
} // namespace OutboundModes

namespace Appearances {
inline const QString storageKey = QStringLiteral("appearance");
QString toString(Appearance appearance);
std::optional<Appearance> fromString(const QString &text);
// The stored setting; absent or any other text reads as system.
Appearance stored(const Defaults &defaults);
} // namespace Appearances

namespace MenuBarDisplayModes {
inline const QString storageKey = QStringLiteral("menuBarDisplayMode");
QString toString(MenuBarDisplayMode mode);
std::optional<MenuBarDisplayMode> fromString(const QString &text);
// Absent or unknown reads as iconAndSpeed.
MenuBarDisplayMode stored(const Defaults &defaults);
} // namespace MenuBarDisplayModes
