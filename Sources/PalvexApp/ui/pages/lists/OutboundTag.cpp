#include "OutboundTag.h"

#include "RequestsRules.h"

#include "api/NodeReference.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

OutboundTag::OutboundTag(const QString &name, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setName(name);
}

void OutboundTag::setName(const QString &name)
{
    m_name = name;
    setToolTip(helpText(name));
    setAccessibleName(shownText(name));
    updateGeometry();
    update();
}

QString OutboundTag::shownText(const QString &name)
{
    return subscriptionShortLabel(name);
}

QString OutboundTag::helpText(const QString &name)
{
    return subscriptionNodeLabel(name);
}

DS::ColorToken OutboundTag::dotTone(const QString &name)
{
    switch (RequestsRules::outboundClass(name)) {
    case OutboundClass::reject: return DS::ColorToken::fail;
    case OutboundClass::direct: return DS::ColorToken::ok;
    case OutboundClass::proxy: return DS::ColorToken::accent;
    }
    return DS::ColorToken::accent;
}

int OutboundTag::idealWidth(const QString &name)
{
    const QFontMetricsF metrics(DS::font(DS::FontToken::caption));
    return 2 * padding + dot + spacing + int(std::ceil(metrics.horizontalAdvance(shownText(name))));
}

void OutboundTag::paint(QPainter &painter, const QRectF &rect, const QString &name, DS::Scheme scheme)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
    painter.fillPath(capsule, DS::color(DS::ColorToken::well, scheme));

    const QRectF dotRect(rect.left() + padding, rect.center().y() - dot / 2.0, dot, dot);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DS::color(dotTone(name), scheme));
    painter.drawEllipse(dotRect);

    const QFont font = DS::font(DS::FontToken::caption);
    painter.setFont(font);
    painter.setPen(DS::color(DS::ColorToken::ink, scheme));
    const QRectF textRect(dotRect.right() + spacing, rect.top(), rect.right() - padding - dotRect.right() - spacing, rect.height());
    const QString text = QFontMetricsF(font).elidedText(shownText(name), Qt::ElideMiddle, textRect.width() + 0.5);
    painter.drawText(textRect.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    painter.restore();
}

QSize OutboundTag::sizeHint() const
{
    return { idealWidth(m_name), tagHeight };
}

QSize OutboundTag::minimumSizeHint() const
{
    return { 2 * padding + dot + spacing + 24, tagHeight };
}

void OutboundTag::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF box(0, (height() - tagHeight) / 2.0, std::min(width(), idealWidth(m_name)), tagHeight);
    paint(painter, box, m_name, DS::scheme(this));
}
