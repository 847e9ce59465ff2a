// The subscription traffic card: today's traffic of every subscription with its share of the day,
// the last seven days as small bars, the day's total in the note, and a reset of the counting
// behind a confirmation. It follows Core's subscriptions and run state and rebuilds its rows only
// when what they show changed.
#pragma once

#include "DashboardCard.h"

#include "engine/SubscriptionTrafficCard.h"

#include <QDateTime>
#include <QPointer>

#include <functional>

class QMessageBox;
struct UiContext;

// The share of the day: a 4-high well capsule with the accent capsule over its leading part.
class SubscriptionShareBar : public QWidget {
    Q_OBJECT
public:
    explicit SubscriptionShareBar(double share, QWidget *parent = nullptr);
    double share() const { return m_share; }
    QSize sizeHint() const override { return {40, 4}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_share;
};

// Seven day bars, oldest first, bottom-aligned in a 26-high strip; each bar's tooltip names its
// day and bytes.
class SubscriptionWeekBars : public QWidget {
    Q_OBJECT
public:
    static constexpr int barWidth = 6;
    static constexpr int barSpacing = 3;

    explicit SubscriptionWeekBars(QList<SubscriptionTrafficCardModel::Bar> bars, QWidget *parent = nullptr);
    const QList<SubscriptionTrafficCardModel::Bar> &bars() const { return m_bars; }
    QRectF barRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    QList<SubscriptionTrafficCardModel::Bar> m_bars;
};

class SubscriptionTrafficCard : public DashboardCard {
    Q_OBJECT
public:
    explicit SubscriptionTrafficCard(UiContext &context, QWidget *parent = nullptr);

    // The current time, for today and the week (tests fix it).
    void setClock(std::function<QDateTime()> clock);
    void refresh();

    const SubscriptionTrafficCardModel &model() const { return m_model; }
    // The names of the rows shown, in order.
    QStringList shownNames() const;
    // The confirmation: opened by the header's button, window-modal.
    void confirmReset();
    QMessageBox *confirmation() const;

private:
    void rebuild();

    UiContext &m_context;
    std::function<QDateTime()> m_clock;
    SubscriptionTrafficCardModel m_model;
    bool m_built = false;
    QPointer<QMessageBox> m_confirmation;
};
