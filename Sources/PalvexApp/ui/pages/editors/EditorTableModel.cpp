#include "EditorTableModel.h"

#include "ui/kit/BoundedElide.h"

#include "Platform/Localization.h"

#include <algorithm>

using namespace Qt::StringLiterals;

EditorTableModel::EditorTableModel(QStringList titles, QObject *parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles))
{
}

void EditorTableModel::setRows(QList<EditorRow> rows)
{
    // Rows are matched by their texts: a line inserted above shifts the indices of every row below
    // it without changing what they show.
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    qsizetype head = 0;
    while (head < oldCount && head < newCount && m_rows[head].cells == rows[head].cells)
        ++head;
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head
           && m_rows[oldCount - 1 - tail].cells == rows[newCount - 1 - tail].cells)
        ++tail;

    const qsizetype oldMiddle = oldCount - head - tail;
    const qsizetype newMiddle = newCount - head - tail;
    const qsizetype kept = std::min(oldMiddle, newMiddle);
    // The common part of the middle changes in place; the rest is removed or inserted after it.
    for (qsizetype i = head; i < head + kept; ++i)
        m_rows[i] = rows[i];
    if (oldMiddle > newMiddle) {
        beginRemoveRows({}, int(head + kept), int(head + oldMiddle - 1));
        m_rows.remove(head + kept, oldMiddle - newMiddle);
        endRemoveRows();
    } else if (newMiddle > oldMiddle) {
        beginInsertRows({}, int(head + kept), int(head + newMiddle - 1));
        m_rows.insert(head + kept, newMiddle - oldMiddle, EditorRow());
        for (qsizetype i = head + kept; i < head + newMiddle; ++i)
            m_rows[i] = rows[i];
        endInsertRows();
    }
    if (kept > 0)
        Q_EMIT dataChanged(index(int(head), 0), index(int(head + kept - 1), columnCount() - 1));

    // The rows kept at both ends may have moved to other lines.
    auto moved = [&](qsizetype from, qsizetype to) {
        qsizetype first = -1;
        for (qsizetype i = from; i <= to + 1; ++i) {
            const bool changed = i <= to && m_rows[i].id != rows[i].id;
            if (changed) {
                m_rows[i].id = rows[i].id;
                if (first < 0)
                    first = i;
            } else if (first >= 0) {
                Q_EMIT dataChanged(index(int(first), 0), index(int(i - 1), columnCount() - 1), {idRole});
                first = -1;
            }
        }
    };
    moved(0, head - 1);
    moved(newCount - tail, newCount - 1);
}

int EditorTableModel::rowOf(int id) const
{
    // Ids are line indices, ascending in row order.
    const auto it = std::lower_bound(m_rows.cbegin(), m_rows.cend(), id,
                                     [](const EditorRow &row, int value) { return row.id < value; });
    return it != m_rows.cend() && it->id == id ? int(it - m_rows.cbegin()) : -1;
}

int EditorTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int EditorTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_titles.size());
}

QVariant EditorTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const EditorRow &row = m_rows[index.row()];
    const QString cell = index.column() < row.cells.size() ? row.cells[index.column()] : QString();
    switch (role) {
    case Qt::DisplayRole:
        return cell;
    case Qt::ToolTipRole:
        // A few thousand characters of a value are all anyone reads; a tooltip lays out the whole.
        return BoundedElide::clip(cell, Qt::ElideMiddle, tooltipLimit);
    case Qt::AccessibleTextRole: {
        // Not translated: it names the row by its data.
        const QString shown = BoundedElide::clip(cell, Qt::ElideMiddle, accessibleLimit);
        return index.column() == 0 ? u"选择 "_s + shown : shown;
    }
    case idRole:
        return row.id;
    default:
        return {};
    }
}

QVariant EditorTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_titles.size())
        return {};
    return Localization::translate(m_titles[section]);
}
