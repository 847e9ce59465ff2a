/*
 * Draws and measures the editor table's body. EditorTableView sizes its columns from the host's
 * cell widths and gives each row a height of one to three text lines. EditorCellDelegate paints
 * each cell: the first with a check box and a one-line name, the others wrapped. Both use
 * wrappedLines and BoundedElide, so a huge value is clipped before it is laid out. setCellWidths
 * and width changes call updateRowHeights, which shares one Measure over the pass and skips a full
 * pass when the text widths are unchanged. Presses become the table's toggleRow, clickRow and
 * doubleClickRow by line index, and the view paints the table's selection rather than keeping one.
 */
#include "EditorTableView.h"

#include "EditorTable.h"
#include "EditorTableModel.h"
#include "EditorTexts.h"

#include "ui/kit/BoundedElide.h"
#include "ui/kit/DesignSystem.h"
#include "ui/pages/lists/RowContextMenu.h"


#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextLayout>


#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// The first column's cells start after the side padding and the check box column, so both its
// column width and its text rectangle add this inset.
constexpr int leadingInset = EditorTable::sidePadding + EditorTable::checkColumn;
constexpr int selectionRadius = 11;

// Every event and paint reaches the table's ids through this: the row's line index, read under the
// model's idRole.
int idOf(const QModelIndex &index)
{
    return index.data(EditorTableModel::idRole).toInt();
}

// The lines of a wrapped cell, at most `limit`; the last one carries the rest of the text, elided.
// Only the prefix that `limit` lines can show is laid out: a user's value may be megabytes long.
QStringList wrappedLines(const QString &cell, const QFont &font, int width, int limit)
{
    // Clips first: `limit` lines of `width` pixels show at most limit times
    // BoundedElide::reach(width) characters, so a longer value is cut before any shaping, and the
    // last line is elided in any case.
    const QString text = BoundedElide::clip(cell, Qt::ElideRight, limit * BoundedElide::reach(width));
    QStringList lines;
    const QFontMetrics metrics(font);
    // Each newline starts a paragraph with its own layout, and the paragraphs are wrapped one
    // after another into the same list of lines.
    const QStringList paragraphs = text.split(u'\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs[p];
        QTextLayout layout(paragraph, font);
        // Addresses and long names break anywhere rather than run out of the cell.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // Each line gets the full cell width. Only the text ranges are read afterwards, so no
            // line positions are set.
            line.setLineWidth(width);
            // Once the list holds limit - 1 lines, the line being made is the last allowed. For
            // example, with limit 3 and two lines taken, the third line gets everything from its
            // start on.
            if (lines.size() + 1 == limit) {
                // The last line shows what is left, this paragraph's and the following ones'.
                QString rest = paragraph.mid(line.textStart());
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q)
                    rest += u' ' + paragraphs[q];
                lines << metrics.elidedText(rest, Qt::ElideRight, width);
                layout.endLayout();
                return lines;
            }
            // Otherwise the line keeps exactly the characters QTextLayout broke into it.
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // If the layout made no line for an empty paragraph, an empty line stands in for it, so a
        // blank line between texts still counts toward the limit.
        if (paragraph.isEmpty() && lines.size() < limit && layout.lineCount() == 0)
            lines << QString();
    }
    return lines;
}

} // namespace

// ---- EditorTableView

EditorTableView::EditorTableView(EditorTable *table) : QTableView(table), m_table(table)
{
    // The view neither selects nor edits and takes no focus: the selection lives in the
    // EditorTable and is drawn by the delegate, and editing goes through editRequested.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    // There is no horizontal scrolling, because the columns are sized to the width and the last
    // one stretches.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The card beneath shows through.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    horizontalHeader()->hide();
    // A minimum section size of 0 lets setColumnWidth and resizeSection apply any width or height
    // they are given.
    horizontalHeader()->setMinimumSectionSize(0);
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(0);
    // Fixed mode means row heights change only through updateRowHeights, never by the header
    // sizing itself.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setItemDelegate(new EditorCellDelegate(this));
    // This is set after setItemDelegate because oneLineHeight reads the first column's font
    // through the delegate.
    verticalHeader()->setDefaultSectionSize(oneLineHeight());

    // The menu holds the table through a QPointer and captures the row's id when the menu is
    // built, so choosing Edit after the table is gone does nothing.
    RowContextMenu::install(
        this,
        [table = QPointer<EditorTable>(table)](const QModelIndex &row) -> std::unique_ptr<QMenu> {
            auto menu = std::make_unique<RowContextMenu::Menu>();
            const int id = idOf(row);
            menu->addAction(EditorTexts::edit, true, [table, id] {
                if (table)
                    Q_EMIT table->editRequested(id);
            });
            return menu;
        },
        RowContextMenu::Presses::rightOnly);
}

