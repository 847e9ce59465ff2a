#include "ChipGrid.h"

#include "AdaptiveGrid.h"
#include "DesignSystem.h"
#include "GroupCard.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include <algorithm>

namespace {

// Rows kept built beyond either edge of the view, so that a small scroll finds its chips ready.
constexpr qsizetype spareRows = 1;

bool takesTab(const QWidget *w)
{
    return (w->focusPolicy() & Qt::TabFocus) && !w->isWindow();
}

// The last widget Tab can reach inside `w`, itself included, in the order they were made.
QWidget *lastTabStop(QWidget *w)
{
    const QObjectList &children = w->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (auto *child = qobject_cast<QWidget *>(*it); child && !child->isWindow() && !child->isHidden())
            if (QWidget *stop = lastTabStop(child))
                return stop;
    return takesTab(w) ? w : nullptr;
}

// The widget Tab reaches just before `w`: the last stop among the siblings made before it, or
// its parent, up to the window. (The grid itself joins the focus chain late, when the card
// expands, so the chain cannot tell.)
QWidget *tabStopBefore(QWidget *w)
{
    for (QWidget *node = w; node && !node->isWindow() && node->parentWidget(); node = node->parentWidget()) {
        QWidget *parent = node->parentWidget();
        const QObjectList &siblings = parent->children();
        for (qsizetype i = siblings.indexOf(node) - 1; i >= 0; --i)
            if (auto *sibling = qobject_cast<QWidget *>(siblings.at(i)); sibling && !sibling->isWindow() && !sibling->isHidden())
                if (QWidget *stop = lastTabStop(sibling))
                    return stop;
        if (takesTab(parent))
            return parent;
    }
    return nullptr;
}

} // namespace

ChipGrid::ChipGrid(bool interactive, QWidget *parent)
    : QWidget(parent), m_interactive(interactive)
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChipGrid::setState(const GroupCardState &state)
{
    // The grid holds the state for its chips: a latency result asks only the chips in view, and
    // each redraws only when its look changed.
    m_state = state;
    refreshChips();
}

ChipGrid::~ChipGrid()
{
    for (const QPointer<QWidget> &w : std::as_const(m_watched))
        if (w)
            w->removeEventFilter(this);
}

void ChipGrid::setOptions(const PolicyGroup &group, const QList<GroupOption> &shown)
{
    const bool sameOptions = shown.size() == m_shown.size()
        && std::equal(shown.begin(), shown.end(), m_shown.begin(),
                      [](const GroupOption &a, const GroupOption &b) { return a.name == b.name; });
    const PolicyGroup before = std::exchange(m_group, group);
    const QList<GroupOption> previous = std::exchange(m_shown, shown);
    if (!sameOptions) {
        // Other options: the chips are made afresh, so that no selection moves between them.
        for (OptionChip *chip : std::as_const(m_built))
            delete chip;
        m_built.clear();
        m_first = m_last = 0;
        updateGeometry();
        place();
        return;
    }
    const bool groupChanged = before.group != group.group || before.type != group.type;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it) {
        const GroupOption &option = m_shown[it.key()];
        const bool selectionMoved = before.selected != group.selected
            && (option.name == before.selected || option.name == group.selected);
        if (groupChanged || selectionMoved || !(option == previous[it.key()]))
            it.value()->setGroup(m_group, option);
    }
}

QList<OptionChip *> ChipGrid::chips() const
{
    QList<qsizetype> keys = m_built.keys();
    std::sort(keys.begin(), keys.end());
    QList<OptionChip *> chips;
    chips.reserve(keys.size());
    for (qsizetype k : keys)
        chips << m_built.value(k);
    return chips;
}

int ChipGrid::heightForWidth(int width) const
{
    const qsizetype columns = AdaptiveGrid::columns(width, minimumColumn, gap);
    const qsizetype rows = (m_shown.size() + columns - 1) / columns;
    return rows == 0 ? 0 : int(rows * OptionChip::chipHeight + (rows - 1) * gap);
}

