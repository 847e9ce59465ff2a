// The tray entry's image, drawn in code: the product mark, the outbound-mode badge cut out of it,
// and the live upload and download speeds. Its geometry per display mode and speed font, the key
// everything drawn depends on (the image is redrawn only when the key changes), the settings it
// reads and the spoken label that goes with it.
#pragma once

#include "engine/CoreState.h"
#include "engine/SharedEnums.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

class Defaults;

// What the menu-bar settings say, each value already checked.
struct MenuBarSettings {
    static inline const QString fontSizeKey = QStringLiteral("menuBarSpeedFontSize");
    static inline const QString showOutboundModeKey = QStringLiteral("menuBarShowOutboundMode");
    static inline const QString dimKey = QStringLiteral("menuBarDimWhenNotProxying");
    static constexpr double defaultFontSize = 9;

    MenuBarDisplayMode mode = MenuBarDisplayMode::iconAndSpeed;
    double fontSize = defaultFontSize; // positive and finite
    bool showsMode = true;
    bool dimWhenNotProxying = true;

    bool operator==(const MenuBarSettings &) const = default;

    // Absent or mistyped values give the defaults: a size that is not a positive finite number
    // gives 9, a value that is not a Boolean counts as absent.
    static MenuBarSettings read(const Defaults &defaults);
    // The speed font: the system font at `size` logical pixels, regular weight.
    static QFont speedFont(double size);
};

struct MenuBarLayout {
    static constexpr double markWidth = 23;
    static constexpr double height = 22;
    static constexpr double itemPadding = 12;

    QFont font;
    MenuBarDisplayMode mode = MenuBarDisplayMode::iconAndSpeed;
    double speedWidth = 0; // the widest of "999 KB/s" … "999 TB/s", rounded up
    double speedX = 0;
    QSizeF imageSize;
    double statusItemLength = 0;

    static MenuBarLayout make(MenuBarDisplayMode mode, const QFont &font);
    bool operator==(const MenuBarLayout &) const = default;
};

struct MenuBarImageKey {
    MenuBarDisplayMode mode = MenuBarDisplayMode::iconAndSpeed;
    QFont font;
    QString upload;
    QString download;
    QString modeMark; // "D", "G", "R" or empty
    bool showsMode = true;
    bool dark = false;
    QColor ink;
    bool failed = false;

    bool operator==(const MenuBarImageKey &) const = default;
};

struct MenuBarImageCache {
    std::optional<MenuBarImageKey> lastKey;
};

namespace MenuBarLabel {

// Upload then download; none for iconOnly.
QStringList speedRows(MenuBarDisplayMode mode, const QString &upload, const QString &download);

// The speeds as one line of text, for hosts that draw text beside the icon: "↑ <up>  ↓ <down>";
// empty for iconOnly. The guide is the widest such line, so the entry keeps its width.
QString trayText(MenuBarDisplayMode mode, const QString &upload, const QString &download);
QString trayTextGuide(MenuBarDisplayMode mode);

// The full image of `layout` at `scale` device pixels per point, transparent where nothing is drawn.
QImage image(const MenuBarLayout &layout, const QString &upload, const QString &download, const QString &modeMark,
    bool showsMode, bool dark, const QColor &ink, bool failed, double scale = 1);

// What a tray host is given: the mark alone (the iconOnly drawing of the key's mark, ink and
// failure) centred in a `side` × `side` square. Hosts pad wide icons to squares and shrink them to
// the panel, so they never get the speeds.
// The mark carries an outline in the opposite colour (trayOutline), since the host never says
// whether its panel is light or dark: legible on either.
QImage trayImage(const MenuBarImageKey &key, int side);
QColor trayOutline(const QColor &ink);

// The ink: reject when failed, else white on a dark panel and black on a light one, at 0.55
// opacity when dimmed.
QColor ink(bool failed, bool dark, bool dimmed);
// "D", "G", "R" for the core's mode text ("direct", "global", anything else).
QString modeLetter(const QString &mode);

// "Palvex，<state>[，<mode>][，上传每秒 <up>，下载每秒 <down>]"; never translated.
QString accessibilityLabel(const CoreState &state, bool showsMode, MenuBarDisplayMode mode, const QString &modeMark,
    const QString &upload, const QString &download);

} // namespace MenuBarLabel

namespace PalvexMark {
// The mark's outline (a bar and a chevron opening to the right, round caps), filled by the caller;
// 518 × 374 design units scaled to fit `rect` and centred in it. y grows upwards.
QPainterPath path(const QRectF &rect);
} // namespace PalvexMark

// Bytes per second as "<at most 999> <KB|MB|GB|TB>/s", units in steps of 1000; a negative,
// infinite or not-a-number value reads as 0.
QString menuBarSpeed(double bytesPerSecond);
