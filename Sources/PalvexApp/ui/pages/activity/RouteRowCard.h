// The activity page's route row: the outbound mode, the current node and the system proxy, each a
// cell that leads to the page where it is changed, in the dashboard's five slots on a card. It
// follows Core's policies, profile, status and takeover, and changes only the cells that differ.
#pragma once

#include "ActivityNavigation.h"
#include "ActivityRules.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Surfaces.h"

#include <QFont>

#include <utility>

class QVariantAnimation;
struct UiContext;

// One cell: the symbol, the title over the value, and a chevron; the whole cell is the button.
class RouteFact : public KitButton {
    Q_OBJECT
public:
    explicit RouteFact(const QString &title, QWidget *parent = nullptr);
    // The value as shown (translated by the card). A new value cross-fades in over the old one
    // (DS.spring), at once when nothing animates.
    void setCell(const ActivityRules::Cell &cell);
    const ActivityRules::Cell &cell() const { return m_cell; }
    QString title() const { return m_title; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The value as this cell's width shows it: shrunk at most to its smallest scale, then cut in
    // the middle.
    QString shownValue() const { return fittedValue(m_cell.value, valueArea().width()).second; }
    // The title as shown: cut at its end when the cell is narrower.
    QString shownTitle() const { return shownTitle(valueArea().width()); }

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 12; }

private:
    // The value's text area in this cell.
    QRect valueArea() const;
    // The face and the text that show `value` in a value area `textWidth` wide, and the title.
    std::pair<QFont, QString> fittedValue(const QString &value, int textWidth) const;
    QString shownTitle(int textWidth) const;

    QString m_title;
    ActivityRules::Cell m_cell;
    QString m_previousValue;
    double m_fade = 1; // 1: the new value fully shown
    QVariantAnimation *m_animation = nullptr;
};

class RouteRowCard : public CardSurface {
    Q_OBJECT
public:
    RouteRowCard(UiContext &context, ActivityNavigation navigation, QWidget *parent = nullptr);

    RouteFact *modeFact() const { return m_mode; }
    RouteFact *nodeFact() const { return m_node; }
    RouteFact *proxyFact() const { return m_proxy; }
    int redraws() const { return m_redraws; }

private:
    void refresh();

    UiContext &m_context;
    ActivityNavigation m_navigation;
    int m_redraws = 0;
    bool m_started = false;
    RouteFact *m_mode;
    RouteFact *m_node;
    RouteFact *m_proxy;
};
