/*
 * Tests ActiveConnection. It checks how policyChain renders the chain, which fields a search
 * reaches, and that cached search answers follow a string's current text rather than its memory
 * address. It also checks how reconcile merges a snapshot with the current list under a set of
 * changed ids, and that equality sees every field. connection() builds each record with the same
 * fixed text fields, so a test row differs only in the field it names.
 */
#include "api/ActiveConnection.h"
#include "api/TextSearch.h"
#include "api/NodeReference.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The fixed target and rule make every record match "EXAMPLE" and "final". process, src and chain
// are left at their defaults, and matches_data relies on both facts.
ActiveConnection connection(quint64 id, quint64 startMs, quint64 up = 0)
{
    ActiveConnection c;
    c.id = id;
    c.startMs = startMs;
    c.network = u"tcp"_s;
    c.target = u"example.com:443"_s;
    c.rule = u"FINAL"_s;
    c.policy = u"Proxy"_s;
    c.outbound = u"DIRECT"_s;
    c.up = up;
    return c;
}

// Keeps only the ids, in result order, so that reconcile rows can check ordering as well as
// membership.
QList<quint64> ids(const QList<ActiveConnection> &list)
{
    QList<quint64> out;
    for (const auto &c : list)
        out.append(c.id);
    return out;
}

} // namespace

class ActiveConnectionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void policyChain()
    {
        ActiveConnection c = connection(1, 1);
        QCOMPARE(c.policyChain(), QString());
        // A subscription node reference is shown by its label "Sub / HK 01"; plain names are shown
        // as written.
        c.chain = { u"Proxy"_s, subscriptionNodeReference(u"Sub", u"HK 01"), u"DIRECT"_s };
        QCOMPARE(c.policyChain(), u"Proxy → Sub / HK 01 → DIRECT"_s);
        // A group reference gets a group suffix, while a reference whose percent escape cannot be
        // decoded (%ZZ) is shown unchanged.
        c.chain = { u"@Sub/group/Auto"_s, u"@bad%ZZ/x"_s };
        QCOMPARE(c.policyChain(), u"Sub / Auto · 策略组 → @bad%ZZ/x"_s);
    }

    void matches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("field"); // which field holds the text below
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("matches");
        const QString hk = subscriptionNodeReference(u"Sub", u"HK 01");
        // An empty query matches any record.
        QTest::newRow("empty query") << QString() << u"none"_s << QString() << true;
        QTest::newRow("label of the outbound") << u"hk 01"_s << u"outbound"_s << hk << true;
        // The outbound matches both by its label and by its raw reference text, in which the space
        // appears as %20.
        QTest::newRow("raw reference of the outbound") << u"hk%2001"_s << u"outbound"_s << hk << true;
        QTest::newRow("process, case ignored") << u"hk"_s << u"process"_s << u"HKTool"_s << true;
        QTest::newRow("target") << u"EXAMPLE"_s << u"none"_s << QString() << true;
        QTest::newRow("rule") << u"final"_s << u"none"_s << QString() << true;
        QTest::newRow("src") << u"10.0.0"_s << u"src"_s << u"10.0.0.2:5000"_s << true;
        // None of the fixed fields contains "10.0.0", so a record without src does not match.
        QTest::newRow("absent src") << u"10.0.0"_s << u"none"_s << QString() << false;
        QTest::newRow("chain label") << u"sub / hk"_s << u"chain"_s << hk << true;
        QTest::newRow("chain as written") << u"@sub/"_s << u"chain"_s << hk << true;
        // No fixed field contains a space, so only a chain whose label has spaces ("Sub / HK 01")
        // gives a match.
        QTest::newRow("one space, no label") << u" "_s << u"none"_s << QString() << false;
        QTest::newRow("one space, label") << u" "_s << u"chain"_s << hk << true;
        QTest::newRow("Chinese") << u"香港"_s << u"process"_s << u"香港助手"_s << true;
        QTest::newRow("no hit") << u"zzz"_s << u"process"_s << u"HKTool"_s << false;
    }
    void matches()
    {
        QFETCH(QString, query);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, matches);
        ActiveConnection c = connection(1, 1);
        // Puts the row's value into the field it names; "none" leaves the record exactly as
        // connection() built it.
        if (field == u"outbound")
            c.outbound = value;
        else if (field == u"process")
            c.process = value;
        else if (field == u"src")
            c.src = value;
        else if (field == u"chain")
            c.chain = { value };
        QCOMPARE(c.matches(query), matches);
    }

    // One search over many records: a long name's answer is kept by its storage, and a text that
    // changed in place (its storage no longer shared) is read again, not answered from before.
    void searchKeptAcrossRecords()
    {
        // A long reference, which is the kind of name whose answer the search keeps per storage.
        const QString node = u"@sub/"_s + QString(200, u'x');
        ActiveConnection c = connection(1, 1);
        c.outbound = node;
        c.chain = { node };
        const TextSearch search(u"xxxY"_s);
        QVERIFY(!c.matches(search));
        // The second call is the one that can be answered from what the search kept.
        QVERIFY(!c.matches(search));
        // Same length, same place in memory for the caller, other text.
        c.outbound.replace(100, 4, u"xxxy"_s);
        // The search ignores case, so "xxxY" now finds the "xxxy" written in place.
        QVERIFY(c.matches(search));
        c.outbound = node;
        // Sharing node's storage again must bring back the first answer, a miss.
        QVERIFY(!c.matches(search));
        // Texts made and dropped one after another, each new one where the last one was
        // (the allocator reuses a freed block of the same size).
        QString many = QString(300, u'a');
        const TextSearch kept(u"b"_s);
        // Each round writes a single 'b' one place further right and then removes it, so hit and
        // miss alternate; the message names the failing round.
        for (int i = 0; i < 100; ++i) {
            many[i] = u'a';
            many[i + 1] = u'b';
            c.outbound = many;
            QVERIFY(kept.hit(c.outbound));
            many[i + 1] = u'a';
            c.outbound = many;
            QVERIFY2(!kept.hit(c.outbound), qPrintable(QString::number(i)));
        }
    }

    void reconcile_data()
    {
        QTest::addColumn<QList<ActiveConnection>>("snapshot");
        QTest::addColumn<QList<ActiveConnection>>("current");
        QTest::addColumn<QList<quint64>>("changed");
        QTest::addColumn<QList<quint64>>("expectedIDs");
        QTest::addColumn<quint64>("upOfId2"); // counters of id 2 in the result, when present

        // The snapshot is out of order, and ids 1 and 2 share start 10, so the expected order also
        // tests the tie-break by id.
        const QList<ActiveConnection> snapshot { connection(3, 20), connection(2, 10, 500),
            connection(1, 10) };
        // Id 2 is not in changed, so its current copy (up 1) is ignored and the snapshot's up of
        // 500 stays.
        QTest::newRow("no changes: sorted by start, then id")
            << snapshot << QList<ActiveConnection> { connection(2, 10, 1) } << QList<quint64> {}
            << QList<quint64> { 1, 2, 3 } << quint64(500);
        // Id 9 starts at 5, so it sorts ahead of every snapshot entry.
        QTest::newRow("opened meanwhile is added")
            << snapshot << QList<ActiveConnection> { connection(9, 5) } << QList<quint64> { 9 }
            << QList<quint64> { 9, 1, 2, 3 } << quint64(500);
        // Id 3 is marked changed and is missing from current, so it is dropped. Id 1 is in current
        // but not marked changed, so it stays as the snapshot has it.
        QTest::newRow("closed meanwhile is dropped")
            << snapshot << QList<ActiveConnection> { connection(1, 10) } << QList<quint64> { 3 }
            << QList<quint64> { 1, 2 } << quint64(500);
        QTest::newRow("changed in both: current wins")
            << snapshot << QList<ActiveConnection> { connection(2, 10, 7) } << QList<quint64> { 2 }
            << QList<quint64> { 1, 2, 3 } << quint64(7);
        QTest::newRow("changed id in neither")
            << snapshot << QList<ActiveConnection> {} << QList<quint64> { 42 } << QList<quint64> { 1, 2, 3 }
            << quint64(500);
        QTest::newRow("duplicate id in snapshot: later wins")
            << QList<ActiveConnection> { connection(2, 10, 1), connection(2, 10, 2) }
            << QList<ActiveConnection> {} << QList<quint64> {} << QList<quint64> { 2 } << quint64(2);
        // Ordering must hold for the full unsigned range: start 1 comes before start max, and
        // within start 1, id 5 comes before id max.
        QTest::newRow("u64 ordering")
            << QList<ActiveConnection> { connection(std::numeric_limits<quint64>::max(), 1), connection(5, 1),
                   connection(6, std::numeric_limits<quint64>::max()) }
            << QList<ActiveConnection> {} << QList<quint64> {}
            << QList<quint64> { 5, std::numeric_limits<quint64>::max(), 6 } << quint64(0);
        QTest::newRow("empty") << QList<ActiveConnection> {} << QList<ActiveConnection> {}
                               << QList<quint64> {} << QList<quint64> {} << quint64(0);
    }
    void reconcile()
    {
        QFETCH(QList<ActiveConnection>, snapshot);
        QFETCH(QList<ActiveConnection>, current);
        QFETCH(QList<quint64>, changed);
        QFETCH(QList<quint64>, expectedIDs);
        QFETCH(quint64, upOfId2);
        const auto result
            = ActiveConnection::reconcile(snapshot, current, QSet<quint64>(changed.cbegin(), changed.cend()));
        QCOMPARE(ids(result), expectedIDs);
        // The counter check applies only when id 2 appears in the result.
        for (const auto &c : result) {
            if (c.id == 2)
                QCOMPARE(c.up, upOfId2);
        }
    }

    void equalityCoversEveryField()
    {
        const ActiveConnection a = connection(1, 1);
        ActiveConnection b = a;
        QCOMPARE(a, b);
        b.rateDown = 1;
        QVERIFY(a != b);
        b = a;
        // src distinguishes an empty value from no value at all.
        b.src = QString(); // present but empty is not absent
        QVERIFY(a != b);
        b = a;
        b.chain = { u"x"_s };
        QVERIFY(a != b);
    }
};

PALVEX_TEST_GUILESS_MAIN(ActiveConnectionTest)
#include "tst_activeconnection.moc"