void EditorTableView::setCellWidths(const QList<int> &widths)
{
    // Unchanged widths return early, so repeated calls cost neither a re-measure nor a repaint.
    if (widths == m_cellWidths)
        return;
    m_cellWidths = widths;
    // Every column but the last gets its cell width plus the leading inset (column 0) or the gap
    // before it. For example, widths {200, 150, 100} set column 0 to 200 + leadingInset and column
    // 1 to 150 + columnGap, and leave column 2 to the header's stretch.
    const int last = int(widths.size()) - 1;
    for (int i = 0; i < last; ++i)
        setColumnWidth(i, widths[i] + (i == 0 ? leadingInset : EditorTable::columnGap));
    // The last column stretches over what is left, less the scroll bar when it shows.
    updateRowHeights();
    viewport()->update();
}

QRect EditorTableView::textRect(const QRect &cell, int column) const
{
    // This mirrors setCellWidths: the first column's text starts after the leading inset, the
    // others after the gap, and only the last keeps the side padding on its right.
    const int left = column == 0 ? leadingInset : EditorTable::columnGap;
    const int right = column + 1 == model()->columnCount() ? EditorTable::sidePadding : 0;
    // Half the row gap plus the padding comes off the top and the bottom, matching oneLineHeight's
    // 2 * verticalPadding + rowGap, so one line of text fills what is left.
    const int inset = rowGap / 2 + verticalPadding;
    return cell.adjusted(left, inset, -right, -inset);
}

int EditorTableView::cellTextWidth(int column) const
{
    // Outside the columns setCellWidths gave, including before its first call, the width is 0.
    if (column < 0 || column >= m_cellWidths.size())
        return 0;
    if (column + 1 < m_cellWidths.size())
        return m_cellWidths[column];
    // The last column takes what the viewport leaves, which the scroll bar narrows.
    int left = 0;
    for (int i = 0; i < column; ++i)
        left += columnWidth(i);
    // For example, a 900 px viewport whose earlier columns total 600 px leaves 900 - 600 -
    // columnGap - sidePadding, never less than 0.
    return std::max(0, viewport()->width() - left - EditorTable::columnGap - EditorTable::sidePadding);
}

QString EditorTableView::shownText(const QModelIndex &index) const
{
    return index.data().toString();
}

void EditorTableView::resizeEvent(QResizeEvent *e)
{
    QTableView::resizeEvent(e);
    // Only a width change can change wrapping, so height-only resizes skip measuring.
    // updateRowHeights still returns early if the text widths come out the same.
    if (e->size().width() != e->oldSize().width())
        updateRowHeights();
}

QRect EditorTableView::checkBoxRect(int row) const
{
    // The area is 20 px wide from the side padding and the row's full height. viewportEvent tests
    // presses against it, and paint centres the indicator in the same 20 px.
    const int y = rowViewportPosition(row);
    return QRect(EditorTable::sidePadding, y, 20, rowHeight(row));
}

int EditorTableView::oneLineHeight() const
{
    // The static_cast relies on the constructor having installed an EditorCellDelegate before this
    // is called.
    auto *delegate = static_cast<EditorCellDelegate *>(itemDelegate());
    // The taller of the first column's font and the other cells' font, so either fits in one line.
    const int line = std::max(QFontMetrics(delegate->firstFont()).height(),
                              QFontMetrics(EditorCellDelegate::cellFont()).height());
    // For example, a 16 px font line gives 16 + 2 * 9 + 2 = 36.
    return line + 2 * verticalPadding + rowGap;
}

// What measuring rows needs, made once per pass.
struct EditorTableView::Measure {
    // Only the cell font is measured, because rowHeight skips column 0, which is drawn on one
    // line.
    QFont font = EditorCellDelegate::cellFont();
    QFontMetrics metrics{font};
    // An upper bound of a character's advance, used to pass short cells without shaping them.
    int em = EditorCellDelegate::fullWidth(metrics);
    // The caller fills oneLine and widths before measuring.
    int oneLine = 0;
    QList<int> widths;
};

int EditorTableView::rowHeightFor(int row) const
{
    // Builds a whole Measure for a single row, whereas updateRowHeights builds one and shares it
    // over all rows of its pass.
    Measure measure;
    measure.oneLine = oneLineHeight();
    measure.widths = textWidths();
    return rowHeight(row, measure);
}

