/*
 * Classifies an outbound through RequestsRules as reject, direct or proxy, and paints a rounded
 * square in that class's colours with the network glyph centred on it. The free paint function
 * draws at any point with any painter. RequestDestinationTile wraps it as a fixed-size widget that
 * paints at its own origin in its own scheme.
 */
#include "RequestDestinationIcon.h"

#include "ui/pages/lists/RequestsRules.h"
#include "ui/pages/lists/RequestsTexts.h"

#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace RequestDestinationIcon {

namespace {

// The system red of both schemes.
QColor systemRed(DS::Scheme scheme)
{
    return scheme == DS::Scheme::dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
}

} // namespace

QColor symbolColor(const QString &outbound, DS::Scheme scheme)
{
    switch (RequestsRules::outboundClass(outbound)) {
    case OutboundClass::reject: return systemRed(scheme);
    case OutboundClass::direct: return DS::color(DS::ColorToken::ink2, scheme);
    case OutboundClass::proxy: return DS::color(DS::ColorToken::accent, scheme);
    }
    // Used only for a class outside the three handled above.
    return DS::color(DS::ColorToken::accent, scheme);
}

QColor tileColor(const QString &outbound, DS::Scheme scheme)
{
    QColor fill;
    switch (RequestsRules::outboundClass(outbound)) {
    case OutboundClass::reject:
        fill = systemRed(scheme);
        // The reject and proxy tiles use their symbol colour at 12% opacity. The direct tile
        // instead uses ink at 7%, so it stays fainter than its ink2 glyph.
        fill.setAlphaF(0.12f);
        break;
    case OutboundClass::direct:
        fill = DS::color(DS::ColorToken::ink, scheme);
        fill.setAlphaF(0.07f);
        break;
    case OutboundClass::proxy:
        fill = DS::color(DS::ColorToken::accent, scheme);
        fill.setAlphaF(0.12f);
        break;
    }
    return fill;
}

void paint(QPainter &painter, const QPointF &topLeft, const QString &outbound, DS::Scheme scheme)
{
    // Save and restore leave the caller's pen, font and hints unchanged after drawing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(topLeft, QSizeF(size, size));
    QPainterPath shape;
    // A 28-unit square with 8.4 radii, about 30% of its side.
    shape.addRoundedRect(tile, radius, radius);
    painter.fillPath(shape, tileColor(outbound, scheme));
    painter.setPen(symbolColor(outbound, scheme));
    painter.setFont(Symbols::font(16));
    painter.drawText(tile, Qt::AlignCenter, Symbols::glyph(u"network"_s));
    painter.restore();
}

} // namespace RequestDestinationIcon

RequestDestinationTile::RequestDestinationTile(const QString &outbound, QWidget *parent)
    : QWidget(parent), m_outbound(outbound)
{
    // Fixed at the icon's size, so layouts never stretch the tile.
    setFixedSize(RequestDestinationIcon::size, RequestDestinationIcon::size);
    setAccessibleName(Localization::translateKey(RequestsTexts::destination));
}

void RequestDestinationTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Reads the scheme at each paint, so a scheme change repaints in the new colours.
    RequestDestinationIcon::paint(painter, QPointF(0, 0), m_outbound, DS::scheme(this));
}
