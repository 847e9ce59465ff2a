// The dashboard's clients and traffic tabs on the showcase Core: the aggregation by source host
// with saturating sums, the row order, the empty states, and the traffic rows in the core's order
// with node references shown by their labels.
#include "ui/pages/dashboard/DashboardClients.h"
#include "ui/pages/dashboard/DashboardClientsView.h"
#include "ui/pages/dashboard/DashboardTrafficView.h"

#include "engine/CoreStateInjector.h"
#include "ui/kit/Notices.h"

#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Builds an ActiveConnection with a fixed target and the given id, source and byte counts. All
// other fields keep their defaults.
ActiveConnection connection(quint64 id, std::optional<QString> src, quint64 up, quint64 down)
{
    ActiveConnection c;
    c.id = id;
    c.target = u"example.com:443"_s;
    c.src = std::move(src);
    c.up = up;
    c.down = down;
    return c;
}

} // namespace

class TestDashboardTabs : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    // A new showcase is built in init and destroyed in cleanup, so each test starts from a fresh
    // core.
    std::unique_ptr<Showcase::ShowcaseCore> showcase;

    Core &core() { return *showcase->core; }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    void init() { showcase = std::make_unique<Showcase::ShowcaseCore>(); }
    void cleanup() { showcase.reset(); }

    void clientsGroupBySourceHost()
    {
        constexpr quint64 largest = std::numeric_limits<quint64>::max();
        // Grouping is by host with the port removed; an IPv6 host loses its brackets. A missing
        // source (2) and an empty source (4) both fall under "—", giving count 2, up 1+2=3 and
        // down 1+2=3.
        const QList<DashboardClient> clients = DashboardClients::aggregate({
            connection(1, u"192.168.1.20:50001"_s, 10, 20),
            connection(2, std::nullopt, 1, 1),
            connection(3, u"192.168.1.20:50002"_s, 5, 7),
            connection(4, u""_s, 2, 2),
            connection(5, u"[fe80::1]:6000"_s, largest, 1),
            connection(6, u"[fe80::1]:6001"_s, 9, 1),
            connection(7, u"10.0.0.2:1"_s, 0, 0),
        });
        QCOMPARE(clients.size(), 4);
        // Code-point order: digits, then letters, then "—".
        QCOMPARE(clients[0], (DashboardClient { u"10.0.0.2"_s, 1, 0, 0 }));
        // Connections 1 and 3 give up 10+5=15 and down 20+7=27.
        QCOMPARE(clients[1], (DashboardClient { u"192.168.1.20"_s, 2, 15, 27 }));
        // The sums stop at the largest value instead of wrapping.
        QCOMPARE(clients[2], (DashboardClient { u"fe80::1"_s, 2, largest, 2 }));
        // "—" sorts after every ASCII host, so it is last.
        QCOMPARE(clients[3], (DashboardClient { u"—"_s, 2, 3, 3 }));
    }

    void clientsViewFollowsTheConnections()
    {
        CoreStateInjector inject(core());
        // Starting with no connections puts the view in its empty state.
        inject.setActiveConnections({});
        DashboardClientsView view(core());
        QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(view.emptyState());
        QSignalSpy resets(view.model(), &QAbstractItemModel::modelReset);

        inject.setActiveConnections({ connection(1, u"10.0.0.5:1"_s, 1024, 2048), connection(2, u"10.0.0.5:2"_s, 1024, 0) });
        QCOMPARE(view.model()->rowCount(), 1);
        QVERIFY(!view.emptyState());
        const QAbstractItemModel *model = view.model();
        QCOMPARE(model->index(0, DashboardClientsModel::sourceColumn).data().toString(), u"10.0.0.5"_s);
        QCOMPARE(model->index(0, DashboardClientsModel::countColumn).data().toString(), u"2"_s);
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), u"活动连接"_s);

        // The count drops to 1 in place. The spy shows that the update happened without a model
        // reset.
        inject.setActiveConnections({ connection(1, u"10.0.0.5:1"_s, 4096, 2048) });
        QCOMPARE(model->index(0, DashboardClientsModel::countColumn).data().toString(), u"1"_s);
        QCOMPARE(resets.size(), 0);
        inject.setActiveConnections({});
        QVERIFY(view.emptyState());
    }

    void trafficKeepsTheCoresOrderAndLabelsNodes()
    {
        CoreStateInjector inject(core());
        // No statistics at all also gives the empty state.
        inject.setStats(std::nullopt);
        DashboardTrafficView view(core());
        QAbstractItemModelTester tester(view.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(view.emptyState());

        TrafficStats stats;
        // The second entry is a node reference: a leading '@' and percent-escaped parts, which
        // must show as a label. Rows keep this given order rather than being sorted, which would
        // put DIRECT before Proxy.
        stats.policies = { { u"Proxy"_s, 10, 20 }, { u"@Air%20port/group/HK%2001"_s, 5, 99999 }, { u"DIRECT"_s, 1, 1 } };
        inject.setStats(stats);
        QVERIFY(!view.emptyState());
        const QAbstractItemModel *model = view.model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->index(0, 0).data().toString(), u"Proxy"_s);
        QCOMPARE(model->index(1, 0).data().toString(), u"Air port / HK 01 · 策略组"_s);
        QCOMPARE(model->index(2, 0).data().toString(), u"DIRECT"_s);

        // Statistics without policies are empty as well.
        inject.setStats(TrafficStats {});
        QVERIFY(view.emptyState());
    }
};

PALVEX_TEST_MAIN(TestDashboardTabs)
#include "tst_dashboardtabs.moc"