int EditorTableView::rowHeight(int row, const Measure &measure) const
{
    const QList<EditorRow> &rows = m_table->rows();
    // A row the table does not hold gets the one-line height.
    if (row < 0 || row >= rows.size())
        return measure.oneLine;
    const QStringList &cells = rows[row].cells;
    int lines = 1;
    // Column 0 is skipped: the delegate draws it on one line, shrunk and elided.
    for (int column = 1; column < cells.size() && column < measure.widths.size(); ++column) {
        const QString &cell = cells[column];
        const int width = measure.widths[column];
        // Most cells are short: no glyph is wider than a full-width character with a margin, so
        // those fit without shaping the text.
        if (cell.isEmpty() || (cell.size() * qsizetype(measure.em) <= width && !cell.contains(u'\n')))
            continue;
        // The tallest cell decides the row's height. The loop stops at maximumLines because no
        // cell counts more.
        lines = std::max(lines, EditorCellDelegate::lineCount(cell, measure.metrics, measure.font, width));
        if (lines == maximumLines)
            break;
    }
    if (lines == 1)
        return measure.oneLine;
    // Each extra line adds lineSpacing, replacing the single line's height. For example, with
    // oneLine 36, height 16 and lineSpacing 19, three lines give 36 - 16 + 57 = 77.
    return measure.oneLine - measure.metrics.height() + lines * measure.metrics.lineSpacing();
}

QList<int> EditorTableView::textWidths() const
{
    QList<int> widths;
    for (int column = 0; column < m_cellWidths.size(); ++column)
        widths << cellTextWidth(column);
    return widths;
}

void EditorTableView::updateRowHeights(int first, int last)
{
    // Without a model there are no rows to size.
    if (!model())
        return;
    Measure measure;
    measure.oneLine = oneLineHeight();
    measure.widths = textWidths();
    if (last < 0) {
        // Every row, unless the widths are those every row was last measured at.
        if (measure.widths == m_measuredWidths)
            return;
        // The widths are recorded before the pass, so the next full call at these widths returns
        // at once. Ranged calls leave the record alone.
        m_measuredWidths = measure.widths;
        last = model()->rowCount() - 1;
    }
    QHeaderView *rows = verticalHeader();
    for (int row = first; row <= last; ++row) {
        const int height = rowHeight(row, measure);
        // A section is resized only when its height differs, sparing the header updates.
        if (rows->sectionSize(row) != height)
            rows->resizeSection(row, height);
    }
}

bool EditorTableView::viewportEvent(QEvent *event)
{
    // Presses never reach the view's own selection: the table reports them to its host. Right
    // presses are the row menu's (filtered before they arrive here).
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *e = static_cast<QMouseEvent *>(event);
        // Presses and double clicks of other buttons are swallowed as well.
        if (e->button() != Qt::LeftButton)
            return true;
        const QPoint at = e->position().toPoint();
        const QModelIndex index = indexAt(at);
        // A press below the last row does nothing.
        if (!index.isValid())
            return true;
        const int id = idOf(index);
        // The check box area is tested first, then the double click, then a plain click, which
        // passes its modifiers on to the table.
        if (checkBoxRect(index.row()).contains(at))
            m_table->toggleRow(id);
        else if (event->type() == QEvent::MouseButtonDblClick)
            m_table->doubleClickRow(id);
        else
            m_table->clickRow(id, e->modifiers());
        return true;
    }
    // Releases and moves are swallowed, so the base view never starts a selection or a drag from
    // them.
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return true;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        const QModelIndex index = indexAt(help->pos());
        // The tip is the model's bounded ToolTipRole text. Over empty space the index is invalid
        // and the text is empty.
        BoundedElide::showTipInLines(help->globalPos(), index.data(Qt::ToolTipRole).toString(), viewport(), visualRect(index));
        return true;
    }
    default:
        return QTableView::viewportEvent(event);
    }
}

// ---- EditorCellDelegate

EditorCellDelegate::EditorCellDelegate(EditorTableView *view) : QStyledItemDelegate(view), m_view(view) { }

QFont EditorCellDelegate::firstFont() const
{
    // Rule tables show their first column in the code font; other kinds use the strong small font.
    return DS::font(m_view->table()->kind() == EditorTable::Kind::rules ? DS::FontToken::code
                                                                        : DS::FontToken::smallStrong);
}

QFont EditorCellDelegate::cellFont()
{
    return DS::font(DS::FontToken::small);
}