QSize ChipGrid::sizeHint() const
{
    const int width = 3 * minimumColumn + 2 * gap;
    return {width, heightForWidth(width)};
}

QRect ChipGrid::cell(qsizetype index, int columns) const
{
    // As AdaptiveGridLayout places its items: equal columns, their edges rounded down.
    const double column = double(width() - gap * (columns - 1)) / columns;
    const qsizetype c = index % columns;
    const qsizetype row = index / columns;
    const int x0 = int(c * (column + gap));
    const int x1 = int(c * (column + gap) + column);
    return {x0, int(row * (OptionChip::chipHeight + gap)), x1 - x0, OptionChip::chipHeight};
}

QRect ChipGrid::cellRect(qsizetype index) const
{
    return cell(index, AdaptiveGrid::columns(width(), minimumColumn, gap));
}

QRect ChipGrid::visibleArea() const
{
    QRect area = rect();
    QPoint offset;
    const QWidget *w = this;
    while (!w->isWindow() && w->parentWidget()) {
        offset += w->pos();
        w = w->parentWidget();
        area &= QRect(-offset, w->size());
    }
    return area;
}

void ChipGrid::watchAncestors()
{
    // Scrolling moves an ancestor, and a card above growing moves this one's: both change what
    // is in view without any event reaching the grid itself.
    for (const QPointer<QWidget> &w : std::as_const(m_watched))
        if (w)
            w->removeEventFilter(this);
    m_watched.clear();
    for (QWidget *w = parentWidget(); w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        w->installEventFilter(this);
        m_watched << w;
    }
}

bool ChipGrid::event(QEvent *e)
{
    const bool handled = QWidget::event(e);
    switch (e->type()) {
    case QEvent::ParentChange:
        watchAncestors();
        break;
    case QEvent::Show:
        watchAncestors();
        forgetDrawn();
        place();
        break;
    case QEvent::Resize:
    case QEvent::Move:
        forgetDrawn();
        place();
        break;
    default:
        break;
    }
    return handled;
}

void ChipGrid::forgetDrawn()
{
    m_drawn = QRect();
}

void ChipGrid::schedulePlace()
{
    if (m_placeScheduled)
        return;
    m_placeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_placeScheduled = false;
            if (isVisible())
                place();
        },
        Qt::QueuedConnection);
}

void ChipGrid::paintEvent(QPaintEvent *e)
{
    if (m_shown.isEmpty())
        return;
    const QRect drawn = e->rect() & rect();
    const int columns = AdaptiveGrid::columns(width(), minimumColumn, gap);
    const int pitch = OptionChip::chipHeight + gap;
    const qsizetype first = qsizetype(std::max(0, drawn.top()) / pitch) * columns;
    const qsizetype last = std::min(m_shown.size(), qsizetype(drawn.bottom() / pitch + 1) * columns);
    bool missing = false;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = first; i < last; ++i) {
        if (m_built.contains(i))
            continue;
        const QRect box = cell(i, columns);
        if (!box.intersects(drawn))
            continue;
        missing = true;
        QPainterPath well;
        well.addRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
        p.fillPath(well, DS::color(DS::ColorToken::well, this));
    }
    if (missing) {
        m_drawn |= drawn;
        schedulePlace();
    }
}

bool ChipGrid::eventFilter(QObject *, QEvent *e)
{
    switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        if (isVisible()) {
            forgetDrawn();
            place();
            schedulePlace();
        }
        break;
    default:
        break;
    }
    return false;
}

