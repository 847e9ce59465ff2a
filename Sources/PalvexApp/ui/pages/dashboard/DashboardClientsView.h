// The dashboard's clients tab: the active connections grouped by the host of their source
// address, with the count of connections and the bytes each source sent and received. It only
// reads Core; the dashboard window registers it as a viewer of the active connections.
#pragma once

#include "DashboardClients.h"
#include "DashboardTablePage.h"

#include "ui/kit/SortedRowsModel.h"

class Core;

class DashboardClientsModel : public SortedRowsModel<DashboardClient> {
    Q_OBJECT
public:
    enum Column { sourceColumn, countColumn, upColumn, downColumn, columnCount_ };
    explicit DashboardClientsModel(QObject *parent = nullptr);
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

class DashboardClientsView : public DashboardTablePage {
    Q_OBJECT
public:
    explicit DashboardClientsView(const Core &core, QWidget *parent = nullptr);
    DashboardClientsModel *model() const { return m_model; }

private:
    void refresh();

    const Core &m_core;
    DashboardClientsModel *m_model;
};
