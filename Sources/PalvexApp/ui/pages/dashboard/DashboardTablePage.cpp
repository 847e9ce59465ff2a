#include "DashboardTablePage.h"

#include "ui/kit/DataTable.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"

#include <QAbstractItemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

DashboardTablePage::DashboardTablePage(const QString &title, const QString &subtitle, QAbstractItemModel *model,
    Empty empty, QWidget *parent)
    : QWidget(parent), m_emptyTexts(std::move(empty))
{
    auto *header = new PaneHeader(title, subtitle, true, nullptr, this);

    auto *card = new CardSurface;
    card->setRadius(16);
    m_grid = new QGridLayout(card);
    m_grid->setContentsMargins(6, 6, 6, 6);
    m_grid->setSpacing(0);
    m_table = new DataTable(card);
    model->setParent(m_table);
    m_table->setModel(model);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_grid->addWidget(m_table, 0, 0, 2, 1);
    m_grid->setRowMinimumHeight(0, DataTable::headerHeight);
    m_grid->setRowStretch(1, 1);

    auto *cardRow = new QHBoxLayout;
    const int outside = margin - Surfaces::shadowMargin;
    cardRow->setContentsMargins(outside, 0, outside, outside);
    cardRow->addWidget(card);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addLayout(cardRow, 1);

    connect(model, &QAbstractItemModel::rowsInserted, this, &DashboardTablePage::followRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DashboardTablePage::followRows);
    connect(model, &QAbstractItemModel::modelReset, this, &DashboardTablePage::followRows);
    followRows();
    Motion::entrance(card, 0);
}

void DashboardTablePage::followRows()
{
    const bool empty = m_table->model()->rowCount() == 0;
    if (empty == bool(m_empty))
        return;
    if (m_empty) {
        m_empty->hide();
        m_empty->deleteLater();
        m_empty = nullptr;
        return;
    }
    m_empty = new EmptyState(m_emptyTexts.icon, m_emptyTexts.title, m_emptyTexts.detail);
    m_empty->setObjectName(QStringLiteral("dashboardEmptyState"));
    m_grid->addWidget(m_empty, 1, 0);
    m_empty->show();
}