void ChipGrid::place()
{
    // A grab of a page not shown yet (a card's entrance takes its picture) lays the page out as if
    // shown, with updates off, and turns them on again for the grid alone: a chip made then would
    // keep them off for good, never drawn though it takes the mouse. The chips wait for updates.
    if (!updatesEnabled()) {
        schedulePlace();
        return;
    }
    const QRect area = isVisible() && width() > 0 ? visibleArea() | (m_drawn & rect()) : QRect();
    const int columns = AdaptiveGrid::columns(width(), minimumColumn, gap);
    qsizetype first = 0;
    qsizetype last = 0;
    if (!area.isEmpty() && !m_shown.isEmpty()) {
        const int pitch = OptionChip::chipHeight + gap;
        const qsizetype rows = (m_shown.size() + columns - 1) / columns;
        const qsizetype top = std::clamp<qsizetype>(area.top() / pitch - spareRows, 0, rows);
        const qsizetype bottom = std::clamp<qsizetype>(area.bottom() / pitch + 1 + spareRows, 0, rows);
        first = top * columns;
        last = std::min(m_shown.size(), bottom * columns);
    }
    // Chips that left the view wait, hidden, for an option that comes into it.
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it.key() < first || it.key() >= last) {
            it.value()->hide();
            m_spare << it.value();
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    for (qsizetype i = first; i < last; ++i) {
        OptionChip *chip = m_built.value(i);
        if (!chip) {
            if (m_spare.isEmpty()) {
                chip = new OptionChip(m_state, m_group, m_shown[i], m_interactive, this);
                connect(chip, &OptionChip::selectRequested, this, &ChipGrid::selectRequested);
                connect(chip, &OptionChip::nodeTestRequested, this, &ChipGrid::nodeTestRequested);
            } else {
                // Hidden, so its selection shows at once rather than springing.
                chip = m_spare.takeLast();
                chip->setGroup(m_group, m_shown[i]);
            }
            m_built.insert(i, chip);
        }
        chip->setGeometry(cell(i, columns));
        chip->show();
    }
    // A long jump can leave many spares; a few rows' worth are enough. A spare may be the widget
    // whose event scrolled the page, so it goes once that event is over.
    const qsizetype keep = 4 * columns;
    while (m_spare.size() > keep)
        m_spare.takeLast()->deleteLater();
    m_first = first;
    m_last = last;
    orderFocus();
}

void ChipGrid::orderFocus()
{
    // A chip made while scrolling joins the window's focus chain at its end, and a chip taken back
    // keeps its old place: both would break Tab's walk down the page.
    if (m_built.isEmpty())
        return;
    QWidget *before = tabStopBefore(this);
    if (!before)
        return;
    for (qsizetype i = m_first; i < m_last; ++i) {
        OptionChip *chip = m_built.value(i);
        if (!chip || !(chip->focusPolicy() & Qt::TabFocus))
            continue;
        QWidget::setTabOrder(before, chip);
        before = chip;
    }
}

bool ChipGrid::focusNextPrevChild(bool next)
{
    const QWidget *focused = QApplication::focusWidget();
    qsizetype index = -1;
    for (auto it = m_built.cbegin(); it != m_built.cend(); ++it)
        if (it.value() == focused)
            index = it.key();
    const qsizetype target = index + (next ? 1 : -1);
    // Within the chips built, or leaving the grid: the focus chain knows the way.
    if (index < 0 || target < 0 || target >= m_shown.size() || m_built.contains(target))
        return QWidget::focusNextPrevChild(next);
    QScrollArea *area = nullptr;
    for (QWidget *w = parentWidget(); w && !area; w = w->isWindow() ? nullptr : w->parentWidget())
        area = qobject_cast<QScrollArea *>(w);
    if (area && area->widget() && area->widget()->isAncestorOf(this)) {
        const QRect box = cell(target, AdaptiveGrid::columns(width(), minimumColumn, gap));
        const QPoint centre = mapTo(area->widget(), box.center());
        area->ensureVisible(centre.x(), centre.y(), box.width() / 2, box.height() / 2 + gap);
    }
    place();
    if (OptionChip *chip = m_built.value(target)) {
        chip->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void ChipGrid::refreshChips()
{
    for (OptionChip *chip : std::as_const(m_built))
        chip->refresh();
}
