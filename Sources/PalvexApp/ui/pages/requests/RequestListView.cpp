/*
 * Draws the header of the topmost visible group pinned over the list, and turns clicks on it into
 * a signal. pinned() takes the row at the viewport's top, asks the model for the header of that
 * row's group, and returns a rect at the viewport's top only once that header has scrolled above
 * it. paintEvent lets the list paint first and then paints that header on top through the
 * delegate. A left press inside the pinned rect is kept from the list, and the matching release
 * emits pinnedHeaderClicked.
 */
#include "RequestListView.h"

#include "RequestListModel.h"
#include "RequestRowDelegate.h"

#include <QMouseEvent>
#include <QPainter>

RequestListView::RequestListView(QWidget *parent) : QListView(parent) { }

const RequestListModel *RequestListView::listModel() const
{
    return qobject_cast<const RequestListModel *>(model());
}

std::optional<RequestListView::Pinned> RequestListView::pinned() const
{
    const RequestListModel *list = listModel();
    if (!list)
        return std::nullopt;
    // A point one pixel in from the left at the viewport's top finds the first row in view, which
    // may be only partly visible.
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid())
        return std::nullopt;
    const std::optional<int> header = list->headerRowAbove(top.row());
    if (!header)
        return std::nullopt;
    const QRect own = visualRect(list->index(*header));
    if (own.top() >= 0)
        return std::nullopt; // the header is in view where it belongs
    QRect rect(0, 0, viewport()->width(), own.height());
    // The next group's header pushes it up as it arrives.
    for (int row = top.row() + 1; row < list->rowCount(); ++row) {
        if (!list->isHeader(row))
            continue;
        const int next = visualRect(list->index(row)).top();
        // Example: with a 30-pixel header and the next header's top at 20, the pinned rect moves
        // to top -10, so the two meet edge to edge; at 30 or lower it stays at 0. Only the first
        // header after the top row matters, hence the break.
        if (next < rect.height())
            rect.moveTop(next - rect.height());
        break;
    }
    return Pinned { *header, rect };
}

void RequestListView::paintEvent(QPaintEvent *e)
{
    QListView::paintEvent(e);
    const std::optional<Pinned> pin = pinned();
    const auto *delegate = qobject_cast<RequestRowDelegate *>(itemDelegate());
    if (!pin || !delegate)
        return;
    QPainter painter(viewport());
    const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
    const bool hovered = viewport()->underMouse() && pin->rect.contains(cursor);
    delegate->paintHeader(painter, RequestRowDelegate::itemSurface(pin->rect), listModel()->index(pin->row), hovered, this);
}

void RequestListView::mousePressEvent(QMouseEvent *e)
{
    const std::optional<Pinned> pin = pinned();
    // The decision made at press is kept in m_pressedPinned so the matching release is also kept
    // from the list, whatever the pinned rect is by then.
    m_pressedPinned = e->button() == Qt::LeftButton && pin && pin->rect.contains(e->position().toPoint());
    if (m_pressedPinned) {
        e->accept();
        return;
    }
    QListView::mousePressEvent(e);
}

void RequestListView::mouseReleaseEvent(QMouseEvent *e)
{
    if (m_pressedPinned) {
        m_pressedPinned = false;
        // The pinned rect is computed again at release, so a press that is dragged off the rect
        // before release emits nothing.
        const std::optional<Pinned> pin = pinned();
        if (pin && pin->rect.contains(e->position().toPoint()))
            Q_EMIT pinnedHeaderClicked(pin->row);
        e->accept();
        return;
    }
    QListView::mouseReleaseEvent(e);
}
