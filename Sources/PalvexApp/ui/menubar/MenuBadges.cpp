/*
 * Draws the two right-column badges of a menu row with QPainter. The mode badge is a rounded
 * square with a white letter; the latency badge is a pill whose colour follows the figure. parse
 * turns a row's detail text into a MenuLatencyBadge once, and size, fill and draw then read only
 * its text and latency, so a caller sizes the rect with size() and hands it back to draw. Both
 * draws save and restore the painter, so the caller's pen, font and hints survive.
 */
#include "ui/menubar/MenuBadges.h"

#include "ui/menubar/MenuPalette.h"

#include "Platform/Localization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace MenuModeBadges {

QString letter(MenuModeBadge badge)
{
    // rule breaks out to the shared return below, which also covers any value outside the three
    // enumerators.
    switch (badge) {
    case MenuModeBadge::direct:
        return u"D"_s;
    case MenuModeBadge::global:
        return u"G"_s;
    case MenuModeBadge::rule:
        break;
    }
    return u"R"_s;
}

void draw(QPainter &painter, const QRectF &rect, MenuModeBadge badge, DS::Scheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = MenuPalette::color(MenuPalette::Role::mode, scheme);
    // The border: the fill blended 18 % towards black.
    const QColor border = QColor::fromRgbF(fill.redF() * 0.82f, fill.greenF() * 0.82f, fill.blueF() * 0.82f);
    QPainterPath shape;
    // Inset by half a pixel so that the 0.7-wide border, centred on the path, stays inside rect.
    shape.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4.5, 4.5);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(border, 0.7));
    painter.drawPath(shape);
    QFont font(DS::monospacedFamily());
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString text = letter(badge);
    const QFontMetricsF metrics(font);
    // The box is the advance width by the font's full height, not the glyph's ink, so the letter
    // sits at the font's own vertical centre.
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    // Flooring snaps the box to whole pixels: a 20 × 20 rect at (0, 0) with an 8.4 × 17 box gives
    // x = floor(10 − 4.2) = 5 and y = floor(10 − 8.5) = 1.
    painter.drawText(QRectF(std::floor(rect.center().x() - size.width() / 2), std::floor(rect.center().y() - size.height() / 2),
                         size.width(), size.height()),
        Qt::AlignCenter, text);
    painter.restore();
}

} // namespace MenuModeBadges

std::optional<MenuLatencyBadge> MenuLatencyBadge::parse(const std::optional<QString> &detail)
{
    if (!detail)
        return std::nullopt;
    const QString &text = *detail;
    // chopped(3) drops " ms": "123 ms" leaves "123", which gives latency 123; " ms" alone leaves
    // an empty number and falls through.
    if (text.endsWith(u" ms"_s)) {
        const QStringView number = QStringView(text).chopped(3);
        // Only ASCII 0–9 pass, so text that toLongLong might still read, such as "-5", gives no
        // figure.
        const bool digits = !number.isEmpty() && std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
        bool ok = false;
        const qint64 value = number.toLongLong(&ok);
        // ok is false when the digits overflow qint64; such text falls through to the failure
        // checks and ends with no badge.
        if (digits && ok)
            return MenuLatencyBadge { text, value };
    }
    // Each failure text matches as written or as its current translation.
    for (const QString &failure : { u"超时"_s, u"失败"_s }) {
        if (text == failure || text == Localization::translate(failure))
            return MenuLatencyBadge { text, -1 };
    }
    const QString untested = u"未测试"_s;
    if (text == untested || text == Localization::translate(untested))
        return MenuLatencyBadge { text, std::nullopt };
    return std::nullopt;
}

QFont MenuLatencyBadge::font()
{
    QFont font(DS::monospacedFamily());
    font.setPixelSize(12);
    return font;
}

QSizeF MenuLatencyBadge::size() const
{
    // The extra 12 leaves 6 pixels on each side; an advance of 30.2 gives 31 + 12 = 43 by 17.
    return { std::ceil(QFontMetricsF(font()).horizontalAdvance(text)) + 12, 17 };
}

QColor MenuLatencyBadge::fill(DS::Scheme scheme) const
{
    using MenuPalette::Role;
    // Bands: untested gives the background; 0–299 is good, 300–499 medium, and −1 or 500 and up
    // poor (299 good, 300 medium, 500 poor).
    if (!latency)
        return MenuPalette::color(Role::latencyBackground, scheme);
    if (*latency >= 0 && *latency < 300)
        return MenuPalette::color(Role::latencyGood, scheme);
    if (*latency >= 300 && *latency < 500)
        return MenuPalette::color(Role::latencyMedium, scheme);
    return MenuPalette::color(Role::latencyPoor, scheme);
}

void MenuLatencyBadge::draw(QPainter &painter, const QRectF &rect, DS::Scheme scheme) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, 3, 3);
    painter.fillPath(shape, fill(scheme));
    painter.setFont(font());
    // White text sits only on the coloured fills; the untested badge takes the palette's
    // foreground on its background.
    painter.setPen(latency ? QColor(Qt::white) : MenuPalette::color(MenuPalette::Role::latencyForeground, scheme));
    const QFontMetricsF metrics(font());
    const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
    painter.drawText(QRectF(std::floor(rect.center().x() - size.width() / 2), std::floor(rect.center().y() - size.height() / 2),
                         size.width(), size.height()),
        Qt::AlignCenter, text);
    painter.restore();
}
