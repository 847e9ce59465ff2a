// The activity page's route row: the outbound mode, the current node and the system proxy, each a
// cell that leads to the page where it is changed, in the dashboard's five slots on a card. It
// follows Core's policies, profile, status and takeover, and changes only the cells that differ.
#pragma once

#include "ActivityNavigation.h"
#include "ActivityRules.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Surfaces.h"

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

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 12; }

private:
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
