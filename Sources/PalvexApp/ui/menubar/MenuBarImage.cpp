/*
 * Draws the tray entry in code. MenuBarSettings::read takes the settings from Defaults,
 * MenuBarLayout::make turns a display mode and a speed font into fixed geometry, and
 * MenuBarLabel::image paints the mark, its badge and the two speed rows into a transparent image
 * at a given scale. trayImage reuses the same logo drawing for the square host icon, ringed by an
 * outline of the opposite lightness. All drawing works in a 22-point-high space whose design y
 * runs upwards, converted by flipped. menuBarSpeed and accessibilityLabel produce the texts that
 * the image and the tooltip carry.
 */
#include "ui/menubar/MenuBarImage.h"

#include "ui/menubar/MenuPalette.h"

#include "Platform/Defaults.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScreen>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

std::optional<bool> storedBool(const Defaults &defaults, const QString &key)
{
    return defaults.boolValue(key);
}

std::optional<double> storedNumber(const Defaults &defaults, const QString &key)
{
    // A stored integer is accepted as a double too, so 12 and 12.0 both give 12; any other stored
    // type counts as absent.
    const std::optional<Defaults::Value> value = defaults.value(key);
    if (!value)
        return std::nullopt;
    if (const auto *d = std::get_if<double>(&*value))
        return *d;
    if (const auto *i = std::get_if<qint64>(&*value))
        return double(*i);
    return std::nullopt;
}

// The design's y grows upwards from the bottom edge of a 22-point image.
QRectF flipped(double x, double y, double w, double h)
{
    // For example, y 7 and h 13 give a top of 22 − 7 − 13 = 2, so the rect spans 2 to 15 from the
    // top.
    return QRectF(x, MenuBarLayout::height - y - h, w, h);
}

QFont badgeFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // 6.8 logical pixels as points at 96 dpi: 6.8 × 0.75 = 5.1 pt.
    font.setPointSizeF(6.8 * 72.0 / 96.0);
    font.setWeight(QFont::Black);
    return font;
}

// The mark and its badge, on a painter whose device holds nothing else under them (the cut-outs
// clear whatever is there).
void drawLogo(QPainter &p, const QString &modeMark, bool showsMode, const QColor &ink, bool failed)
{
    const QString letter = showsMode ? modeMark : QString();
    // A failure always gets a badge, even with no mode letter.
    const bool badge = !letter.isEmpty() || failed;
    // With a badge, the mark shrinks to 15.5 × 13 and sits higher (2 to 15 from the top), leaving
    // the lower right free; without one, it takes 17 × 14 (4 to 18).
    const QRectF markRect = badge ? flipped(0, 7, 15.5, 13) : flipped(0.5, 4, 17, 14);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(PalvexMark::path(markRect));
    if (badge) {
        // The 9-point square sits 1.2 above the bottom and overlaps the mark's right edge by 2.8;
        // a mark ending at 15.5 gives x from 12.7 to 21.7.
        const QRectF square = flipped(markRect.right() - 2.8, 1.2, 9, 9);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        // A ring 1.2 wider than the square is cleared first, leaving a transparent gap between the
        // badge and the mark.
        p.drawRoundedRect(square.adjusted(-1.2, -1.2, 1.2, 1.2), 3.2, 3.2);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setBrush(ink);
        p.drawRoundedRect(square, 2.4, 2.4);
        const QString text = failed ? u"!"_s : letter;
        const QFont font = badgeFont();
        const QFontMetricsF metrics(font);
        const QRectF bounds = metrics.tightBoundingRect(text);
        // Centred on the glyph's ink, a quarter point above the middle.
        QPainterPath glyph;
        glyph.addText(square.center().x() - bounds.center().x(), square.center().y() - bounds.center().y() - 0.25, font, text);
        // The glyph is cleared out of the filled square rather than painted, so the letter shows
        // whatever lies behind the image.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setBrush(Qt::black);
        p.drawPath(glyph);
    }
    p.restore();
}

