/*
 * Draws one menu row by hand and measures the width such a row needs. requiredWidth adds up the
 * same insets, gaps and fonts that nameRect and detailRect later use for layout, so a width taken
 * from it fits what paintEvent draws. detailRect sits flush right against the arrow or right
 * inset, and nameRect ends one column gap before it. The highlight comes from hover, a forced flag
 * or the parent QMenu's active action. activate hides every enclosing QMenu before it triggers the
 * action.
 */
#include "ui/menubar/MenuColumnView.h"

#include "ui/menubar/MenuPalette.h"

#include "Platform/Localization.h"

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

MenuColumnView::MenuColumnView(QAction *item, Content content, QSize size, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_content(std::move(content))
    , m_size(size)
{
    // Mouse tracking and WA_Hover make enter and leave events arrive, which drive m_hovered. The
    // fixed size makes the menu lay the row out at exactly m_size.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setFixedSize(size);
}

void MenuColumnView::setContent(Content content)
{
    // Content's defaulted == compares every field, so an identical update costs no repaint.
    if (content == m_content)
        return;
    m_content = std::move(content);
    update();
}

void MenuColumnView::setRowSize(QSize size)
{
    // updateGeometry makes the owning menu ask sizeHint again, which now returns the new m_size.
    if (size == m_size)
        return;
    m_size = size;
    setFixedSize(size);
    updateGeometry();
}

void MenuColumnView::setForcedHighlight(bool on)
{
    m_forcedHighlight = on;
    update();
}

QFont MenuColumnView::nameFont()
{
    return QApplication::font("QMenu");
}

QFont MenuColumnView::detailFont()
{
    // Same point size as the name font, but with a monospaced family, so changing digits keep
    // their width.
    QFont font = nameFont();
    font.setFamily(DS::monospacedFamily());
    return font;
}

double MenuColumnView::requiredWidth(const QAction *item, const QString &name, const std::optional<QString> &detail,
    bool reservesArrow, std::optional<MenuModeBadge> badge)
{
    const QFontMetricsF nameMetrics(nameFont());
    const QFontMetricsF detailMetrics(detailFont());
    // Measured on the translated text, because that is what paintEvent draws.
    const double nameWidth = nameMetrics.horizontalAdvance(Localization::translate(name));
    double column = 0;
    if (detail) {
        const QString shown = Localization::translate(*detail);
        column = detailMetrics.horizontalAdvance(shown);
        // Room for the widest figure, so that a row keeps its width while its figure changes.
        const QString testing = MenuLatencyBadge::testingText;
        // Matches a latency figure, or the testing caption in either its untranslated or its
        // translated form. For example, "12 ms" still reserves the width of "99999 ms" and of the
        // translated caption.
        if (MenuLatencyBadge::parse(detail) || *detail == testing || *detail == Localization::translate(testing)) {
            column = std::max({ column, MenuLatencyBadge { u"99999 ms"_s, 99999 }.size().width(),
                detailMetrics.horizontalAdvance(Localization::translate(testing)) });
        } else if (detail->endsWith(u"B/s"_s)) {
            column = std::max(column, detailMetrics.horizontalAdvance(u"999 KB/s"_s));
        }
    }
    // Worked example: an icon, a mode badge, no arrow and a name 100 wide give ceil(24 + 16 + 6 +
    // 100 + 48 + 12) = 206. The 48 equals modeBadgeSize's width of 24 plus columnGap.
    double left = leftInset;
    if (hasImage(item))
        left += iconSize + imageGap;
    double right = 0;
    if (badge)
        right = 48;
    else if (detail)
        right = column + columnGap;
    return std::ceil(left + nameWidth + right + (reservesArrow ? arrowInset : rightInset));
}

std::optional<QString> MenuColumnView::shownDetail() const
{
    if (!m_content.detail)
        return std::nullopt;
    return Localization::translate(*m_content.detail);
}

bool MenuColumnView::hasImage(const QAction *item)
{
    // An icon flagged with exportIconProperty counts as no image, so it takes neither space nor
    // paint.
    return item && !item->icon().isNull() && !item->property(exportIconProperty).toBool();
}

double MenuColumnView::imageOffset() const
{
    return hasImage(m_item) ? iconSize + imageGap : 0;
}

QRectF MenuColumnView::detailRect() const
{
    const QRectF bounds = rect();
    const double left = bounds.left() + leftInset + imageOffset();
    const double right = bounds.right() - (m_content.reservesArrow ? arrowInset : rightInset);
    QSizeF content;
    if (m_content.badge)
        content = modeBadgeSize;
    else if (const auto badge = MenuLatencyBadge::parse(shownDetail()))
        content = QSizeF(badge->size().width(), 17);
    else if (m_content.detail)
        content = QSizeF(QFontMetricsF(detailFont()).horizontalAdvance(Localization::translate(*m_content.detail)), plainDetailHeight);
    else
        content = QSizeF(0, plainDetailHeight);
    // The column is right-aligned but never starts left of the name's start. Its width is clipped
    // to the space left and never goes negative. For example, with right at 188 and content 60
    // wide, x is 128.
    const double x = std::max(left, right - content.width());
    const double width = std::max(0.0, std::min(content.width(), right - x));
    const double midY = bounds.top() + bounds.height() / 2.0;
    return { x, midY - content.height() / 2, width, content.height() };
}

QRectF MenuColumnView::nameRect() const
{
    const QRectF bounds = rect();
    const double left = bounds.left() + leftInset + imageOffset();
    const double right = bounds.right() - (m_content.reservesArrow ? arrowInset : rightInset);
    // With a detail or badge, the name stops one column gap before the detail. Without one, it
    // runs to the inset, and max keeps its width at zero or more.
    const double end = (m_content.detail || m_content.badge) ? detailRect().left() - columnGap : right;
    const double midY = bounds.top() + bounds.height() / 2.0;
    return { left, midY - nameHeight / 2, std::max(0.0, end - left), nameHeight };
}

bool MenuColumnView::highlighted() const
{
    // A deleted or disabled action is never lit, even when the highlight is forced.
    if (!m_item || !m_item->isEnabled())
        return false;
    if (m_forcedHighlight || m_hovered)
        return true;
    // The menu's active action also lights the row, which covers keyboard navigation.
    const auto *menu = qobject_cast<const QMenu *>(parentWidget());
    return menu && menu->activeAction() == m_item;
}

void MenuColumnView::paintEvent(QPaintEvent *)
{
    if (!m_item)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const DS::Scheme scheme = DS::scheme(this);
    const QPalette &pal = palette();
    const bool lit = highlighted();
    const bool enabled = m_item->isEnabled();
    if (lit) {
        QPainterPath selection;
        // The selection is inset 5 px on each side with a corner radius of 6.
        selection.addRoundedRect(QRectF(rect()).adjusted(5, 0, -5, 0), 6, 6);
        p.fillPath(selection, pal.color(QPalette::Active, QPalette::Highlight));
    }
    // The name is in highlight text when lit; otherwise in the secondary colour when disabled or
    // dimmed.
    const QColor nameColor = lit ? pal.color(QPalette::Active, QPalette::HighlightedText)
        : (!enabled || m_content.dimmed) ? MenuPalette::secondaryLabel(pal)
                                         : MenuPalette::label(pal);
    const QFont name = nameFont();
    p.setFont(name);
    p.setPen(nameColor);
    const QRectF nameArea = nameRect();
    p.drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(name).elidedText(Localization::translate(m_content.name), Qt::ElideMiddle, nameArea.width()));

    const QRectF detailArea = detailRect();
    // A mode badge wins over a latency badge, which wins over plain detail text.
    if (m_content.badge) {
        MenuModeBadges::draw(p, detailArea, *m_content.badge, scheme);
    } else if (const auto badge = MenuLatencyBadge::parse(shownDetail())) {
        badge->draw(p, detailArea, scheme);
    } else if (m_content.detail) {
        const QFont detail = detailFont();
        p.setFont(detail);
        // The custom detail colour applies only when the row is enabled and not lit.
        QColor color = MenuPalette::faint(pal);
        if (lit)
            color = pal.color(QPalette::Active, QPalette::HighlightedText);
        else if (enabled && m_content.detailColor.isValid())
            color = m_content.detailColor;
        p.setPen(color);
        p.drawText(detailArea.adjusted(0, 0, 1, 0), Qt::AlignRight | Qt::AlignVCenter,
            QFontMetricsF(detail).elidedText(Localization::translate(*m_content.detail), Qt::ElideMiddle, detailArea.width() + 1));
    }

    const double midY = height() / 2.0;
    if (hasImage(m_item)) {
        // The pixmap is taken at the device pixel ratio, and drawn at half opacity when the row is
        // disabled.
        const QPixmap image = m_item->icon().pixmap(QSize(int(iconSize), int(iconSize)), devicePixelRatioF());
        p.setOpacity(enabled ? 1.0 : 0.5);
        p.drawPixmap(QPointF(leftInset, midY - iconSize / 2), image);
        p.setOpacity(1.0);
    }
    const QPen stroke(nameColor, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The check mark spans x 8 to 17, inside the 24 px left inset.
    if (m_item->isCheckable() && m_item->isChecked()) {
        // The mark, drawn as in the design with y pointing down.
        p.setPen(stroke);
        p.drawPolyline(QList<QPointF> { { 8, midY }, { 11, midY + 3 }, { 17, midY - 4 } });
    }
    if (m_item->menu()) {
        // The arrow sits 19 px from the right edge, within the 28 px arrowInset that rows with a
        // submenu reserve.
        const double x = width() - 19;
        p.setPen(stroke);
        p.drawPolyline(QList<QPointF> { { x, midY + 4 }, { x + 4, midY }, { x, midY - 4 } });
    }
}

void MenuColumnView::mouseReleaseEvent(QMouseEvent *event)
{
    // Releasing outside the row, after a drag, triggers nothing.
    if (rect().contains(event->position().toPoint()))
        activate();
    event->accept();
}

void MenuColumnView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void MenuColumnView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

void MenuColumnView::activate()
{
    // A QPointer, because hiding the menus can delete the action; it is tested again before
    // trigger.
    QPointer<QAction> item = m_item;
    if (!item || !item->isEnabled() || item->menu())
        return;
    // The menu and the menus it was opened from close first.
    QList<QMenu *> chain;
    // Collects every QMenu ancestor. A row outside any menu does nothing.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w))
            chain.append(menu);
    }
    if (chain.isEmpty())
        return;
    for (QMenu *menu : chain)
        menu->hide();
    // Clears the hover so the row is not drawn lit when its menu next shows.
    m_hovered = false;
    if (item)
        item->trigger();
}
