// The rows of a dashboard request table in Core's order, as a table model of seven columns. It
// follows Core's changes row by row: connections opened and closed, and requests appended and
// trimmed, become insertions and removals, changed connections dataChanged; only a replaced list
// (cleared, read anew, or the paused copy) resets it. DashboardRequestTable filters and sorts it.
#pragma once

#include "DashboardRequest.h"
#include "RowGap.h"

#include "engine/LiveData.h"

#include <QAbstractTableModel>
#include <QList>

class AppNames;

class DashboardRequestModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { target, application, policy, upload, download, time, number, columnCount_ };
    enum Role {
        rawRole = Qt::UserRole + 1, // the value the column sorts by: text, quint64 or sortTime
        idRole, // DashboardRequest::id
    };

    DashboardRequestModel(AppNames &names, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const QList<DashboardRequest> &rows() const { return m_rows; }
    // While closed rows are taken out, the rows after the gap they leave are read past it.
    const DashboardRequest &row(int index) const { return m_gap.at(m_rows, index); }
    // The row with this id, or none.
    const DashboardRequest *find(const QString &id) const;

    // Another list: a reset.
    void setRows(QList<DashboardRequest> rows);
    void setActive(const QList<ActiveConnection> &connections);
    void setRecent(const QList<Connection> &connections);
    // One change of Core's open connections; `after` is Core's list once it happened.
    void apply(const ConnectionsDelta &delta, const QList<ActiveConnection> &after);
    // One change of Core's recent requests; `after` is Core's list once it happened.
    void apply(const RequestsDelta &delta, const QList<Connection> &after);

    int resets() const { return m_resets; }

Q_SIGNALS:
    // The removals of one change are over: a listener that gathered them may act on them all.
    void removalsEnded();

private:
    void reset(QList<DashboardRequest> rows);

    AppNames &m_names;
    QList<DashboardRequest> m_rows;
    RowGap m_gap;
    int m_resets = 0;
};