QImage transparent(QSizeF size, double scale)
{
    // Rounded up, so a fractional size at this scale keeps its last pixel row and column; 23 × 22
    // at scale 2 gives 46 × 44.
    QImage image(QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

MenuBarSettings MenuBarSettings::read(const Defaults &defaults)
{
    MenuBarSettings s;
    s.mode = MenuBarDisplayModes::stored(defaults);
    // The size must be finite and positive: 0, a negative number or NaN keeps the default 9.
    if (const std::optional<double> size = storedNumber(defaults, fontSizeKey); size && std::isfinite(*size) && *size > 0)
        s.fontSize = *size;
    s.showsMode = storedBool(defaults, showOutboundModeKey).value_or(true);
    s.dimWhenNotProxying = storedBool(defaults, dimKey).value_or(true);
    return s;
}

QFont MenuBarSettings::speedFont(double size)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sizes are logical pixels, and may have a fraction: a point size at the 96-dpi logical scale.
    font.setPointSizeF(size * 72.0 / 96.0);
    font.setWeight(QFont::Normal);
    return font;
}

MenuBarLayout MenuBarLayout::make(MenuBarDisplayMode mode, const QFont &font)
{
    MenuBarLayout layout;
    layout.font = font;
    layout.mode = mode;
    const QFontMetricsF metrics(font);
    double widest = 0;
    // Sized on "999 <unit>/s", the largest figure menuBarSpeed gives in each unit.
    for (const QString &unit : { u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s })
        widest = std::max(widest, metrics.horizontalAdvance(u"999 "_s + unit + u"/s"_s));
    layout.speedWidth = std::ceil(widest);
    // speedOnly puts the speeds at x 0, and the other modes leave markWidth for the mark;
    // iconAndSpeed with a speedWidth of 40 gives an image 23 + 40 = 63 wide and a status item 75
    // long.
    layout.speedX = mode == MenuBarDisplayMode::speedOnly ? 0 : markWidth;
    const double width = mode == MenuBarDisplayMode::iconOnly ? markWidth : layout.speedX + layout.speedWidth;
    layout.imageSize = QSizeF(width, height);
    layout.statusItemLength = width + itemPadding;
    return layout;
}

namespace MenuBarLabel {

QStringList speedRows(MenuBarDisplayMode mode, const QString &upload, const QString &download)
{
    if (mode == MenuBarDisplayMode::iconOnly)
        return {};
    return { upload, download };
}

QString trayText(MenuBarDisplayMode mode, const QString &upload, const QString &download)
{
    if (mode == MenuBarDisplayMode::iconOnly)
        return {};
    return u"↑ "_s + upload + u"  ↓ "_s + download;
}

QString trayTextGuide(MenuBarDisplayMode mode)
{
    return trayText(mode, u"999 KB/s"_s, u"999 KB/s"_s);
}

QImage image(const MenuBarLayout &layout, const QString &upload, const QString &download, const QString &modeMark,
    bool showsMode, bool dark, const QColor &ink, bool failed, double scale)
{
    Q_UNUSED(dark); // the ink already says it
    QImage result = transparent(layout.imageSize, scale);
    if (layout.mode != MenuBarDisplayMode::speedOnly) {
        // The logo in a layer of its own, so that its cut-outs clear only the logo.
        QImage logo = transparent(layout.imageSize, scale);
        {
            QPainter p(&logo);
            p.scale(scale, scale);
            drawLogo(p, modeMark, showsMode, ink, failed);
        }
        QPainter p(&result);
        // This painter is not scaled: the logo layer is already in device pixels, at the same size
        // as result.
        p.drawImage(0, 0, logo);
    }
    if (layout.mode != MenuBarDisplayMode::iconOnly) {
        QPainter p(&result);
        p.scale(scale, scale);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(layout.font);
        p.setPen(ink);
        const QStringList rows = speedRows(layout.mode, upload, download);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // Row 0 (upload) takes design y 11 to 22, the upper half, and row 1 (download) takes y
            // 0 to 11; both are right-aligned in the speed column.
            const QRectF rect = flipped(layout.speedX, 11 - 11 * double(i), layout.speedWidth, 11);
            p.drawText(rect, Qt::AlignRight | Qt::AlignVCenter, rows.at(i));
        }
    }
    // With the ratio set, the image reports its size in points, matching layout.imageSize.
    result.setDevicePixelRatio(scale);
    return result;
}

namespace {

// The mark alone in `color`, `inner` wide, centred in a `side` square.
QImage markImage(const MenuBarImageKey &key, const QColor &color, int side, double inner)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The 23-wide design is scaled so that its width fills inner, then centred: side 22 and inner
    // 20 give a scale of about 0.87 and offsets of 1 and about 1.43.
    const double scale = inner / MenuBarLayout::markWidth;
    p.translate((side - inner) / 2, (side - MenuBarLayout::height * scale) / 2);
    p.scale(scale, scale);
    drawLogo(p, key.modeMark, key.showsMode, color, key.failed);
    return image;
}

} // namespace

QColor trayOutline(const QColor &ink)
{
    // Light around a dark mark, dark around a light one: the panel's colour is never told.
    QColor outline = ink.lightnessF() < 0.5 ? QColor(255, 255, 255) : QColor(28, 28, 30);
    outline.setAlphaF(0.9f * ink.alphaF());
    return outline;
}