int EditorCellDelegate::fullWidth(const QFontMetrics &metrics)
{
    // A full-width character's advance, made 25% larger and rounded up. For example, an advance of
    // 14 px gives ceil(17.5) = 18.
    return int(std::ceil(metrics.horizontalAdvance(u'\u4E2D') * 1.25));
}

int EditorCellDelegate::lineCount(const QString &text, const QFont &font, int width)
{
    return lineCount(text, QFontMetrics(font), font, width);
}

int EditorCellDelegate::lineCount(const QString &text, const QFontMetrics &metrics, const QFont &font, int width)
{
    // An empty text, or a width with no room, counts as one line.
    if (text.isEmpty() || width <= 0)
        return 1;
    // A prefix longer than the line can hold never fits, so only that much is measured.
    const QString head = BoundedElide::clip(text, Qt::ElideRight, BoundedElide::reach(width));
    // A text with no newline whose clipped head fits the width is one line, so full wrapping runs
    // only when it can be needed.
    if (!head.contains(u'\n') && metrics.horizontalAdvance(head) <= width)
        return 1;
    // Wrapping is capped at maximumLines, so the result is 1 to 3.
    return int(wrappedLines(text, font, width, EditorTableView::maximumLines).size());
}

QSize EditorCellDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    // The delegate reports the column's width and the height updateRowHeights would give the row.
    return {m_view->columnWidth(index.column()), m_view->rowHeightFor(index.row())};
}

void EditorCellDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const EditorTable *table = m_view->table();
    // The table's selection is a set of line indexes, so the selection survives rows moving.
    const bool selected = table->selection().contains(idOf(index));
    const QWidget *widget = m_view->viewport();
    painter->save();
    // Clipping to the cell lets each cell draw only its slice of the row-wide rounded path.
    painter->setClipRect(option.rect);
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
        // One rounded fill across the whole row, each cell drawing its part.
        const QRectF row(0, option.rect.top() + EditorTableView::rowGap / 2.0, widget->width(),
                         option.rect.height() - EditorTableView::rowGap);
        QPainterPath path;
        path.addRoundedRect(row, selectionRadius, selectionRadius);
        painter->fillPath(path, DS::color(DS::ColorToken::accentFill, widget));
    }

    const QRect text = m_view->textRect(option.rect, index.column());
    const QString cell = m_view->shownText(index);
    painter->setPen(DS::color(DS::ColorToken::ink, widget));
    if (index.column() == 0) {
        QStyleOptionButton box;
        const int size = m_view->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_view);
        const int lineHeight = std::max(QFontMetrics(firstFont()).height(), QFontMetrics(cellFont()).height());
        // The indicator is centred in the 20 px check area horizontally and on the first text line
        // vertically, not on the whole row.
        box.rect = QRect(option.rect.left() + EditorTable::sidePadding + (20 - size) / 2,
                         text.top() + (lineHeight - size) / 2, size, size);
        box.state = QStyle::State_Enabled | (selected ? QStyle::State_On : QStyle::State_Off);
        box.palette = widget->palette();
        m_view->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, m_view);

        // One line: a little smaller when it does not fit, then elided in the middle, measuring
        // only as much of both ends as the line can show.
        const QString bounded = BoundedElide::clip(cell, Qt::ElideMiddle, 2 * BoundedElide::reach(text.width()));
        QFont font = firstFont();
        // If the text is still too wide, the font drops to 80% of its token's pixel size, and
        // middle elision takes whatever remains.
        if (QFontMetrics(font).horizontalAdvance(bounded) > text.width())
            DS::setPixelSizeF(font, DS::fontSpec(m_view->table()->kind() == EditorTable::Kind::rules
                                                     ? DS::FontToken::code
                                                     : DS::FontToken::smallStrong)
                                            .pixelSize * 0.8,
                              widget);
        const QFontMetrics metrics(font);
        painter->setFont(font);
        // The line box has the check box's line height, so the name stays level with the box.
        const QRect line(text.left(), text.top(), text.width(), lineHeight);
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(bounded, Qt::ElideMiddle, text.width()));
    } else {
        const QFont font = cellFont();
        painter->setFont(font);
        const QFontMetrics metrics(font);
        // Wrapped with maximumLines as rowHeight counts them. The width is kept at least 1 so a
        // collapsed column still lays out.
        const QStringList lines = wrappedLines(cell, font, std::max(1, text.width()), EditorTableView::maximumLines);
        int y = text.top();
        for (const QString &line : lines) {
            painter->drawText(QRect(text.left(), y, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            // Lines advance by lineSpacing, as rowHeight assumes when it adds lines.
            y += metrics.lineSpacing();
        }
    }
    painter->restore();
}
