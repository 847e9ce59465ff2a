// The dashboard's traffic tab: the bytes up and down through each policy since the core started,
// as the core's statistics report them, in the core's order.
#pragma once

#include "DashboardTablePage.h"

#include "api/Traffic.h"

#include <QAbstractTableModel>

class Core;

class DashboardTrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { policyColumn, upColumn, downColumn, columnCount_ };
    explicit DashboardTrafficModel(QObject *parent = nullptr);

    // The same policies in the same order change in place; another list replaces the rows.
    void setRows(const QList<TrafficStatsEntry> &rows);
    const QList<TrafficStatsEntry> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<TrafficStatsEntry> m_rows;
};

class DashboardTrafficView : public DashboardTablePage {
    Q_OBJECT
public:
    explicit DashboardTrafficView(const Core &core, QWidget *parent = nullptr);
    DashboardTrafficModel *model() const { return m_model; }

private:
    void refresh();

    const Core &m_core;
    DashboardTrafficModel *m_model;
};
