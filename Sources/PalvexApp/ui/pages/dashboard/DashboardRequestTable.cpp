#include "DashboardRequestTable.h"

#include "DashboardRequestModel.h"

#include "Platform/Text.h"

namespace DashboardGrouping {

const QString &key(const DashboardRequest &row, Grouping grouping)
{
    return grouping == Grouping::application ? row.application : row.host;
}

} // namespace DashboardGrouping

DashboardRequestTable::DashboardRequestTable(DashboardRequestModel *rows, QObject *parent)
    : QSortFilterProxyModel(parent), m_rows(rows), m_order(std::make_unique<LocalizedOrder>())
{
    setSourceModel(rows);
    setDynamicSortFilter(true);
    setSortRole(DashboardRequestModel::rawRole);
    connect(rows, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { renewOrderWhenLarge(last - first + 1); });
    connect(rows, &QAbstractItemModel::modelReset, this, [this] { renewOrderWhenLarge(m_rows->rowCount()); });
    sort(DashboardRequestModel::number, Qt::DescendingOrder);
}

void DashboardRequestTable::renewOrderWhenLarge(int added)
{
    // The kept keys grow with every new text; past a few lists' worth they start over.
    m_seen += added;
    if (m_seen > 4 * m_rows->rowCount() + 4096) {
        m_order = std::make_unique<LocalizedOrder>();
        m_seen = m_rows->rowCount();
    }
}

void DashboardRequestTable::setQuery(const QString &query)
{
    const QString trimmed = Text::trimWhitespace(query).toString();
    if (trimmed == m_query)
        return;
    m_query = trimmed;
    m_locale = QLocale();
    m_needle = m_locale.toLower(trimmed);
    invalidateRowsFilter();
}

void DashboardRequestTable::setGroup(DashboardGrouping::Grouping grouping, const std::optional<QString> &group)
{
    if (grouping == m_grouping && group == m_group)
        return;
    const bool refilter = group != m_group || group.has_value();
    m_grouping = grouping;
    m_group = group;
    if (refilter)
        invalidateRowsFilter();
}

bool DashboardRequestTable::matches(const DashboardRequest &row) const
{
    return row.matchesLowered(m_needle, m_locale);
}

const DashboardRequest &DashboardRequestTable::row(const QModelIndex &index) const
{
    return m_rows->row(mapToSource(index).row());
}

QStringList DashboardRequestTable::shownIds() const
{
    QStringList ids;
    const int count = rowCount();
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids.append(row(index(i, 0)).id);
    return ids;
}

int DashboardRequestTable::rowOf(const QString &id) const
{
    const QList<DashboardRequest> &rows = m_rows->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id)
            return mapFromSource(m_rows->index(int(i), 0)).row();
    return -1;
}

bool DashboardRequestTable::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    const DashboardRequest &r = m_rows->row(sourceRow);
    if (!matches(r))
        return false;
    return !m_group || DashboardGrouping::key(r, m_grouping) == *m_group;
}

bool DashboardRequestTable::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const DashboardRequest &a = m_rows->row(left.row());
    const DashboardRequest &b = m_rows->row(right.row());
    int order = 0;
    switch (left.column()) {
    case DashboardRequestModel::target: order = m_order->compare(a.target, b.target); break;
    case DashboardRequestModel::application: order = m_order->compare(a.application, b.application); break;
    case DashboardRequestModel::policy: order = m_order->compare(a.outbound, b.outbound); break;
    case DashboardRequestModel::upload: order = a.up < b.up ? -1 : a.up > b.up ? 1 : 0; break;
    case DashboardRequestModel::download: order = a.down < b.down ? -1 : a.down > b.down ? 1 : 0; break;
    case DashboardRequestModel::time: order = a.sortTime < b.sortTime ? -1 : a.sortTime > b.sortTime ? 1 : 0; break;
    default: break;
    }
    if (order != 0)
        return order < 0;
    return a.number < b.number;
}
