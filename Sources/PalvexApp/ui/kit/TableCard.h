// A monitoring table on a card, with an overlay (an empty state, a progress line) laid over its
// rows below the column titles, so the titles stay in view above it.
#pragma once

#include "Surfaces.h"

#include <QPointer>

class QGridLayout;
class QTableView;

class TableCard : public CardSurface {
    Q_OBJECT
public:
    static constexpr int padding = 6;

    TableCard(QTableView *table, int headerHeight, QWidget *parent = nullptr);

    // Lays `overlay` over the rows, or none for null. The one shown before is hidden now and goes
    // once the event in hand is over: its own button may be what replaced it.
    void setOverlay(QWidget *overlay);
    QWidget *overlay() const { return m_overlay; }

private:
    QGridLayout *m_grid;
    QPointer<QWidget> m_overlay;
};
