// The sidebar's groups kept up to date from the rows' own changes: a row inserted, removed or
// changed moves one count, so a tick of a few hundred changes among ten thousand rows costs a few
// hundred steps instead of a pass over every row. A new search or grouping counts afresh.
//
// Each row remembers the key it is counted under; the keys touched since the sidebar last took
// the counts are handed over as changes (count 0: the group is gone).
#pragma once

#include "DashboardSidebar.h"
#include "PendingRemovals.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <optional>

class DashboardRequestModel;

class DashboardGroupCounts : public QObject {
    Q_OBJECT
public:
    // `table` answers whether a row passes the search.
    DashboardGroupCounts(DashboardRequestModel *rows, const DashboardRequestTable &table, QObject *parent = nullptr);

    DashboardGrouping::Grouping grouping() const { return m_grouping; }
    void setGrouping(DashboardGrouping::Grouping grouping);
    // Counts afresh: after the search changed.
    void recount();

    qsizetype matching() const { return m_matching; }
    // The group of a key now (count 0 when there is none).
    DashboardGroups::Group group(const QString &key) const;
    // All groups in code-point order.
    DashboardGroups::Groups groups() const;

    // Hands the changes since the last call to the sidebar's model: the whole list after a
    // recount, else the groups whose counts moved.
    void publish(DashboardSidebarModel &model);

private:
    std::optional<QString> keyOf(int sourceRow) const;
    void add(int sourceRow);
    void drop(const QString &key);
    // The rows that left are taken out of `m_keys`, once for all the runs of a removal.
    void settle();

    DashboardRequestModel *m_rows;
    const DashboardRequestTable &m_table;
    DashboardGrouping::Grouping m_grouping = DashboardGrouping::Grouping::application;
    QList<std::optional<QString>> m_keys; // per source row: the group it counts in, or none
    PendingRemovals m_leaving; // source rows gone, not yet out of m_keys
    QHash<QString, DashboardGroups::Group> m_groups;
    qsizetype m_matching = 0;
    QSet<QString> m_touched;
    bool m_recounted = true;
};
