/*
 * Shows log lines in a filtered table model and draws each cell with a custom delegate. apply and
 * setFilter both follow one sequence: take an anchor for the top visible line, save the selection
 * as line ids, change the model, restore the selection, then place the view. While following,
 * placing scrolls to the bottom instead of to the anchor. Copy goes through selectedText, whether
 * triggered by the keyboard, where the table claims Ctrl+C, or by the context menu, which captures
 * its text when it opens. Right-button presses are swallowed so the menu never changes the
 * selection.
 */
#include "NativeLogTable.h"

#include "LogSeverity.h"
#include "LogsTexts.h"

#include "Platform/Localization.h"

#include "engine/SettingsKeys.h"
#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/context/UiContext.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// The level text is drawn demibold; every other cell uses the plain code font.
QFont cellFont(bool strong)
{
    QFont font = DS::font(DS::FontToken::code);
    if (strong)
        font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

// MARK: - Table

QList<TableColumn> NativeLogTable::columns()
{
    // A time and a level have a known widest form in the code face; messages are free text.
    return {
        { minimumWidth, timeWidth, maximumWidth, QStringLiteral("88:88:88"), cellFont(false) },
        { minimumWidth, levelWidth, maximumWidth, QStringLiteral("ERROR"), cellFont(true) },
        { 120, messageWidth, maximumWidth, {}, cellFont(false) },
    };
}

// Unlike other monitor tables, this one allows extended multi-row selection and movable columns.
NativeLogTable::NativeLogTable(const QList<LogLine> &source, Defaults &defaults, Clipboard &clipboard, QWidget *parent)
    : MonitorTable({ .rowHeight = rowHeight,
                     .headerHeight = headerHeight,
                     .selection = QAbstractItemView::ExtendedSelection,
                     .movableColumns = true },
          new MonitorHeader, parent),
      m_model(new LogTableModel(source, this)), m_clipboard(clipboard)
{
    setObjectName(QStringLiteral("logTable"));
    titles()->setObjectName(QStringLiteral("logTableHeader"));
    // The titles start where cell text starts, 5 + 8 = 13 pixels in, and end 5 pixels before the
    // edge.
    titles()->setTitleInsets(LogCellDelegate::cellInset + LogCellDelegate::textLeading, LogCellDelegate::cellInset);
    setModel(m_model);
    setItemDelegate(new LogCellDelegate(horizontalHeader(), this));

    horizontalHeader()->setMaximumSectionSize(maximumWidth);
    // The space a cell leaves beside its text, as half on each side.
    constexpr int padding = (2 * LogCellDelegate::cellInset + LogCellDelegate::textLeading + LogCellDelegate::textTrailing + 1) / 2;
    // The padding is (2·5 + 8 + 4 + 1) / 2 = 11: the 22 pixels beside a cell's text, halved, with
    // an odd total rounded up.
    setColumns(NativeLogTable::columns(), padding);
    // The header's widths and order are read from and written to the settings through logColumns.
    // Both lambdas hold defaults by reference, so it must outlive the table.
    keepColumns({ [&defaults] { return SettingsKeys::logColumns.read(defaults); },
        [&defaults](const QByteArray &state) { SettingsKeys::logColumns.write(defaults, state); } });

    // Following holds the newest line in view through resizes and late layouts as well.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        // Any growth of the scroll range, whether from new rows, resizes or late layout, pins the
        // view to the new maximum.
        if (m_follow)
            verticalScrollBar()->setValue(maximum);
    });
}

void NativeLogTable::setFollow(bool follow)
{
    m_follow = follow;
    // An empty model has no bottom to scroll to.
    if (m_follow && m_model->rowCount() > 0)
        scrollToBottom();
}

void NativeLogTable::apply(const LogsDelta &delta)
{
    // The anchor must be taken before the model changes, while row 0 of the view still maps to the
    // old line.
    const std::optional<Anchor> anchor = takeAnchor();
    // A replacing delta can rebuild the rows, so the selection is saved by id and restored
    // afterwards.
    if (delta.replaced) {
        const QSet<qint64> selected = selectedIds();
        m_model->apply(delta);
        reselect(selected);
    } else {
        // Removed rows leave the selection and the rows after them keep theirs.
        m_model->apply(delta);
    }
    place(anchor);
}

void NativeLogTable::setFilter(const LogsRules::Filter &filter)
{
    // An unchanged filter keeps the rows, selection and position as they are.
    if (filter == m_model->filter())
        return;
    const std::optional<Anchor> anchor = takeAnchor();
    const QSet<qint64> selected = selectedIds();
    m_model->setFilter(filter);
    reselect(selected);
    place(anchor);
}

