/*
 * Configures and paints the monitoring tables. MonitorHeader draws each title in the caption face
 * between insets, a divider after every section but the last shown, and a hairline under all of
 * them, optionally over a surface fill. MonitorTable sets itself and its titles up once from a
 * Kind. setColumns fits the widths through TableColumns and remembers them, so keepColumns must
 * come after it: it restores the stored header state and then holds it to those bounds. Each
 * resize or move restarts one single-shot timer, so a drag writes the store once, after the titles
 * rest, or when the table is destroyed.
 */
#include "MonitorTable.h"

#include "DesignSystem.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

// MARK: - Titles

MonitorHeader::MonitorHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

void MonitorHeader::setTitleInsets(int leading, int trailing)
{
    m_leading = leading;
    m_trailing = trailing;
    viewport()->update();
}

void MonitorHeader::setOpaqueSurface(bool on)
{
    m_opaqueSurface = on;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, on);
    viewport()->update();
}

void MonitorHeader::paintEvent(QPaintEvent *e)
{
    // The fill comes before the base paint so the sections draw over the surface; with
    // WA_OpaquePaintEvent set, nothing behind the viewport is painted first.
    if (m_opaqueSurface) {
        QPainter painter(viewport());
        painter.fillRect(e->rect(), DS::color(DS::ColorToken::surface, this));
    }
    QHeaderView::paintEvent(e);
    // The hairline under the titles as a filled row of pixels: the raster engine strokes a line
    // of pen width 1 slowly, and the titles repaint whenever the rows are rearranged.
    QPainter p(viewport());
    p.fillRect(QRect(0, height() - 1, width(), 1), DS::color(DS::ColorToken::hairline, this));
}

void MonitorHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    // Saved and restored around paintTitle so a subclass's font and pen changes never reach the
    // divider or the next section.
    painter->save();
    paintTitle(painter, rect.adjusted(m_leading, 0, -m_trailing, 0), logicalIndex);
    // Compared by visual index, so after a column move the divider is still left off whichever
    // section is shown last.
    if (visualIndex(logicalIndex) < count() - 1) {
        painter->setPen(QPen(DS::color(DS::ColorToken::hairline, this), 1));
        // Half a pixel past right() puts the 1-wide pen on one pixel column: a section spanning x
        // 0…99 gets its divider in column 99. From top+8 to bottom-7, a 28-high header shows it
        // from y 8 to y 20.
        const qreal x = rect.right() + 0.5;
        painter->drawLine(QPointF(x, rect.top() + 8), QPointF(x, rect.bottom() - 7));
    }
    painter->restore();
}

void MonitorHeader::paintTitle(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->setFont(DS::font(DS::FontToken::caption));
    painter->setPen(DS::color(DS::ColorToken::ink3, this));
    // Elided to the inset rectangle's width, so a narrow column shows the start of its title and
    // never overlaps the next.
    painter->drawText(rect, titleAlignment(logicalIndex) | Qt::AlignVCenter | Qt::TextSingleLine,
        painter->fontMetrics().elidedText(title(logicalIndex), Qt::ElideRight, rect.width()));
}

QString MonitorHeader::title(int logicalIndex) const
{
    return model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
}

Qt::Alignment MonitorHeader::titleAlignment(int logicalIndex) const
{
    const QVariant alignment = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole)
                                       : QVariant();
    // Only the horizontal bits are kept; vertical centring is always added by paintTitle.
    return alignment.isValid() ? Qt::Alignment(alignment.toInt()) & Qt::AlignHorizontal_Mask : Qt::AlignLeft;
}

// MARK: - Table

