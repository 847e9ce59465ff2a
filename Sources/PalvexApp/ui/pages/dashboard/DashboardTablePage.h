// The frame of the dashboard's small read-only tabs: a compact header without controls over a
// table on a glass panel (28 from the sides and the bottom), with an empty state laid over the
// table while it has no rows.
#pragma once

#include "ui/kit/Notices.h"

#include <QPointer>
#include <QWidget>

class DataTable;
class QAbstractItemModel;
class TableCard;

class DashboardTablePage : public QWidget {
    Q_OBJECT
public:
    struct Empty {
        QString icon;
        QString title;
        QString detail;
    };
    static constexpr int margin = 28;

    DashboardTablePage(const QString &title, const QString &subtitle, QAbstractItemModel *model, Empty empty,
        QWidget *parent = nullptr);

    DataTable *table() const { return m_table; }
    // The empty state shown now, or null.
    EmptyState *emptyState() const { return m_empty; }

private:
    void followRows();

    Empty m_emptyTexts;
    DataTable *m_table;
    TableCard *m_card;
    QPointer<EmptyState> m_empty;
};
