/*
 * Shows the clients tab as a four-column table whose rows come from DashboardClients::aggregate
 * over Core's live active connections. Each connectionsChanged signal rebuilds the whole row set
 * through setRows, and SortedRowsModel keeps the rows in DashboardClients::before order. The model
 * formats byte sums for display and gives every cell the label font.
 */
#include "DashboardClientsView.h"

#include "DashboardTexts.h"

#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/FormatBytes.h"
#include "ui/kit/DataTable.h"

#include "Platform/Localization.h"

DashboardClientsModel::DashboardClientsModel(QObject *parent)
    : SortedRowsModel<DashboardClient>(&DashboardClients::before, columnCount_, parent)
{
}

// Byte sums go through formatBytes and then translation. Only the source column has a tooltip,
// which shows the full host. Every cell gets the label font, whatever its column.
QVariant DashboardClientsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const DashboardClient &client = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case sourceColumn: return client.id; // the address as the core sent it
        case countColumn: return QString::number(client.count);
        case upColumn: return Localization::translate(formatBytes(double(client.up)));
        case downColumn: return Localization::translate(formatBytes(double(client.down)));
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == sourceColumn)
            return client.id;
        break;
    case DataTable::fontRole:
        return int(DS::FontToken::label);
    }
    return {};
}

// The titles are in the same order as the Column enum, and the bounds check keeps section within
// the array.
QVariant DashboardClientsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount_)
        return {};
    static const QString titles[] = { DashboardTexts::sourceColumn, DashboardTexts::connectionsColumn,
        DashboardTexts::uploadColumn, DashboardTexts::downloadColumn };
    return Localization::translate(titles[section]);
}

// The base page puts the new model on its table, and m_model gets it back with a static_cast; the
// cast is valid only because the base is given a DashboardClientsModel.
DashboardClientsView::DashboardClientsView(const Core &core, QWidget *parent)
    : DashboardTablePage(DashboardTexts::clients, DashboardTexts::clientsSubtitle, new DashboardClientsModel,
        { QStringLiteral("desktopcomputer"), DashboardTexts::noClientsTitle, DashboardTexts::noClientsDetail }, parent)
    , m_core(core)
    , m_model(static_cast<DashboardClientsModel *>(table()->model()))
{
    setObjectName(QStringLiteral("dashboardClients"));
    connect(&m_core, &Core::connectionsChanged, this, &DashboardClientsView::refresh);
    refresh();
}

// Re-aggregates every connection on each call; no deltas are applied.
void DashboardClientsView::refresh()
{
    m_model->setRows(DashboardClients::aggregate(m_core.live().activeConnections()));
}
