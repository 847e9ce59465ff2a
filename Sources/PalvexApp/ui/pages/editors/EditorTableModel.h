// The rows of an editor table as an item model: one row per entry, one column per cell. A new list
// of rows is applied as the smallest change: the rows that kept their texts at both ends stay, the
// middle is removed and inserted, and rows whose line index moved report a data change.
#pragma once

#include "EditorRows.h"

#include <QAbstractTableModel>
#include <QStringList>

class EditorTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // The row's line index, under Qt::UserRole.
    static constexpr int idRole = Qt::UserRole;
    // Characters of a cell its tooltip and its accessible text hold, cut in the middle beyond.
    static constexpr qsizetype tooltipLimit = 4096;
    static constexpr qsizetype accessibleLimit = 1024;

    explicit EditorTableModel(QStringList titles, QObject *parent = nullptr);

    const QList<EditorRow> &rows() const { return m_rows; }
    void setRows(QList<EditorRow> rows);
    // The row of a line index, or -1.
    int rowOf(int id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    // Display: the cell as the row holds it; tool tip and accessible text: bounded.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList m_titles;
    QList<EditorRow> m_rows;
};
