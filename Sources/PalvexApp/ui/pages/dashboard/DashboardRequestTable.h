// What a dashboard request table shows of its rows: those matching the search and in the selected
// sidebar group, sorted by a column. Sorting compares the rows' raw values: targets, applications
// and outbounds in the localized order (their collation keys kept between comparisons), counters
// and numbers as unsigned integers, times by their moment; equal values by number.
//
// A sorted, filtered view of DashboardRequestModel that follows its changes in place: removed rows
// leave, inserted ones go where the order puts them (found by binary search), and a changed row
// moves only when its sort value left its place. Rows removed from the source in scattered runs
// are gathered until the source's removals end and leave the table together; a new search or
// group is merged in as removals and insertions, never a reset.
#pragma once

#include "DashboardRequest.h"
#include "PendingRemovals.h"

#include "api/TextSearch.h"
#include "ui/kit/BatchedRemovalsModel.h"

#include "Platform/LocalizedOrder.h"

#include <memory>
#include <optional>

class DashboardRequestModel;

namespace DashboardGrouping {

enum class Grouping { application, host };

// The sidebar key of a row: its application, or the host of its target.
const QString &key(const DashboardRequest &row, Grouping grouping);

} // namespace DashboardGrouping

class DashboardRequestTable : public BatchedRemovalsModel {
    Q_OBJECT
public:
    explicit DashboardRequestTable(DashboardRequestModel *rows, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_column; }
    Qt::SortOrder sortOrder() const { return m_order; }

    QModelIndex mapToSource(const QModelIndex &index) const;
    QModelIndex mapFromSource(const QModelIndex &index) const;

    // The search text, trimmed here.
    void setQuery(const QString &query);
    const QString &query() const { return m_query; }
    void setGroup(DashboardGrouping::Grouping grouping, const std::optional<QString> &group);

    // Whether a row passes the search (not the group).
    bool matches(const DashboardRequest &row) const;
    const DashboardRequest &row(const QModelIndex &index) const;
    // The shown rows' ids, in order.
    QStringList shownIds() const;
    // The shown row of an id, or -1.
    int rowOf(const QString &id) const;

private:
    bool accepts(int sourceRow) const;
    // The table's order of two source rows: the column's, then the number's, then Core's; reversed
    // when descending. A total order, as rows keep their relative places in the source.
    bool before(int a, int b) const;
    int compareValues(const DashboardRequest &a, const DashboardRequest &b) const;
    // Where a source row goes among the shown ones: after its equals.
    qsizetype placeOf(int sourceRow) const;
    // `m_at` from `m_shown`.
    void reindex();
    // The whole list anew from the source, inside a reset.
    void rebuild();
    // After the search or group changed: rows that no longer pass leave and new ones come in.
    void refilter();
    // Shown rows at these places leave.
    void removeShown(const QList<qsizetype> &places);
    // The rows marked to leave (source -1) go in one batch: fifty closed connections cost a view
    // one pass over its rows.
    void removeMarked();
    // Source rows (sorted by `before`, none shown) go in, in runs.
    void insertSorted(const QList<int> &sourceRows);

    void sourceAboutToRemove(int first, int last);
    // The source rows that left are taken out of `m_at` and `m_shown` renumbered, in one pass
    // for all the runs of a removal.
    void settleSource();
    void sourceInserted(int first, int last);
    void sourceChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void renewOrderWhenLarge(int added);

    DashboardRequestModel *m_rows;
    QList<int> m_shown; // source rows, in the table's order; -1 marks a row about to leave
    qsizetype m_marked = 0;
    QList<int> m_at; // per source row: its place in m_shown, or -1
    PendingRemovals m_sourceLeaving; // source rows gone, still in m_at (and numbered so in m_shown)
    int m_column;
    Qt::SortOrder m_order = Qt::DescendingOrder;
    QString m_query;
    TextSearch m_search;
    DashboardGrouping::Grouping m_grouping = DashboardGrouping::Grouping::application;
    std::optional<QString> m_group;
    mutable std::unique_ptr<LocalizedOrder> m_collation;
    int m_seen = 0;
};
