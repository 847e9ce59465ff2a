/*
 * Checks mergeGroupLatencies, which combines the groups the core reports with stored latencies,
 * local test results and the sets of groups and nodes under test. It returns both an updated
 * latency map and the groups with each option's latency and error rewritten. The data rows fix the
 * precedence: a local result beats the core's value, which beats the stored one, while groups or
 * nodes under test and the prefer flag keep reported values out of the map. The merge test also
 * checks that nothing besides option latency and error changes, and a last test feeds an output
 * back in to show it is stable.
 */
#include "engine/GroupLatencyMerge.h"

#include "RoutingFixtures.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;

using LatencyMap = QHash<QString, int>;
using TestMap = QHash<QString, NodeTestResult>;
// These types are declared as metatypes so that QTest columns and QFETCH can hold them.
Q_DECLARE_METATYPE(PolicyGroup)
Q_DECLARE_METATYPE(NodeTestResult)
Q_DECLARE_METATYPE(GroupOption)

class GroupLatencyMergeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void merge_data()
    {
        QTest::addColumn<QList<PolicyGroup>>("reported");
        QTest::addColumn<LatencyMap>("latencies");
        QTest::addColumn<TestMap>("tests");
        QTest::addColumn<QSet<QString>>("testingGroups");
        QTest::addColumn<QSet<QString>>("testingNodes");
        QTest::addColumn<bool>("prefer");
        QTest::addColumn<LatencyMap>("merged");
        QTest::addColumn<GroupOption>("shownN"); // option N of the first group as published

        // Builds one select group G with N selected and the options N (as given) and M.
        const auto one = [](GroupOption n) { return QList { group(u"G"_s, u"select"_s, u"N"_s, QList { n, option(u"M"_s) }) }; };
        // A local test result for N used by two rows: 200 ms with the error slow.
        const NodeTestResult local = result(u"N"_s, true, 200, u"slow"_s);

        QTest::newRow("no reported latency keeps the stored one")
            << one(option(u"N"_s)) << LatencyMap { { u"N"_s, 120 } } << TestMap {} << QSet<QString> {} << QSet<QString> {} << false
            << LatencyMap { { u"N"_s, 120 } } << option(u"N"_s, 120);
        QTest::newRow("a reported latency is taken in")
            << one(option(u"N"_s, 80, u"core says"_s)) << LatencyMap { { u"N"_s, 120 } } << TestMap {} << QSet<QString> {}
            << QSet<QString> {} << false << LatencyMap { { u"N"_s, 80 } } << option(u"N"_s, 80, u"core says"_s);
        // The core's 80 loses to the local 200, and the option shows the local error slow.
        QTest::newRow("a local result beats the core and shows its error")
            << one(option(u"N"_s, 80)) << LatencyMap { { u"N"_s, 200 } } << TestMap { { u"N"_s, local } } << QSet<QString> {}
            << QSet<QString> {} << false << LatencyMap { { u"N"_s, 200 } } << option(u"N"_s, 200, u"slow"_s);
        QTest::newRow("a local result without error hides the core's error")
            << one(option(u"N"_s, 80, u"core says"_s)) << LatencyMap { { u"N"_s, 90 } }
            << TestMap { { u"N"_s, result(u"N"_s, true, 90) } } << QSet<QString> {} << QSet<QString> {} << false
            << LatencyMap { { u"N"_s, 90 } } << option(u"N"_s, 90);
        // With prefer set, the core's 80 stays out of the map, though the option still shows it.
        QTest::newRow("preferring test results copies nothing")
            << one(option(u"N"_s, 80)) << LatencyMap {} << TestMap {} << QSet<QString> {} << QSet<QString> {} << true << LatencyMap {}
            << option(u"N"_s, 80);
        // Because G is under test, its reported 80 is dropped, and the stored 120 is both kept and
        // shown.
        QTest::newRow("options of a group under test keep theirs")
            << one(option(u"N"_s, 80)) << LatencyMap { { u"N"_s, 120 } } << TestMap {} << QSet { u"G"_s } << QSet<QString> {} << false
            << LatencyMap { { u"N"_s, 120 } } << option(u"N"_s, 120);
        // N is under test, so its reported 80 is not copied into the map, but the option still
        // shows it.
        QTest::newRow("a node under test keeps its latency")
            << one(option(u"N"_s, 80)) << LatencyMap {} << TestMap {} << QSet<QString> {} << QSet { u"N"_s } << false << LatencyMap {}
            << option(u"N"_s, 80);
        // N is reported as 80, then 95, then without a latency; 95 is stored, M gets 30, and G's
        // option shows 95 although G itself reported 80.
        QTest::newRow("the last occurrence wins")
            << QList { group(u"G"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 80) }),
                   group(u"H"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 95), option(u"M"_s, 30) }),
                   group(u"K"_s, u"select"_s, u"N"_s, QList { option(u"N"_s) }) }
            << LatencyMap {} << TestMap {} << QSet<QString> {} << QSet<QString> {} << false
            << LatencyMap { { u"N"_s, 95 }, { u"M"_s, 30 } } << option(u"N"_s, 95);
        // N belongs to T, which is under test, so neither 80 nor 95 reaches the map; G's option
        // still shows its own 80.
        QTest::newRow("protected in one group protects it everywhere")
            << QList { group(u"G"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 80) }),
                   group(u"T"_s, u"url-test"_s, u"N"_s, QList { option(u"N"_s, 95) }) }
            << LatencyMap {} << TestMap {} << QSet { u"T"_s } << QSet<QString> {} << false << LatencyMap {} << option(u"N"_s, 80);
    }

    void merge()
    {
        QFETCH(QList<PolicyGroup>, reported);
        QFETCH(LatencyMap, latencies);
        QFETCH(TestMap, tests);
        QFETCH(QSet<QString>, testingGroups);
        QFETCH(QSet<QString>, testingNodes);
        QFETCH(bool, prefer);
        QFETCH(LatencyMap, merged);
        QFETCH(GroupOption, shownN);

        const MergedGroups result = mergeGroupLatencies(reported, latencies, tests, testingGroups, testingNodes, prefer);
        QCOMPARE(result.latencies, merged);
        // Groups are compared index by index below, so the merge must keep both their number and
        // their order.
        QCOMPARE(result.groups.size(), reported.size());
        QCOMPARE(result.groups.first().options.first(), shownN);
        // Everything but the options' latency and error comes through unchanged.
        for (qsizetype i = 0; i < reported.size(); ++i) {
            PolicyGroup stripped = result.groups.at(i);
            PolicyGroup original = reported.at(i);
            // Latency and error are cleared on both copies, so the comparison covers every other
            // field; the comma expression resets both in one statement.
            for (PolicyGroup *g : { &stripped, &original })
                for (GroupOption &o : g->options)
                    o.latencyMs.reset(), o.error.reset();
            QCOMPARE(stripped, original);
        }
    }

    // Feeding the output back with its own latency map and no tests gives the same result, so a
    // repeated merge does not drift.
    void equalInputGivesEqualOutput()
    {
        const QList<PolicyGroup> reported { group(u"G"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 80), option(u"M"_s) }) };
        const MergedGroups first = mergeGroupLatencies(reported, {}, {}, {}, {}, false);
        const MergedGroups second = mergeGroupLatencies(first.groups, first.latencies, {}, {}, {}, false);
        QCOMPARE(second.latencies, first.latencies);
        QCOMPARE(second.groups, first.groups);
    }
};

PALVEX_TEST_GUILESS_MAIN(GroupLatencyMergeTest)
#include "tst_grouplatencymerge.moc"