std::optional<NativeLogTable::Anchor> NativeLogTable::takeAnchor() const
{
    // rowAt(0) is the row under the viewport's top edge, or -1 when there is none.
    const int row = rowAt(0);
    const std::optional<qint64> id = m_model->lineId(row);
    if (row < 0 || !id)
        return std::nullopt;
    // The offset counts how far the top is scrolled into that row. For example, a row whose top
    // sits 12 pixels above the viewport gives an offset of 12.
    return Anchor { *id, -rowViewportPosition(row), horizontalScrollBar()->value() };
}

QSet<qint64> NativeLogTable::selectedIds() const
{
    QSet<qint64> ids;
    for (const int row : selectedRows())
        if (const std::optional<qint64> id = m_model->lineId(row))
            ids.insert(*id);
    return ids;
}

void NativeLogTable::reselect(const QSet<qint64> &ids)
{
    QItemSelection selection;
    const int last = m_model->columnCount() - 1;
    int start = -1;
    const int rows = m_model->rowCount();
    // The loop runs one past the last row so that a run reaching the end is closed too. For
    // example, ids in rows 2, 3, 4 and 7 give the ranges 2–4 and 7–7.
    for (int row = 0; row <= rows; ++row) {
        const bool chosen = row < rows && ids.contains(m_model->lineId(row).value_or(-1));
        if (chosen && start < 0)
            start = row;
        if (!chosen && start >= 0) {
            selection.select(m_model->index(start, 0), m_model->index(row - 1, last));
            start = -1;
        }
    }
    // ClearAndSelect replaces the old selection entirely; with no matches the selection is just
    // cleared.
    if (selection.isEmpty())
        selectionModel()->clearSelection();
    else
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void NativeLogTable::place(const std::optional<Anchor> &anchor)
{
    // The row count changed: the scroll range must be the new one before a position is set.
    executeDelayedItemsLayout();
    updateGeometries();
    // Following wins over the anchor: the newest line is shown.
    if (m_follow) {
        if (m_model->rowCount() > 0)
            scrollToBottom();
        return;
    }
    if (!anchor)
        return;
    const std::optional<int> row = m_model->rowOf(anchor->id);
    if (!row)
        return; // the line is gone: the position is the table's own
    // The row's new top plus the saved offset gives the scroll position. For example, row 40 at 40
    // · 28 = 1120, plus 12, gives 1132.
    verticalScrollBar()->setValue(verticalHeader()->sectionPosition(*row) + anchor->offset);
    horizontalScrollBar()->setValue(anchor->x);
}

QList<int> NativeLogTable::selectedRows() const
{
    QList<int> rows;
    // There is no selection model before a model is set.
    if (!selectionModel())
        return rows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.append(index.row());
    // Sorted so that copied lines keep the table's order rather than the order they were selected
    // in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString NativeLogTable::selectedText(bool clicked) const
{
    QList<int> rows = selectedRows();
    // A right-clicked row inside the selection copies the whole selection; outside it, that row
    // alone is copied.
    if (clicked && m_clickedRow >= 0 && !rows.contains(m_clickedRow))
        rows = { m_clickedRow };
    return LogsRules::copyText(m_model->lines(rows));
}

void NativeLogTable::copy(bool clicked)
{
    const QString text = selectedText(clicked);
    if (!text.isEmpty())
        m_clipboard.setText(text);
}

QMenu *NativeLogTable::openMenu(int row, const QPoint &globalPos)
{
    // Rows past the end, such as a click below the last line, count as no row.
    m_clickedRow = row < m_model->rowCount() ? row : -1;
    // The menu holds the text as it was when it opened, not rows that may move meanwhile.
    const QString text = selectedText(true);
    // Only one menu is open at a time. WA_DeleteOnClose deletes the old one, and the QPointer then
    // reads null.
    if (m_menu)
        m_menu->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *item = menu->addAction(Localization::translate(LogsTexts::copyFullLog));
    item->setEnabled(!text.isEmpty());
    Clipboard &clipboard = m_clipboard;
    // The connection belongs to the menu, so it ends when the menu is deleted; the text was
    // captured at opening.
    connect(item, &QAction::triggered, menu, [&clipboard, text] {
        if (!text.isEmpty())
            clipboard.setText(text);
    });
    m_menu = menu;
    menu->popup(globalPos);
    return menu;
}

bool NativeLogTable::event(QEvent *e)
{
    // Ctrl+C is the table's own while it has focus, whatever the window binds to it.
    if (e->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent *>(e)->matches(QKeySequence::Copy)) {
        e->accept();
        return true;
    }
    return QTableView::event(e);
}

bool NativeLogTable::viewportEvent(QEvent *e)
{
    if (e->type() != QEvent::ToolTip)
        return MonitorTable::viewportEvent(e);
    // The tip in lines half a screen wide: a long message on one line would run off the screen.
    auto *help = static_cast<QHelpEvent *>(e);
    const QModelIndex index = indexAt(help->pos());
    BoundedElide::showTipInLines(help->globalPos(), index.data(Qt::ToolTipRole).toString(), viewport(), visualRect(index));
    // The event is handled here, so the default tooltip is never shown as well.
    return true;
}

void NativeLogTable::keyPressEvent(QKeyEvent *e)
{
    // The item view's own Copy takes the current cell, even with nothing selected.
    if (e->matches(QKeySequence::Copy)) {
        // The keyboard copy takes only the selection, never the clicked row.
        copy(false);
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

// A right-click opens the menu and leaves the selection as it is.
void NativeLogTable::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QTableView::mousePressEvent(e);
}

void NativeLogTable::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QTableView::mouseReleaseEvent(e);
}

void NativeLogTable::mouseDoubleClickEvent(QMouseEvent *e)
{
    // A right double-click is swallowed as well, so it neither selects nor activates a row.
    if (e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QTableView::mouseDoubleClickEvent(e);
}

void NativeLogTable::contextMenuEvent(QContextMenuEvent *e)
{
    // A menu opened from the keyboard has no clicked row, so it copies the selection.
    const int row = e->reason() == QContextMenuEvent::Mouse ? rowAt(e->pos().y()) : -1;
    openMenu(row, e->globalPos());
    e->accept();
}

// MARK: - Cells

LogCellDelegate::LogCellDelegate(QHeaderView *header, QObject *parent) : QStyledItemDelegate(parent), m_header(header) { }

// Any severity value outside the three listed gets no tone, just like normal.
std::optional<QColor> LogCellDelegate::tone(int severity, const QWidget *widget)
{
    switch (LogSeverity(severity)) {
    case LogSeverity::warning: return DS::color(DS::ColorToken::warn, widget);
    case LogSeverity::error: return DS::color(DS::ColorToken::fail, widget);
    case LogSeverity::normal: break;
    }
    return std::nullopt;
}

QColor LogCellDelegate::textColor(int column, int severity, const QWidget *widget)
{
    switch (column) {
    case LogTableModel::timeColumn: return DS::color(DS::ColorToken::ink2, widget);
    // Level text takes its row's tone, and normal lines keep the secondary ink.
    case LogTableModel::levelColumn: return tone(severity, widget).value_or(DS::color(DS::ColorToken::ink2, widget));
    default: return DS::color(DS::ColorToken::ink, widget);
    }
}

void LogCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *widget = option.widget;
    const int severity = index.data(LogTableModel::severityRole).toInt();
    const std::optional<QColor> base = tone(severity, widget);
    const QRect rect = option.rect;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    // A selected row's fill replaces the severity tint.
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(rect, MonitorTable::selectedRowColor(widget));
    } else if (base) {
        QColor wash = *base;
        wash.setAlphaF(rowTintAlpha);
        painter->fillRect(rect, wash);
    }
    // The row's bar sits at its left edge, in whichever column is shown first.
    if (base && m_header && m_header->visualIndex(index.column()) == 0) {
        QColor bar = *base;
        bar.setAlphaF(barAlpha);
        // The bar is 28 − 2·5 = 18 pixels high in a standard row; max keeps a very short rect from
        // giving a negative height.
        const int height = std::max(0, rect.height() - 2 * barInsetY);
        painter->fillRect(QRect(rect.left(), rect.top() + barInsetY, barWidth, height), bar);
    }
    const QRect cell = rect.adjusted(cellInset, 0, -cellInset, 0);
    // Only warning and error levels get a pill; a normal level is plain text.
    const bool pill = base && index.column() == LogTableModel::levelColumn;
    if (pill) {
        QColor fill = *base;
        fill.setAlphaF(pillAlpha);
        QPainterPath path;
        // The pill is inset 4 pixels top and bottom, so it is 20 pixels high in a 28-pixel row.
        path.addRoundedRect(QRectF(cell.adjusted(0, pillInsetY, 0, -pillInsetY)), pillRadius, pillRadius);
        painter->fillPath(path, fill);
    }

    const QFont font = cellFont(pill);
    painter->setFont(font);
    painter->setPen(textColor(index.column(), severity, widget));
    // The text starts 8 pixels into the cell and stops 4 before its end, then is elided to fit
    // that width.
    const QRect textRect = cell.adjusted(textLeading, 0, -textTrailing, 0);
    const QString text = BoundedElide::elide(QFontMetrics(font), index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
        textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize LogCellDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    // The level column is always measured in the bold face, so the column fits its pill text.
    const QFontMetrics metrics(cellFont(index.column() == LogTableModel::levelColumn));
    Q_UNUSED(option);
    // Width is the text's advance plus 2·5 + 8 + 4 = 22; height is always the fixed row height.
    return { metrics.horizontalAdvance(text) + 2 * cellInset + textLeading + textTrailing, NativeLogTable::rowHeight };
}
