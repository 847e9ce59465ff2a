/*
 * Lays a compact header over a table set in a card, and lays an empty state over the card while
 * the model has no rows. The constructor hands the model to the table and wires its row
 * insertions, removals and resets to followRows. followRows adds or removes the overlay only when
 * emptiness flips, so repeated signals cost nothing.
 */
#include "DashboardTablePage.h"

#include "ui/kit/DataTable.h"
#include "ui/kit/Motion.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/TableCard.h"

#include <QAbstractItemModel>
#include <QHBoxLayout>
#include <QVBoxLayout>

DashboardTablePage::DashboardTablePage(const QString &title, const QString &subtitle, QAbstractItemModel *model,
    Empty empty, QWidget *parent)
    : QWidget(parent), m_emptyTexts(std::move(empty))
{
    auto *header = new PaneHeader(title, subtitle, true, nullptr, this);

    m_table = new DataTable;
    // The table becomes the model's parent, so the model is destroyed with the table.
    model->setParent(m_table);
    m_table->setModel(model);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_card = new TableCard(m_table, DataTable::headerHeight);

    auto *cardRow = new QHBoxLayout;
    // The card's shadow margin is taken off margin, so the outer gap plus the shadow margin comes
    // to 28 on the sides and the bottom.
    const int outside = margin - Surfaces::shadowMargin;
    cardRow->setContentsMargins(outside, 0, outside, outside);
    cardRow->addWidget(m_card);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addLayout(cardRow, 1);

    connect(model, &QAbstractItemModel::rowsInserted, this, &DashboardTablePage::followRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DashboardTablePage::followRows);
    connect(model, &QAbstractItemModel::modelReset, this, &DashboardTablePage::followRows);
    // Sets the overlay for a model that is empty from the start, before any signal arrives.
    followRows();
    Motion::entrance(m_card, 0);
}

void DashboardTablePage::followRows()
{
    const bool empty = m_table->model()->rowCount() == 0;
    // Whether the model is empty already matches whether an overlay exists, so nothing changes.
    if (empty == bool(m_empty))
        return;
    // Rows have arrived: the overlay is withdrawn and the pointer cleared, so the next empty model
    // builds a fresh one.
    if (m_empty) {
        m_card->setOverlay(nullptr);
        m_empty = nullptr;
        return;
    }
    // Created without a parent and handed to the card as its overlay.
    m_empty = new EmptyState(m_emptyTexts.icon, m_emptyTexts.title, m_emptyTexts.detail);
    m_empty->setObjectName(QStringLiteral("dashboardEmptyState"));
    m_card->setOverlay(m_empty);
}
