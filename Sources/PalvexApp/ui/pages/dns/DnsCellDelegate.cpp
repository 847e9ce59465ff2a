/*
 * Draws a cell's text from a store of laid-out QStaticText keyed by text, font and cell width. A
 * text unchanged in a cell of unchanged width is elided and laid out once, and later paints only
 * position and draw it.
 */
#include "DnsCellDelegate.h"

#include <QFontMetricsF>
#include <QPainter>

void DnsCellDelegate::drawCellText(QPainter *painter, const QRect &cell, Qt::Alignment horizontal,
                                   const QString &text, const QFont &font) const
{
    const QStaticText &laid = laidOut(text, font, cell.width());
    // Where drawText puts one line: centred on the line's height, and at the cell's side.
    const QFontMetricsF metrics(font);
    // Centres one line vertically. Example: a 24-pixel cell with a 16-pixel line puts the text 4
    // pixels below the cell's top.
    const qreal y = cell.y() + (cell.height() - metrics.height()) / 2;
    qreal x = cell.x();
    if (horizontal & Qt::AlignRight)
        x += cell.width() - laid.size().width();
    else if (horizontal & Qt::AlignHCenter)
        x += (cell.width() - laid.size().width()) / 2;
    painter->drawStaticText(QPointF(x, y), laid);
}

const QStaticText &DnsCellDelegate::laidOut(const QString &text, const QFont &font, int width) const
{
    Key key { text, font, width };
    if (const auto found = m_texts.constFind(key); found != m_texts.cend())
        return *found;
    // At keptTexts entries the whole store is dropped, and the paints that follow refill it.
    if (m_texts.size() >= keptTexts)
        m_texts.clear();
    // Elision happens here, so the width in the key decides which shortened text is shown.
    QStaticText laid(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font);
    return *m_texts.insert(std::move(key), std::move(laid));
}
