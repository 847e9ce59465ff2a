/*
 * Lays out the editor table: a column header with a select-all box, a divider, and the row view
 * over an EditorTableModel, with an EmptyState laid over the view while the model has no rows.
 * User actions only emit signals. The host answers with setSelection, which stores the set and
 * anchor, resyncs the select-all box and repaints the view. Column widths come from the header's
 * shares and the table's own width, and are recomputed on resize and whenever the shares change.
 * Model changes re-measure only the affected rows.
 */
#include "EditorTable.h"

#include "EditorTableModel.h"
#include "EditorTableView.h"
#include "EditorTexts.h"

#include "ui/kit/Notices.h"
#include "ui/kit/ResizableColumns.h"
#include "ui/kit/SettingsKit.h"

#include "Platform/Localization.h"

#include <QCheckBox>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
constexpr int headerHeight = 36; // 10 points above and below the caption
}

EditorTable::EditorTable(Defaults &defaults, Kind kind, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_model(new EditorTableModel(titles(kind), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Keyed by section, so rules and groups keep separate column shares, with ColumnSizing's
    // fallback until the user resizes.
    m_header = new ColumnHeader(defaults, key(), titles(kind), ColumnSizing::fallback(key()), this);
    // The titles start after the side padding plus the check column, so they line up with the cell
    // texts below.
    m_header->setSpacing({sidePadding + checkColumn, sidePadding, columnGap});
    m_header->setTitleFont(DS::FontToken::caption);
    m_header->setFixedHeight(headerHeight);
    m_selectAll = new QCheckBox(m_header);
    m_selectAll->setAccessibleName(Localization::translateKey(u"全选"_s));
    m_selectAll->setToolTip(Localization::translateKey(EditorTexts::selectAllHelp));
    m_selectAll->setFixedWidth(20);
    // Vertically centred in the header: with a 16-point size hint, y = (36 − 16) / 2 = 10.
    m_selectAll->move(sidePadding, (headerHeight - m_selectAll->sizeHint().height()) / 2);
    // The box shows the host's selection: a click asks, and the box waits for the answer.
    connect(m_selectAll, &QAbstractButton::clicked, this, [this] {
        // The click has already flipped the box. Resyncing first puts it back to the current
        // selection, so it changes only once the host's setSelection arrives.
        syncSelectAll();
        toggleAll();
    });
    column->addWidget(m_header);

    m_divider = new InsetDivider(0, 1.0, this);
    column->addWidget(m_divider);

    m_view = new EditorTableView(this);
    m_view->setModel(m_model);
    column->addWidget(m_view, 1);
    connect(m_header, &ColumnHeader::sharesChanged, this, &EditorTable::layoutColumns);
    // New or changed rows are measured; the rest keep their heights.
    connect(m_model, &QAbstractItemModel::rowsInserted, m_view,
            [this](const QModelIndex &, int first, int last) { m_view->updateRowHeights(first, last); });
    connect(m_model, &QAbstractItemModel::dataChanged, m_view,
            [this](const QModelIndex &top, const QModelIndex &bottom, const QList<int> &roles) {
                // A change carrying only idRole means rows moved to other lines with the same
                // texts, so their heights are kept.
                if (roles != QList<int>{EditorTableModel::idRole})
                    m_view->updateRowHeights(top.row(), bottom.row());
            });

    const bool rules = kind == Kind::rules;
    m_empty = new EmptyState(u"list.bullet.rectangle"_s, rules ? EditorTexts::noRules : EditorTexts::noGroups,
                             rules ? EditorTexts::noRulesDetail : EditorTexts::noGroupsDetail,
                             EmptyState::Action{EditorTexts::add, [this] { Q_EMIT editRequested(std::nullopt); }},
                             std::nullopt, this);
    auto follow = [this] {
        syncSelectAll();
        placeEmptyState();
    };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, follow);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(m_model, &QAbstractItemModel::modelReset, this, follow);
    // Run once so the box and empty state are right before any rows arrive.
    follow();
}

QString EditorTable::key() const
{
    return m_kind == Kind::rules ? ColumnSizing::ruleTable : ColumnSizing::groupTable;
}

QStringList EditorTable::titles(Kind kind)
{
    if (kind == Kind::rules)
        return {u"类型"_s, u"值"_s, u"策略"_s, u"选项"_s};
    return {u"名称"_s, u"类型"_s, u"成员 / 自动测试"_s};
}

int EditorTable::columnArea(int width, int columns)
{
    // For width 600 and 4 columns: 600 − 16 − 32 − 3 × 12 = 516.
    return std::max(0, width - 2 * sidePadding - checkColumn - (columns - 1) * columnGap);
}

void EditorTable::setRows(QList<EditorRow> rows)
{
    m_model->setRows(std::move(rows));
    syncSelectAll();
}

const QList<EditorRow> &EditorTable::rows() const
{
    return m_model->rows();
}

void EditorTable::setSelection(const QSet<int> &selection, std::optional<int> anchor)
{
    m_anchor = anchor;
    // The anchor is stored even when the set is unchanged, but nothing is repainted then.
    if (selection == m_selection)
        return;
    m_selection = selection;
    syncSelectAll();
    m_view->viewport()->update();
}

void EditorTable::clickRow(int id, Qt::KeyboardModifiers modifiers)
{
    Q_EMIT rowClicked(id, modifiers);
}

void EditorTable::toggleRow(int id)
{
    QSet<int> selection = m_selection;
    // remove returns false when the id was absent; the id is then added instead.
    if (!selection.remove(id))
        selection.insert(id);
    Q_EMIT selectionEdited(selection, id);
}

void EditorTable::doubleClickRow(int id)
{
    // The selection requested is that row alone, anchored on it, before the editor is asked for.
    Q_EMIT selectionEdited({id}, id);
    Q_EMIT editRequested(id);
}

void EditorTable::toggleAll()
{
    const QList<EditorRow> &rows = m_model->rows();
    // Only counts are compared. If the selection is as large as a non-empty table, the request is
    // the empty set; otherwise every row's id. An empty table asks for the empty set, and the
    // anchor is kept either way.
    const bool all = !rows.isEmpty() && m_selection.size() == rows.size();
    QSet<int> selection;
    if (!all) {
        selection.reserve(rows.size());
        for (const EditorRow &row : rows)
            selection.insert(row.id);
    }
    Q_EMIT selectionEdited(selection, m_anchor);
}

void EditorTable::syncSelectAll()
{
    const qsizetype count = m_model->rows().size();
    // An empty table always leaves the box unchecked.
    m_selectAll->setChecked(count > 0 && m_selection.size() == count);
}

void EditorTable::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    layoutColumns();
    placeEmptyState();
}

void EditorTable::layoutColumns()
{
    // From the table's own width: the header may not have its width yet when the table has.
    m_view->setCellWidths(ColumnSizing::widths(m_header->shares(), columnArea(width(), m_model->columnCount())));
}

void EditorTable::placeEmptyState()
{
    const bool empty = m_model->rowCount() == 0;
    m_empty->setVisible(empty);
    if (empty) {
        // Covers the view only, leaving the header visible, and is raised above the view it
        // overlaps.
        m_empty->setGeometry(m_view->geometry());
        m_empty->raise();
    }
}
