#include "RuleTableModel.h"

#include "RulePageRules.h"

#include "ui/kit/BoundedElide.h"

#include <algorithm>

RuleTableModel::RuleTableModel(QObject *parent) : QAbstractTableModel(parent) { }

int RuleTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RuleTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant RuleTableModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const RuleRow &rule = m_rows.at(index.row());
    if (role == hitRole)
        return isHit(index.row());
    if (role == Qt::ToolTipRole)
        return index.column() == targetColumn && !rule.value.isEmpty() ? QVariant(BoundedElide::clip(rule.value, Qt::ElideMiddle, tooltipLimit))
                                                                        : QVariant();
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case indexColumn: return QString::number(rule.id);
    case typeColumn: return rule.type.toUpper();
    case targetColumn: return rule.value;
    case policyColumn: return rule.policy;
    default: return {};
    }
}

namespace {

// Past this many separate removals and insertions a view would lay its rows out again for each
// (a search over 10,000 rules makes thousands): the new list is taken whole instead.
constexpr int mostRuns = 32;

// The removals and insertions that turn `from` into `to`, both ordered by id.
int runsBetween(const QList<RuleRow> &from, const QList<RuleRow> &to)
{
    int runs = 0;
    int last = 0; // 1: removing, 2: inserting
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < from.size() || j < to.size()) {
        int step = 0;
        if (j == to.size() || (i < from.size() && from.at(i).id < to.at(j).id)) {
            step = 1;
            ++i;
        } else if (i == from.size() || to.at(j).id < from.at(i).id) {
            step = 2;
            ++j;
        } else {
            ++i;
            ++j;
        }
        if (step && step != last && ++runs > mostRuns)
            return runs;
        last = step;
    }
    return runs;
}

} // namespace

void RuleTableModel::setRows(const QList<RuleRow> &rows)
{
    if (runsBetween(m_rows, rows) > mostRuns) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // Both lists are ordered by id: one walk finds what left, what came and what changed.
    qsizetype i = 0; // in m_rows as it is being edited
    qsizetype j = 0; // in rows
    while (i < m_rows.size() || j < rows.size()) {
        if (j == rows.size() || (i < m_rows.size() && m_rows.at(i).id < rows.at(j).id)) {
            qsizetype end = i + 1;
            while (end < m_rows.size() && (j == rows.size() || m_rows.at(end).id < rows.at(j).id))
                ++end;
            beginRemoveRows({}, int(i), int(end - 1));
            m_rows.remove(i, end - i);
            endRemoveRows();
        } else if (i == m_rows.size() || rows.at(j).id < m_rows.at(i).id) {
            qsizetype end = j + 1;
            while (end < rows.size() && (i == m_rows.size() || rows.at(end).id < m_rows.at(i).id))
                ++end;
            beginInsertRows({}, int(i), int(i + end - j - 1));
            // Room for the run at once: one move of the rows after it, not one per row.
            m_rows.insert(i, end - j, RuleRow {});
            std::copy(rows.cbegin() + j, rows.cbegin() + end, m_rows.begin() + i);
            endInsertRows();
            i += end - j;
            j = end;
        } else {
            if (m_rows.at(i) != rows.at(j)) {
                m_rows[i] = rows.at(j);
                rowsChanged(int(i), int(i));
            }
            ++i;
            ++j;
        }
    }
}

void RuleTableModel::setHitRule(const std::optional<QString> &rule)
{
    if (rule == m_hitRule)
        return;
    QList<bool> before;
    before.reserve(m_rows.size());
    for (int k = 0; k < m_rows.size(); ++k)
        before.append(isHit(k));
    m_hitRule = rule;
    for (int k = 0; k < m_rows.size(); ++k) {
        if (before.at(k) != isHit(k))
            rowsChanged(k, k);
    }
}

bool RuleTableModel::isHit(int index) const
{
    return m_hitRule && RulePageRules::isHit(m_rows.at(index), *m_hitRule);
}

QList<int> RuleTableModel::hitIds() const
{
    QList<int> ids;
    for (int k = 0; k < m_rows.size(); ++k) {
        if (isHit(k))
            ids.append(m_rows.at(k).id);
    }
    return ids;
}

void RuleTableModel::rowsChanged(int first, int last)
{
    Q_EMIT dataChanged(index(first, 0), index(last, columnCount_ - 1));
}
