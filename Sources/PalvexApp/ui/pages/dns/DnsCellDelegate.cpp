#include "DnsCellDelegate.h"

#include "ui/kit/MonitorTable.h"

#include <QFontMetricsF>
#include <QPainter>

void DnsCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    painter->save();
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(option.rect, MonitorTable::selectedRowColor(widget));
    } else if (index.row() % 2 == 1) {
        QColor wash = DS::color(DS::ColorToken::ink, widget);
        wash.setAlphaF(washAlpha);
        painter->fillRect(option.rect, wash);
    }
    const QVariant fontToken = index.data(DataTable::fontRole);
    const QVariant toneToken = index.data(DataTable::toneRole);
    const QFont font = DS::font(fontToken.isValid() ? DS::FontToken(fontToken.toInt()) : DS::FontToken::label);
    painter->setFont(font);
    painter->setPen(DS::color(toneToken.isValid() ? DS::ColorToken(toneToken.toInt()) : DS::ColorToken::ink, widget));
    const QVariant alignment = index.data(Qt::TextAlignmentRole);
    const Qt::Alignment horizontal = alignment.isValid()
        ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask
        : Qt::AlignLeft;
    const QRect cell = option.rect.adjusted(cellInset, 0, -cellInset, 0);
    const QStaticText &text = laidOut(index.data(Qt::DisplayRole).toString(), font, cell.width());
    // Where drawText puts one line: centred on the line's height, and at the cell's side.
    const QFontMetricsF metrics(font);
    const qreal y = cell.y() + (cell.height() - metrics.height()) / 2;
    qreal x = cell.x();
    if (horizontal & Qt::AlignRight)
        x += cell.width() - text.size().width();
    else if (horizontal & Qt::AlignHCenter)
        x += (cell.width() - text.size().width()) / 2;
    painter->drawStaticText(QPointF(x, y), text);
    painter->restore();
}

const QStaticText &DnsCellDelegate::laidOut(const QString &text, const QFont &font, int width) const
{
    Key key { text, font, width };
    if (const auto found = m_texts.constFind(key); found != m_texts.cend())
        return *found;
    if (m_texts.size() >= keptTexts)
        m_texts.clear();
    QStaticText laid(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    laid.setTextFormat(Qt::PlainText);
    laid.setPerformanceHint(QStaticText::AggressiveCaching);
    laid.prepare(QTransform(), font);
    return *m_texts.insert(std::move(key), std::move(laid));
}
