// The "请求排行" dashboard card: the three keys with the most recent requests, by domain or by
// policy, each with its count and a bar against the first; the tabs that pick the key, and the
// link to every request. It follows Core's recent requests and ranks them again once after a
// burst of changes of the list (or when the tab changed), redrawing only when the ranking differs.
#pragma once

#include "ActivityNavigation.h"
#include "ActivityRules.h"
#include "DashboardCard.h"

struct UiContext;

// A tab of the ranking: its title, tinted and on a rounded fill while selected.
class RankTab : public KitButton {
    Q_OBJECT
public:
    static constexpr int tabHeight = 22;
    explicit RankTab(const QString &title, QWidget *parent = nullptr);
    void setSelected(bool on);
    bool selected() const { return isChecked(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 6; }
    void nextCheckState() override { } // the card selects

private:
    QString m_title; // translated
};

// "全部请求" and a small arrow, in the secondary ink.
class AllRequestsLink : public KitButton {
    Q_OBJECT
public:
    explicit AllRequestsLink(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    double focusRadius() const override { return 6; }

private:
    QString m_title; // translated
};

// The ranked rows: the key's label and count over a 3-high bar, 12 apart, from the top.
class RankingRows : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowSpacing = 12;
    static constexpr int countWidth = 56;
    explicit RankingRows(QWidget *parent = nullptr);
    void setRanking(const ActivityRules::Ranking &ranking);
    const ActivityRules::Ranking &ranking() const { return m_ranking; }
    // The filled part of a row's bar, in the widget's coordinates.
    QRectF barRect(int row) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int rowHeight() const;
    ActivityRules::Ranking m_ranking;
    QStringList m_labels; // translated keys as shown
};

class RequestRankingCard : public DashboardCard {
    Q_OBJECT
public:
    RequestRankingCard(UiContext &context, ActivityNavigation navigation, QWidget *parent = nullptr);

    ActivityRules::RankBy rankBy() const { return m_by; }
    void setRankBy(ActivityRules::RankBy by);
    const ActivityRules::Ranking &ranking() const { return m_rows->ranking(); }
    bool emptyShown() const { return m_emptyShown; }
    RankTab *domainTab() const { return m_domain; }
    RankTab *policyTab() const { return m_policy; }
    AllRequestsLink *allRequests() const { return m_all; }
    RankingRows *rows() const { return m_rows; }
    QWidget *emptyState() const { return m_empty; }
    int redraws() const { return m_redraws; }

private:
    void refresh();

    UiContext &m_context;
    ActivityNavigation m_navigation;
    ActivityRules::RankBy m_by = ActivityRules::RankBy::domain;
    bool m_dirty = true;
    bool m_queued = false;
    bool m_started = false;
    bool m_emptyShown = false;
    int m_redraws = 0;
    RankTab *m_domain;
    RankTab *m_policy;
    AllRequestsLink *m_all;
    RankingRows *m_rows;
    QWidget *m_empty;
};
