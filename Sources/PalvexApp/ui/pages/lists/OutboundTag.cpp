#include "OutboundTag.h"

#include "RequestsRules.h"

#include "api/NodeReference.h"
#include "ui/kit/BoundedElide.h"

#include <QFontMetricsF>
#include <QList>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

struct Labels {
    QString shown;
    QString help;
};

// The labels of a name, each name part bounded: the decoded "source / node" keeps both parts' ends.
Labels labelsOf(const QString &name)
{
    Labels labels { BoundedElide::name(subscriptionShortLabel(name)), BoundedElide::name(name) };
    const auto parts = NodeReference::split(name);
    if (!parts)
        return labels;
    const auto source = NodeReference::decodePart(parts->source);
    const auto node = NodeReference::decodePart(parts->name);
    if (source && node)
        labels.help = BoundedElide::name(*source) + u" / "_s + BoundedElide::name(*node) + (parts->isGroup ? u" · 策略组"_s : QString());
    return labels;
}

// A name may be megabytes long, and every row through that node paints it: decoding it at every
// paint would cost the name's length each time. Records share one copy of a name (NamePool), so
// its labels are kept by that copy's storage; holding the copy keeps the storage from being reused
// for another text. On the main thread, like every painting.
const Labels &cachedLabels(const QString &name)
{
    struct Entry {
        QString name;
        Labels labels;
    };
    constexpr qsizetype kept = 64;
    static QList<Entry> entries; // the latest first
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).name.constData() == name.constData() && entries.at(i).name.size() == name.size()) {
            if (i > 0)
                entries.move(i, 0);
            return entries.first().labels;
        }
    }
    if (entries.size() >= kept)
        entries.removeLast();
    entries.prepend({ name, labelsOf(name) });
    return entries.first().labels;
}

Labels labels(const QString &name)
{
    // Short names cost less to decode than to look up.
    if (name.size() <= BoundedElide::nameLimit)
        return labelsOf(name);
    return cachedLabels(name);
}

} // namespace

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
    return labels(name).shown;
}

QString OutboundTag::helpText(const QString &name)
{
    return labels(name).help;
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
    const QString text = BoundedElide::elide(QFontMetricsF(font), shownText(name), Qt::ElideMiddle, textRect.width() + 0.5);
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
