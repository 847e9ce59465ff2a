/*
 * Checks the measurement helpers. MeasurementIndex turns a node name into the set of keys that its
 * results are stored under. MeasurementStore records one test result under every key of such a
 * set. withMeasurements copies stored latencies and test outcomes onto catalog options. The index
 * is checked against fixed catalogs and against scannedKeys, a simple two-pass scan kept here as
 * the reference answer.
 */
#include "engine/Measurements.h"

#include "RoutingFixtures.h"

#include <QRandomGenerator>
#include <QTimeZone>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;

// Registered so that QTest data columns and QFETCH can carry these types.
Q_DECLARE_METATYPE(SubscriptionNode)
Q_DECLARE_METATYPE(NodeTestResult)

namespace {

// The keys as a plain scan over the catalog finds them.
QSet<QString> scannedKeys(const QList<SubscriptionNode> &nodes, const QString &name)
{
    // The asked name is always a key, so a name that no node knows yields only itself.
    QSet<QString> keys { name };
    // In the first pass, a node matched by its id or by an alias gives its id and all its aliases.
    // For example, with R{a,b}, asking for a adds R and b.
    for (const SubscriptionNode &n : nodes) {
        const QStringList aliases = n.aliases.value_or(QStringList {});
        if (n.id == name || aliases.contains(name)) {
            keys.insert(n.id);
            for (const QString &a : aliases)
                keys.insert(a);
        }
    }
    // The second pass adds only the ids of nodes that list any key, not their aliases. The set
    // grows during the pass, so a node joins through an id added by an earlier node but not by a
    // later one. With Q{S}, R{a}, S{a}, T{S} and the name R, Q is passed over before S joins, and
    // T is taken after it.
    for (const SubscriptionNode &n : nodes) {
        for (const QString &a : n.aliases.value_or(QStringList {})) {
            if (keys.contains(a)) {
                keys.insert(n.id);
                break;
            }
        }
    }
    return keys;
}

} // namespace

class MeasurementsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keys_data()
    {
        QTest::addColumn<QList<SubscriptionNode>>("nodes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSet<QString>>("keys");

        const QList<SubscriptionNode> shared { node(u"R"_s, QStringList { u"a"_s, u"b"_s }), node(u"S"_s, QStringList { u"b"_s, u"c"_s }) };
        QTest::newRow("alias brings id and aliases; a sharing node only its id")
            << shared << u"a"_s << QSet { u"a"_s, u"R"_s, u"b"_s, u"S"_s };
        QTest::newRow("by id") << shared << u"R"_s << QSet { u"a"_s, u"R"_s, u"b"_s, u"S"_s };
        // b is found in both nodes during the first pass, so c, which only S lists, becomes a key
        // as well.
        QTest::newRow("shared alias names both nodes") << shared << u"b"_s << QSet { u"a"_s, u"R"_s, u"b"_s, u"c"_s, u"S"_s };
        QTest::newRow("unknown name") << shared << u"z"_s << QSet { u"z"_s };
        // T lists S's id, and comes after S: the scan takes it; Q comes before and is passed.
        const QList<SubscriptionNode> chained { node(u"Q"_s, QStringList { u"S"_s }), node(u"R"_s, QStringList { u"a"_s }),
            node(u"S"_s, QStringList { u"a"_s }), node(u"T"_s, QStringList { u"S"_s }) };
        QTest::newRow("ids joining during the scan") << chained << u"R"_s << QSet { u"R"_s, u"a"_s, u"S"_s, u"T"_s };
    }

    void keys()
    {
        QFETCH(QList<SubscriptionNode>, nodes);
        QFETCH(QString, name);
        QFETCH(QSet<QString>, keys);
        // Each row checks both the index and the reference scan, so the scan is held to the
        // expected sets too.
        QCOMPARE(MeasurementIndex(nodes).keys(name), keys);
        QCOMPARE(scannedKeys(nodes, name), keys);
    }

    // The index answers as the scan does on random catalogs with many shared names.
    void keysMatchTheScan()
    {
        // A fixed seed means every run sees the same 200 catalogs.
        QRandomGenerator random(20261212);
        for (int round = 0; round < 200; ++round) {
            QList<SubscriptionNode> nodes;
            const int count = random.bounded(1, 9);
            for (int i = 0; i < count; ++i) {
                QStringList aliases;
                // Each node gets up to three aliases from a to d, each with a one-in-three chance
                // of a trailing !, so shared names are frequent.
                for (int k = random.bounded(0, 4); k > 0; --k)
                    aliases.append(QString(QChar(u'a' + random.bounded(0, 4))) + (random.bounded(0, 3) ? QString() : u"!"_s));
                // Some aliases name other nodes' ids.
                if (random.bounded(0, 3) == 0)
                    aliases.append(u"N"_s + QString::number(random.bounded(0, count)));
                nodes.append(node(u"N"_s + QString::number(i), aliases));
            }
            const MeasurementIndex index(nodes);
            // N3 is missing from catalogs with fewer than four nodes, and x is never generated, so
            // unknown names are covered.
            for (const QString &name : { u"a"_s, u"b"_s, u"c!"_s, u"N0"_s, u"N3"_s, u"x"_s })
                QCOMPARE(index.keys(name), scannedKeys(nodes, name));
        }
    }

    void record_data()
    {
        QTest::addColumn<NodeTestResult>("result");
        QTest::addColumn<int>("stored");
        // A latency is stored only for a passing test whose value is not negative and fits in an
        // int. Every other case stores -1, including 2^40, which would overflow an int.
        QTest::newRow("ok with latency") << result(u"a"_s, true, 80) << 80;
        QTest::newRow("ok with zero") << result(u"a"_s, true, 0) << 0;
        QTest::newRow("ok without latency") << result(u"a"_s, true, std::nullopt) << -1;
        QTest::newRow("ok with a negative latency") << result(u"a"_s, true, -2) << -1;
        QTest::newRow("failed with a latency") << result(u"a"_s, false, 80, u"boom"_s) << -1;
        QTest::newRow("beyond int") << result(u"a"_s, true, qint64(1) << 40) << -1;
    }

    void record()
    {
        QFETCH(NodeTestResult, result);
        QFETCH(int, stored);
        MeasurementStore store;
        // The unrelated entry must survive: afterwards there are four latencies, while tests holds
        // only the three recorded keys.
        store.latencies.insert(u"other"_s, 5);
        const MeasuredTime at = MeasuredTime(std::chrono::hours(1000));
        const QSet<QString> keys { u"a"_s, u"R"_s, u"b"_s };
        store.record(result, keys, at);
        for (const QString &key : keys) {
            QCOMPARE(store.latencies.value(key), stored);
            QCOMPARE(store.tests.value(key), result);
            QCOMPARE(store.measuredAt.value(key), at);
        }
        QCOMPARE(store.latencies.size(), 4);
        QCOMPARE(store.tests.size(), 3);
    }

    void catalogOptionsShowMeasurements()
    {
        const QList<PolicyGroup> catalog { group(u"G"_s, u"select"_s, u"a"_s,
            QList { option(u"a"_s, 10, u"old"_s), option(u"b"_s, 20, u"kept"_s), option(u"c"_s, 30, u"old"_s) }) };
        const QHash<QString, int> latencies { { u"a"_s, 80 }, { u"c"_s, -1 } };
        const QHash<QString, NodeTestResult> tests { { u"a"_s, result(u"a"_s, true, 80) }, { u"c"_s, result(u"c"_s, false, {}, u"timeout"_s) } };
        const QList<PolicyGroup> shown = withMeasurements(catalog, latencies, tests);
        // Measured options take the stored latency, and their last field comes from the test: it
        // is dropped for a's passing test and set to the failure text for c. b appears in neither
        // table and keeps 20 and kept.
        QCOMPARE(shown.first().options,
            (QList { option(u"a"_s, 80), option(u"b"_s, 20, u"kept"_s), option(u"c"_s, -1, u"timeout"_s) }));
    }
};

PALVEX_TEST_GUILESS_MAIN(MeasurementsTest)
#include "tst_measurements.moc"
