/*
 * Paints an antialiased 6×6 circle filling the widget, its colour resolved from the tone for this
 * widget at each paint.
 */
#include "ToneDot.h"

#include <QPainter>

ToneDot::ToneDot(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(6, 6);
}

void ToneDot::setTone(DS::ColorToken tone)
{
    if (tone == m_tone)
        return;
    m_tone = tone;
    update();
}

void ToneDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DS::color(m_tone, this));
    painter.drawEllipse(QRectF(rect()));
}