MonitorTable::MonitorTable(const Kind &kind, MonitorHeader *titles, QWidget *parent)
    : QTableView(parent), m_saveTimer(new QTimer(this))
{
    setHorizontalHeader(titles);
    setFrameShape(QFrame::NoFrame);
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(kind.selection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    if (!kind.horizontalBar)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    if (kind.hover) {
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
    }

    QHeaderView *rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // The minimum is set as well as the default, because a row height below the header's minimum
    // section size would be raised to it.
    rows->setMinimumSectionSize(kind.rowHeight);
    rows->setDefaultSectionSize(kind.rowHeight);

    titles->setSectionsClickable(kind.sortable);
    titles->setSortIndicatorShown(kind.sortable);
    titles->setSectionsMovable(kind.movableColumns);
    titles->setHighlightSections(false);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(true);
    titles->setFixedHeight(kind.headerHeight);
    // Sorting on the view matches the clickable titles, so a click on a title sorts only in
    // sortable kinds.
    setSortingEnabled(kind.sortable);

    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(columnSaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, &MonitorTable::saveColumns);
}

MonitorTable::~MonitorTable()
{
    // Writes a change still waiting on the timer, so a resize made just before the table closes is
    // not lost.
    saveColumns();
}

QColor MonitorTable::selectedRowColor(const QWidget *widget)
{
    QColor selected = DS::color(DS::ColorToken::accent, widget);
    selected.setAlphaF(0.16);
    return selected;
}

MonitorHeader *MonitorTable::titles() const
{
    return static_cast<MonitorHeader *>(horizontalHeader());
}

void MonitorTable::setColumns(const QList<TableColumn> &columns, int inset, int stretching)
{
    QHeaderView *header = horizontalHeader();
    // lastColumn keeps the header's own stretching of its final section; any other index turns it
    // off and stretches that column alone, leaving the rest interactive.
    header->setStretchLastSection(stretching == lastColumn);
    if (stretching != lastColumn) {
        for (int c = 0; c < header->count(); ++c)
            header->setSectionResizeMode(c, c == stretching ? QHeaderView::Stretch : QHeaderView::Interactive);
    }
    TableColumns::apply(this, columns, inset);
    // Kept so that keepColumns can hold restored widths to the same fitted bounds.
    m_columns = columns;
    m_columnInset = inset;
}

void MonitorTable::keepColumns(ColumnStore store)
{
    m_store = std::move(store);
    if (const std::optional<QByteArray> state = m_store.read())
        horizontalHeader()->restoreState(*state); // a state that does not fit leaves the widths as they are
    // A width saved under another language or face may cut what the column now shows.
    TableColumns::hold(this, m_columns, m_columnInset);
    // Every resize or move restarts the timer: a drag of many small resizes ends in one write, 400
    // ms after the last.
    const auto later = [this] {
        m_saveWaiting = true;
        m_saveTimer->start();
    };
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, later);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, later);
}

void MonitorTable::saveColumns()
{
    // Not the timer's state: a single-shot timer is no longer active when it fires.
    if (!m_saveWaiting)
        return;
    // Cleared before writing, and the timer stopped, so the destructor or a later call after an
    // early save writes nothing twice.
    m_saveWaiting = false;
    m_saveTimer->stop();
    if (m_store.write)
        m_store.write(horizontalHeader()->saveState());
}

void MonitorTable::setColumnSaveDelay(int ms)
{
    m_saveTimer->setInterval(ms);
}

void MonitorTable::setOpaqueRows(bool on)
{
    // Returns early so that a repeated call does not repaint the whole viewport again.
    if (on == m_opaqueRows)
        return;
    m_opaqueRows = on;
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, on);
    viewport()->update();
}

void MonitorTable::paintEvent(QPaintEvent *e)
{
    if (m_opaqueRows) {
        QPainter painter(viewport());
        painter.fillRect(e->rect(), DS::color(DS::ColorToken::surface, this));
        // Called after the surface fill and before the rows, so a subclass paints its backdrop
        // under the cells only when rows are opaque.
        paintBackdrop(painter, e->rect());
    }
    QTableView::paintEvent(e);
}

void MonitorTable::paintBackdrop(QPainter &, const QRect &) { }
