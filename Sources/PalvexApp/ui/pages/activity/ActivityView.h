// The activity page, the main window's home: the hero card with the run state and the takeover
// controls, the route row, the exit and local addresses, the proxy chains, the traffic and
// requests section (live traffic, active connections, subscription traffic, request ranking) and
// the traffic statistics, in one scrolling column. Each block follows only the parts of Core it
// shows; the page itself starts no work and holds no state but the ranking's tab. It owns the
// local address source and the activation watch the IP card reads.
#pragma once

#include "ActivityNavigation.h"

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <memory>

class ActivityHero;
class AppActivation;
class ConnectionsCard;
class DashboardGridLayout;
class IPInfoCard;
class LocalAddressSource;
class PageColumn;
class PaneHeader;
class QScrollArea;
class RequestRankingCard;
class RouteRowCard;
class SubscriptionTrafficCard;
class TrafficCard;
class TrafficStatsView;
struct UiContext;

// What tests and pictures put in place of the machine's own; null: the page's own.
struct ActivityServices {
    LocalAddressSource *addresses = nullptr;
    AppActivation *activation = nullptr;
};

// The "流量与请求" section: its header over the four dashboard cards.
class TrafficRequestsSection : public QWidget {
    Q_OBJECT
public:
    TrafficRequestsSection(QWidget *traffic, QWidget *connections, QWidget *subscriptions, QWidget *ranking,
        QWidget *parent = nullptr);
    DashboardGridLayout *grid() const { return m_grid; }
    QWidget *cards() const { return m_cards; }
    // Whether the cards stand as a grid at the section's width now.
    bool isGrid() const;

private:
    DashboardGridLayout *m_grid;
    QWidget *m_cards;
};

class ActivityView : public QWidget {
    Q_OBJECT
public:
    ActivityView(UiContext &context, ActivityNavigation navigation, ActivityServices services = {},
        QWidget *parent = nullptr);
    ~ActivityView() override;

    // The current time of the cards that show a span up to now (tests and pictures fix it).
    void setClock(const std::function<QDateTime()> &clock);

    PaneHeader *header() const { return m_header; }
    QScrollArea *scrollArea() const;
    ActivityHero *hero() const { return m_hero; }
    RouteRowCard *routeRow() const { return m_route; }
    IPInfoCard *ipCard() const { return m_ip; }
    QWidget *chainCard() const { return m_chain; }
    TrafficRequestsSection *section() const { return m_section; }
    TrafficCard *trafficCard() const { return m_traffic; }
    ConnectionsCard *connectionsCard() const { return m_connections; }
    SubscriptionTrafficCard *subscriptionCard() const { return m_subscriptions; }
    RequestRankingCard *rankingCard() const { return m_ranking; }
    TrafficStatsView *statsView() const { return m_stats; }

private:
    std::unique_ptr<LocalAddressSource> m_ownAddresses;
    std::unique_ptr<AppActivation> m_ownActivation;
    PaneHeader *m_header = nullptr;
    PageColumn *m_page = nullptr;
    ActivityHero *m_hero = nullptr;
    RouteRowCard *m_route = nullptr;
    IPInfoCard *m_ip = nullptr;
    QWidget *m_chain = nullptr;
    TrafficRequestsSection *m_section = nullptr;
    TrafficCard *m_traffic = nullptr;
    ConnectionsCard *m_connections = nullptr;
    SubscriptionTrafficCard *m_subscriptions = nullptr;
    RequestRankingCard *m_ranking = nullptr;
    TrafficStatsView *m_stats = nullptr;
};
