/*
 * Shows the bytes up and down per policy as a three-column model, and a page that refills it from
 * the core's live statistics on each trafficChanged. setRows keeps the rows in place when the
 * policy names match in order and only signals the cells that changed. The view builds its page
 * with a new model, then reads it back from table()->model(), relying on DashboardTablePage
 * putting that model on its table.
 */
#include "DashboardTrafficView.h"

#include "DashboardTexts.h"

#include "api/NodeReference.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/FormatBytes.h"
#include "ui/kit/DataTable.h"

#include "Platform/Localization.h"

DashboardTrafficModel::DashboardTrafficModel(QObject *parent) : QAbstractTableModel(parent) { }

void DashboardTrafficModel::setRows(const QList<TrafficStatsEntry> &rows)
{
    // Names are compared in order: old [A, B] and new [A, B], with only B's bytes changed, is the
    // same list; new [B, A] or [A] is not.
    const bool sameNames = rows.size() == m_rows.size()
        && std::equal(rows.cbegin(), rows.cend(), m_rows.cbegin(),
            [](const TrafficStatsEntry &a, const TrafficStatsEntry &b) { return a.name == b.name; });
    // A different list resets the model, which also drives the page's empty state through
    // modelReset.
    if (!sameNames) {
        beginResetModel();
        m_rows = rows;
        endResetModel();
        return;
    }
    // Same names, so only changed entries are copied. In the [A, B] example only row 1 emits
    // dataChanged.
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = rows[i];
        // The range runs from up to down; the policy cell is left out because its name is
        // unchanged.
        Q_EMIT dataChanged(index(i, upColumn), index(i, downColumn));
    }
}

int DashboardTrafficModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int DashboardTrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant DashboardTrafficModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and any index with a parent, so m_rows.at is only reached for a row
    // of this flat table.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const TrafficStatsEntry &entry = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case policyColumn: return subscriptionNodeLabel(entry.name); // policy names stand as written
        case upColumn: return Localization::translate(formatBytes(double(entry.up)));
        case downColumn: return Localization::translate(formatBytes(double(entry.down)));
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == policyColumn)
            return subscriptionNodeLabel(entry.name);
        break;
    // Gives the font as a design token number for DataTable to read.
    case DataTable::fontRole:
        return int(DS::FontToken::label);
    }
    return {};
}

QVariant DashboardTrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check keeps section inside the three-entry titles array.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount_)
        return {};
    static const QString titles[] = { DashboardTexts::policyColumn, DashboardTexts::uploadColumn,
        DashboardTexts::downloadColumn };
    return Localization::translate(titles[section]);
}

DashboardTrafficView::DashboardTrafficView(const Core &core, QWidget *parent)
    : DashboardTablePage(DashboardTexts::traffic, DashboardTexts::trafficSubtitle, new DashboardTrafficModel,
        { QStringLiteral("tablecells"), DashboardTexts::noTrafficTitle, DashboardTexts::noTrafficDetail }, parent)
    , m_core(core)
    , m_model(static_cast<DashboardTrafficModel *>(table()->model()))
{
    setObjectName(QStringLiteral("dashboardTraffic"));
    connect(&m_core, &Core::trafficChanged, this, &DashboardTrafficView::refresh);
    // Fills the model at once rather than waiting for the first trafficChanged.
    refresh();
}

void DashboardTrafficView::refresh()
{
    const std::optional<TrafficStats> &stats = m_core.live().stats();
    // With no statistics the list is empty, so the model resets to zero rows and the empty state
    // shows.
    m_model->setRows(stats ? stats->policies : QList<TrafficStatsEntry> {});
}
