// The "活动连接" dashboard card: the open connections as a big number, and under it the recorded
// requests, the rejected ones and the policy groups. It follows Core's traffic, recent requests and
// policies; the requests are counted again only after the list changed.
#pragma once

#include "DashboardCard.h"

class BigNumber;
struct UiContext;

class ConnectionsCard : public DashboardCard {
    Q_OBJECT
public:
    explicit ConnectionsCard(UiContext &context, QWidget *parent = nullptr);

    struct Values {
        qint64 active = 0;
        qint64 recorded = 0;
        qint64 rejected = 0;
        qint64 groups = 0;
        bool operator==(const Values &) const = default;
    };
    // The values shown (the numbers may still be counting toward them).
    const Values &values() const { return m_values; }
    int redraws() const { return m_redraws; }

private:
    // The values to show: the requests counted again only after they changed.
    Values current();
    void refresh();

    UiContext &m_context;
    Values m_values;
    bool m_requestsDirty = true;
    bool m_queued = false;
    bool m_groupsDirty = true;
    int m_redraws = 0;
    BigNumber *m_active;
    BigNumber *m_recorded;
    BigNumber *m_rejected;
    BigNumber *m_groups;
};
