// What the daemon lets all non-root persons hold, sized from its descriptor limit: what is left
// after its own descriptors and root's places, never below one person's own places, never past
// the caps however high the limit.
#include "TestSupport.h"

#include "PalvexHelper/DescriptorLimit.h"

#include <QTest>

class TestHelperBudget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void budgetFor_data()
    {
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("workers");
        // 1024 − 96 own − 8 × 3 − 8 for root = 896: a quarter for workers (28 × 8), the rest / 3.
        QTest::newRow("systemd's default soft limit") << quint64(1024) << 224 << 28;
        QTest::newRow("2048") << quint64(2048) << 480 << 60;
        QTest::newRow("systemd's hard limit") << quint64(524288) << DescriptorLimit::kMaxSharedConnections << DescriptorLimit::kMaxSharedWorkers;
        QTest::newRow("unlimited") << quint64(RLIM_INFINITY) << DescriptorLimit::kMaxSharedConnections << DescriptorLimit::kMaxSharedWorkers;
        QTest::newRow("below what the daemon needs") << quint64(64) << 8 << 8;
    }

    void budgetFor()
    {
        QFETCH(quint64, limit);
        QFETCH(int, connections);
        QFETCH(int, workers);
        const DescriptorLimit::Budget budget = DescriptorLimit::budgetFor(rlim_t(limit), 8, 8, 8);
        QCOMPARE(budget.sharedConnections, connections);
        QCOMPARE(budget.sharedWorkers, workers);
        // What they may hold fits beside the daemon's own and root's.
        if (limit >= 1024 && limit != quint64(RLIM_INFINITY))
            QVERIFY(quint64(budget.sharedConnections * DescriptorLimit::kPerConnection + budget.sharedWorkers * DescriptorLimit::kPerWorker
                            + DescriptorLimit::kOwn + 8 * DescriptorLimit::kPerConnection + DescriptorLimit::kPerWorker)
                    <= limit);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperBudget)
#include "tst_helperbudget.moc"
