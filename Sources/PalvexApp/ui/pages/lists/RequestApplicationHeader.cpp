/*
 * Draws the header row of an application section: a collapse chevron, the application's icon, its
 * name and a request count. Static functions size, lay out, paint and hit-test the row, so list
 * delegates and the widget share one drawing. layout() puts the mark and icon at the left and the
 * count against the right edge. The name gets the room between them, cut in the middle when it
 * does not fit. RequestApplicationHeaderView is a button around that drawing. It holds the
 * Content, fetches the icon again only when the process changes, and repaints on content changes
 * and on hover.
 */
#include "RequestApplicationHeader.h"

#include "ListTexts.h"

#include "engine/AppNames.h"
#include "ui/kit/Symbols.h"

#include "Platform/Localization.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The mark's glyph is drawn larger than its box: the symbol font's chevrons fill a third of it.
constexpr int markGlyph = 16;

// The fonts are looked up on each call, not stored.
QFont nameFont() { return DS::font(DS::FontToken::labelStrong); }
QFont countFont() { return DS::font(DS::FontToken::small); }

QPainterPath surface(const QRectF &rect)
{
    QPainterPath path;
    // Painting and hit-testing share this path, so a press in a cut-off corner misses the button.
    path.addRoundedRect(rect, RequestApplicationHeader::radius, RequestApplicationHeader::radius);
    return path;
}

} // namespace

QString RequestApplicationHeader::shownName(const QString &name)
{
    // Only the unknown-application name goes through translation; real names are shown as they
    // are.
    return name == AppNames::unknownName ? Localization::translate(name) : name;
}

QString RequestApplicationHeader::countText(qsizetype count)
{
    // The number is part of the text being translated, so the whole phrase is looked up for each
    // count.
    return Localization::translate(QString::number(count) + ListTexts::requestCountSuffix);
}

QString RequestApplicationHeader::stateText(bool collapsed)
{
    return Localization::translate(collapsed ? ListTexts::collapsed : ListTexts::expanded);
}

int RequestApplicationHeader::height()
{
    // The height is the larger of the icon and the taller font, rounded up, plus the inset above
    // and below. For example, with an inset of 6, an icon of 16 and font heights of 15.2 and 17.4:
    // 12 + ceil(17.4) = 30.
    const qreal text = std::max(QFontMetricsF(nameFont()).height(), QFontMetricsF(countFont()).height());
    return 2 * inset + int(std::ceil(std::max<qreal>(iconSize, text)));
}

int RequestApplicationHeader::idealWidth(const Content &content)
{
    const qreal name = QFontMetricsF(nameFont()).horizontalAdvance(shownName(content.name));
    const qreal count = QFontMetricsF(countFont()).horizontalAdvance(countText(content.count));
    // The width that shows the name in full, with nothing elided, plus the gap before the count.
    return int(std::ceil(2 * inset + markWidth + spacing + iconSize + spacing + name + minimumGap + count));
}

RequestApplicationHeader::Layout RequestApplicationHeader::layout(const QRectF &rect, const Content &content)
{
    Layout l;
    const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
    const qreal middle = inner.center().y();
    l.mark = QRectF(inner.left(), middle - markWidth / 2.0, markWidth, markWidth);
    l.icon = QRectF(l.mark.right() + spacing, middle - iconSize / 2.0, iconSize, iconSize);

    const QFontMetricsF countMetrics(countFont());
    l.shownCount = countText(content.count);
    const qreal countWidth = std::ceil(countMetrics.horizontalAdvance(l.shownCount));
    // The count is right-aligned against the inner edge. Its width is rounded up so the text fits
    // without being cut.
    l.count = QRectF(inner.right() - countWidth, middle - countMetrics.height() / 2, countWidth, countMetrics.height());

    const QFontMetricsF nameMetrics(nameFont());
    const QString full = shownName(content.name);
    const qreal nameLeft = l.icon.right() + spacing;
    // Clamped at zero when the count reaches back over the icon; the name then gets no room.
    const qreal room = std::max<qreal>(0, l.count.left() - minimumGap - nameLeft);
    // elidedText is called only when the full name is too wide for the room.
    l.shownName = nameMetrics.horizontalAdvance(full) <= room ? full : nameMetrics.elidedText(full, Qt::ElideMiddle, room);
    // Capped at `room`, because rounding the width up could push the name into the gap before the
    // count.
    const qreal nameWidth = std::min(room, std::ceil(nameMetrics.horizontalAdvance(l.shownName)));
    l.name = QRectF(nameLeft, middle - nameMetrics.height() / 2, nameWidth, nameMetrics.height());
    return l;
}