QImage trayImage(const MenuBarImageKey &key, int side)
{
    // The outline is one pixel per 22 of side, at least 1: 22 gives 1 and 44 gives 2.
    const int width = std::max(1, int(std::lround(side / 22.0)));
    // Both copies shrink by the outline width on each side, so the ring drawn around them stays
    // within side.
    const QImage mark = markImage(key, key.ink, side, side - 2.0 * width);
    const QImage halo = markImage(key, trayOutline(key.ink), side, side - 2.0 * width);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    // The halo is stamped at every offset within width in both directions, which thickens it into
    // a ring around the mark.
    for (int dx = -width; dx <= width; ++dx)
        for (int dy = -width; dy <= width; ++dy)
            if (dx != 0 || dy != 0)
                p.drawImage(QPoint(dx, dy), halo);
    // The mark's cut-outs show the outline's colour, not the panel's.
    p.drawImage(QPoint(0, 0), halo);
    p.drawImage(QPoint(0, 0), mark);
    return image;
}

QColor ink(bool failed, bool dark, bool dimmed)
{
    QColor base = failed ? MenuPalette::color(MenuPalette::Role::reject, dark ? DS::Scheme::dark : DS::Scheme::light)
                         : (dark ? QColor(Qt::white) : QColor(Qt::black));
    base.setAlphaF(dimmed ? 0.55f : 1.0f);
    return base;
}

QString modeLetter(const QString &mode)
{
    if (mode == u"direct"_s)
        return u"D"_s;
    if (mode == u"global"_s)
        return u"G"_s;
    return u"R"_s;
}

QString accessibilityLabel(const CoreState &state, bool showsMode, MenuBarDisplayMode mode, const QString &modeMark,
    const QString &upload, const QString &download)
{
    QString label = u"Palvex，"_s;
    switch (state.kind()) {
    case CoreState::Kind::stopped:
        label += u"已停止"_s;
        break;
    case CoreState::Kind::starting:
        label += u"启动中…"_s;
        break;
    case CoreState::Kind::running:
        label += u"运行中"_s;
        break;
    case CoreState::Kind::failed:
        label += u"出错"_s;
        break;
    }
    if (showsMode && mode != MenuBarDisplayMode::speedOnly) {
        // Any mark other than "D" or "G", the empty one included, reads as rule.
        const QString text = modeMark == u"D"_s ? u"直接连接"_s : modeMark == u"G"_s ? u"全局代理"_s : u"规则判定"_s;
        label += u"，"_s + text;
    }
    if (mode != MenuBarDisplayMode::iconOnly)
        label += u"，上传每秒 "_s + upload + u"，下载每秒 "_s + download;
    return label;
}

} // namespace MenuBarLabel

namespace PalvexMark {

QPainterPath path(const QRectF &r)
{
    // One scale for both axes keeps the proportions, and the tighter fit wins: 15.5 × 13 gives
    // min(13/374, 15.5/518) ≈ 0.0299.
    const double s = std::min(r.height() / 374.0, r.width() / 518.0);
    // This is the left edge of the centred 518-wide design, moved 35 units in, where the round cap
    // of the 70-wide stroke ends.
    const double x0 = r.center().x() - 259 * s + 35 * s;
    const double y0 = r.center().y();
    QPainterPath lines;
    lines.moveTo(x0, y0);
    lines.lineTo(x0 + 170 * s, y0);
    lines.moveTo(x0 + 272 * s, y0);
    lines.lineTo(x0 + 448 * s, y0 - 152 * s);
    lines.moveTo(x0 + 272 * s, y0);
    lines.lineTo(x0 + 448 * s, y0 + 152 * s);
    QPainterPathStroker stroker;
    stroker.setWidth(70 * s);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    // The strokes become one filled outline; simplified merges the two chevron arms where they
    // meet.
    QPainterPath outline = stroker.createStroke(lines).simplified();
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

} // namespace PalvexMark

QString menuBarSpeed(double value)
{
    if (!std::isfinite(value) || value < 0)
        value = 0;
    static const char *const units[] = { "KB", "MB", "GB", "TB" };
    // Values below 1e6 stay in KB, so 1234 B/s reads "1 KB/s".
    int step = 1;
    if (value >= 1e12)
        step = 4;
    else if (value >= 1e9)
        step = 3;
    else if (value >= 1e6)
        step = 2;
    // The cap keeps the text within the width MenuBarLayout measured: 2e15 B/s is 2000 TB, shown
    // as "999 TB/s", and 999999 B/s shows as "999 KB/s".
    const double number = std::min(value / std::pow(1000.0, step), 999.0);
    char buffer[32];
    // Fixed format with no fraction digits rounds to a whole number, and 32 characters hold any
    // capped value.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 0);
    return QString::fromLatin1(buffer, result.ptr - buffer) + u' ' + QLatin1StringView(units[step - 1]) + u"/s"_s;
}
