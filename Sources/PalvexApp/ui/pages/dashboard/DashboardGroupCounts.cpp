/*
 * Counts, per group key, the rows of a DashboardRequestModel that pass the table's filter, and
 * keeps the counts in step with the model's signals instead of recounting each time. m_keys runs
 * parallel to the model's rows and records the key each row was counted under, or nullopt if the
 * row was not counted. Removals are collected in m_leaving and removed from m_keys by settle,
 * which runs on removalsEnded and before any insert or data change. m_touched collects the keys
 * that changed, so publish sends only those, or the full list after a recount.
 */
#include "DashboardGroupCounts.h"

#include "DashboardRequestModel.h"

#include "Platform/ScalarOrder.h"

#include <algorithm>

using DashboardGrouping::Grouping;

DashboardGroupCounts::DashboardGroupCounts(DashboardRequestModel *rows, const DashboardRequestTable &table, QObject *parent)
    : QObject(parent), m_rows(rows), m_table(table)
{
    connect(rows, &QAbstractItemModel::modelReset, this, &DashboardGroupCounts::recount);
    // m_keys still holds the entries for rows already announced as leaving, so original() turns
    // the model's index into an m_keys index. A removal that does not continue the current batch
    // first settles that batch.
    connect(rows, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        if (!m_leaving.follows(first))
            settle();
        const int from = m_leaving.original(first);
        const int to = from + last - first;
        for (int row = from; row <= to; ++row)
            if (const std::optional<QString> &key = m_keys.at(row))
                drop(*key);
        m_leaving.add(from, to);
    });
    connect(rows, &DashboardRequestModel::removalsEnded, this, &DashboardGroupCounts::settle);
    // settle runs first so that first indexes m_keys the same way it indexes the model. nullopt
    // placeholders open the gap, and add then fills them in.
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        settle();
        m_keys.insert(first, last - first + 1, std::nullopt);
        for (int row = first; row <= last; ++row)
            add(row);
    });
    // Only rows whose key actually changed are counted again; std::exchange clears the old key
    // before add stores the new one.
    connect(rows, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
        if (!topLeft.isValid() || !bottomRight.isValid())
            return;
        settle();
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            if (keyOf(row) == m_keys.at(row))
                continue;
            if (const std::optional<QString> key = std::exchange(m_keys[row], std::nullopt))
                drop(*key);
            add(row);
        }
    });
    recount();
}

void DashboardGroupCounts::setGrouping(Grouping grouping)
{
    if (grouping == m_grouping)
        return;
    m_grouping = grouping;
    recount();
}

void DashboardGroupCounts::settle()
{
    m_leaving.compact(m_keys, [](qsizetype) { });
}

// A full rebuild that drops any pending removals. m_touched is cleared and m_recounted is set, so
// the next publish sends every group instead of a list of changes.
void DashboardGroupCounts::recount()
{
    m_leaving.clear();
    m_groups.clear();
    m_touched.clear();
    m_matching = 0;
    const int count = m_rows->rowCount();
    m_keys = QList<std::optional<QString>>(count); // not fill(): GCC 12 takes its copied empty optional for uninitialised
    for (int row = 0; row < count; ++row)
        add(row);
    m_touched.clear();
    m_recounted = true;
}

// nullopt when the row fails the table filter, so that row is counted in no group and not in
// m_matching.
std::optional<QString> DashboardGroupCounts::keyOf(int sourceRow) const
{
    const DashboardRequest &row = m_rows->row(sourceRow);
    if (!m_table.matches(row))
        return std::nullopt;
    return DashboardGrouping::key(row, m_grouping);
}

// Only the row that opens a group sets its process, and only under application grouping; later
// rows do not change the icon.
void DashboardGroupCounts::add(int sourceRow)
{
    const std::optional<QString> key = keyOf(sourceRow);
    m_keys[sourceRow] = key;
    if (!key)
        return;
    ++m_matching;
    DashboardGroups::Group &group = m_groups[*key];
    if (group.count == 0) {
        // A new group takes the process of the row that opened it, for its icon.
        group.key = *key;
        group.process = m_grouping == Grouping::application ? m_rows->row(sourceRow).process : std::nullopt;
    }
    ++group.count;
    m_touched.insert(*key);
}

// m_matching drops even if the group is missing. A count that reaches zero erases the group, but
// the key stays in m_touched.
void DashboardGroupCounts::drop(const QString &key)
{
    --m_matching;
    const auto found = m_groups.find(key);
    if (found == m_groups.end())
        return;
    if (--found->count <= 0)
        m_groups.erase(found);
    m_touched.insert(key);
}

// A missing key gives a group with count 0, which is how publish reports a group that has emptied.
DashboardGroups::Group DashboardGroupCounts::group(const QString &key) const
{
    return m_groups.value(key, DashboardGroups::Group { key, std::nullopt, 0 });
}

DashboardGroups::Groups DashboardGroupCounts::groups() const
{
    DashboardGroups::Groups out;
    out.matching = m_matching;
    out.groups = m_groups.values();
    std::sort(out.groups.begin(), out.groups.end(),
        [](const DashboardGroups::Group &a, const DashboardGroups::Group &b) { return ScalarOrder::less(a.key, b.key); });
    return out;
}

// After a recount, the whole sorted list replaces the sidebar's groups. Otherwise each touched key
// is sent with its current count, together with the matching total.
void DashboardGroupCounts::publish(DashboardSidebarModel &model)
{
    if (m_recounted) {
        model.setGroups(groups());
        m_recounted = false;
        m_touched.clear();
        return;
    }
    QList<DashboardGroups::Group> changed;
    changed.reserve(m_touched.size());
    for (const QString &key : std::as_const(m_touched))
        changed.append(group(key));
    m_touched.clear();
    model.update(m_matching, changed);
}
