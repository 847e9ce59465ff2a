// What a dashboard request table shows of its rows: those matching the search and in the selected
// sidebar group, sorted by a column. Sorting compares the rows' raw values: targets, applications
// and outbounds in the localized order (their collation keys kept between comparisons), counters
// and numbers as unsigned integers, times by their moment; equal values by number.
#pragma once

#include "DashboardRequest.h"

#include "Platform/LocalizedOrder.h"

#include <QSortFilterProxyModel>

#include <memory>
#include <optional>

class DashboardRequestModel;

namespace DashboardGrouping {

enum class Grouping { application, host };

// The sidebar key of a row: its application, or the host of its target.
const QString &key(const DashboardRequest &row, Grouping grouping);

} // namespace DashboardGrouping

class DashboardRequestTable : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit DashboardRequestTable(DashboardRequestModel *rows, QObject *parent = nullptr);

    // The search text, trimmed here.
    void setQuery(const QString &query);
    const QString &query() const { return m_query; }
    void setGroup(DashboardGrouping::Grouping grouping, const std::optional<QString> &group);

    // Whether a row passes the search (not the group).
    bool matches(const DashboardRequest &row) const;
    const DashboardRequest &row(const QModelIndex &index) const;
    // The shown rows' ids, in order.
    QStringList shownIds() const;
    // The proxy row of an id, or -1.
    int rowOf(const QString &id) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void renewOrderWhenLarge(int added);

    DashboardRequestModel *m_rows;
    QString m_query;
    QString m_needle;
    QLocale m_locale;
    DashboardGrouping::Grouping m_grouping = DashboardGrouping::Grouping::application;
    std::optional<QString> m_group;
    mutable std::unique_ptr<LocalizedOrder> m_order;
    int m_seen = 0;
};
