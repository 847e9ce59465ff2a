/*
 * Builds the card as a one-column grid whose first row is held at the header's height, so an
 * overlay placed in the second row covers only the table's rows.
 */
#include "TableCard.h"

#include <QGridLayout>
#include <QTableView>

TableCard::TableCard(QTableView *table, int headerHeight, QWidget *parent)
    : CardSurface(parent), m_grid(new QGridLayout(this))
{
    setRadius(16);
    m_grid->setContentsMargins(padding, padding, padding, padding);
    m_grid->setSpacing(0);
    // The table spans both rows, so the overlay in row 1 lies on top of it instead of beside it.
    m_grid->addWidget(table, 0, 0, 2, 1);
    m_grid->setRowMinimumHeight(0, headerHeight);
    m_grid->setRowStretch(1, 1);
}

void TableCard::setOverlay(QWidget *overlay)
{
    if (overlay == m_overlay)
        return;
    if (m_overlay) {
        m_overlay->hide();
        m_overlay->deleteLater();
    }
    m_overlay = overlay;
    if (m_overlay) {
        m_grid->addWidget(m_overlay, 1, 0);
        m_overlay->show();
    }
}