void RequestApplicationHeader::paint(QPainter &painter, const QRectF &rect, const Content &content, const QIcon &icon,
    DS::Scheme scheme, bool hovered)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath shape = surface(rect);
    painter.fillPath(shape, DS::color(DS::ColorToken::surface, scheme));
    // The hover fill is drawn on top of the surface, not in its place.
    if (hovered)
        painter.fillPath(shape, DS::color(DS::ColorToken::well, scheme));

    // The divider along the bottom edge, at half opacity, inside the rounded shape.
    painter.save();
    // The clip keeps the divider's ends inside the rounded corners.
    painter.setClipPath(shape);
    QColor divider = DS::color(DS::ColorToken::stroke, scheme);
    divider.setAlphaF(divider.alphaF() * 0.5f);
    painter.fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1), divider);
    painter.restore();

    const Layout l = layout(rect, content);
    const QColor secondary = DS::color(DS::ColorToken::ink2, scheme);

    painter.setPen(secondary);
    painter.setFont(Symbols::font(markGlyph));
    // The glyph box is markGlyph square, centred on the smaller mark box; see markGlyph above.
    const QRectF markBox(l.mark.center().x() - markGlyph / 2.0, l.mark.center().y() - markGlyph / 2.0, markGlyph, markGlyph);
    painter.drawText(markBox, Qt::AlignCenter, Symbols::glyph(content.collapsed ? u"chevron.right"_s : u"chevron.down"_s));

    // A null icon, whether for the fallback name or one that failed to load, is drawn as the
    // fallback symbol glyph.
    if (!icon.isNull()) {
        icon.paint(&painter, l.icon.toAlignedRect());
    } else {
        painter.setFont(Symbols::font(iconSize));
        painter.drawText(l.icon, Qt::AlignCenter, Symbols::glyph(AppNames::fallbackIcon));
    }

    painter.setPen(DS::color(DS::ColorToken::ink, scheme));
    painter.setFont(nameFont());
    // One extra pixel on the right keeps a name whose width was rounded up from being clipped by
    // drawText.
    painter.drawText(l.name.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter, l.shownName);

    painter.setPen(secondary);
    painter.setFont(countFont());
    painter.drawText(l.count.adjusted(-1, 0, 1, 0), Qt::AlignRight | Qt::AlignVCenter, l.shownCount);
    painter.restore();
}

bool RequestApplicationHeader::hit(const QRectF &rect, const QPointF &point)
{
    return surface(rect).contains(point);
}

QIcon RequestApplicationHeader::icon(const std::optional<QString> &process, AppNames &names)
{
    // Pixmaps belong to the GUI thread; the names behind them may come from any thread.
    Q_ASSERT(!qApp || QThread::currentThread() == qApp->thread());
    // Icons are cached for the life of the process by icon name. Icons that failed to load are
    // stored as null icons, so the lookup is not tried again.
    static QHash<QString, QIcon> made;
    const QString name = names.icon(process);
    // The fallback is never cached; the caller receives a null icon and paint() draws the glyph
    // instead.
    if (name == AppNames::fallbackIcon)
        return {};
    if (const auto found = made.constFind(name); found != made.cend())
        return *found;
    QIcon icon = QDir::isAbsolutePath(name) ? QIcon(name) : QIcon::fromTheme(name);
    // An icon that gives no pixmap at iconSize counts as missing, so the glyph is drawn instead of
    // an empty box.
    if (icon.pixmap(iconSize, iconSize).isNull())
        icon = QIcon();
    made.insert(name, icon);
    return icon;
}

RequestApplicationHeaderView::RequestApplicationHeaderView(AppNames &names, QWidget *parent)
    : QAbstractButton(parent), m_names(names)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Fetched once here for the default content; setContent() replaces it only when the process
    // changes.
    m_icon = RequestApplicationHeader::icon(m_content.process, m_names);
    setAccessibleDescription(RequestApplicationHeader::stateText(m_content.collapsed));
}

void RequestApplicationHeaderView::setContent(const RequestApplicationHeader::Content &content)
{
    // Identical content returns early, so repeated feeds cause no relayout or repaint.
    if (content == m_content)
        return;
    const bool newProcess = content.process != m_content.process;
    m_content = content;
    if (newProcess)
        m_icon = RequestApplicationHeader::icon(m_content.process, m_names);
    setAccessibleName(RequestApplicationHeader::shownName(m_content.name));
    setAccessibleDescription(RequestApplicationHeader::stateText(m_content.collapsed));
    // The ideal width depends on the name and the count, so the layout must ask for the size
    // again.
    updateGeometry();
    update();
}

QSize RequestApplicationHeaderView::sizeHint() const
{
    return { RequestApplicationHeader::idealWidth(m_content), RequestApplicationHeader::height() };
}

QSize RequestApplicationHeaderView::minimumSizeHint() const
{
    using H = RequestApplicationHeader;
    // The minimum leaves out the name, which can shrink to nothing, but always keeps room for the
    // whole count.
    const int fixed = 2 * H::inset + H::markWidth + H::spacing + H::iconSize + H::spacing + H::minimumGap
        + int(std::ceil(QFontMetricsF(DS::font(DS::FontToken::small)).horizontalAdvance(H::countText(m_content.count))));
    return { fixed, H::height() };
}

void RequestApplicationHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The highlight is shown while the pointer is over the row and also while it is pressed.
    RequestApplicationHeader::paint(painter, QRectF(rect()), m_content, m_icon, DS::scheme(this), m_hovering || isDown());
}

bool RequestApplicationHeaderView::hitButton(const QPoint &pos) const
{
    // Presses are tested against the rounded shape rather than the whole rectangle.
    return RequestApplicationHeader::hit(QRectF(rect()), QPointF(pos));
}

void RequestApplicationHeaderView::enterEvent(QEnterEvent *e)
{
    // The hover flag is set before the base handler runs; the next paint picks it up.
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(e);
}

void RequestApplicationHeaderView::leaveEvent(QEvent *e)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(e);
}
