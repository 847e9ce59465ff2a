// The rules of proxy chains and the name of a node record: which groups are valid chains, what
// still uses a chain, taking one out of a text byte for byte, and a free name.
#include "config/NodeRecord.h"
#include "config/ProxyChainChanges.h"
#include "config/ProxyChainHop.h"

#include "ThrownMessage.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every group built here is named C, so test rows differ only in type, members and parameters, and
// parameters default to none.
ConfigGroup group(const QString &type, const QStringList &members, const QStringList &parameters = {})
{
    ConfigGroup g;
    g.name = u"C"_s;
    g.type = type;
    g.members = members;
    g.parameters = parameters;
    return g;
}

// Gives distinct names N1 to Ncount, e.g. numbered(3) is N1, N2, N3, so member counts can be
// probed at the bounds 1, 16 and 17 without a repeated name.
QStringList numbered(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names.append(u"N"_s + QString::number(i));
    return names;
}

// A chain C used by a select group, a subnet default, a FINAL rule and a keyword rule; another
// group names it only among its sources; CRLF line ends.
const QString usedText = u"[Proxy]\r\nA = ss, a.example, 1\r\nB = ss, b.example, 2\r\n\r\n[Proxy Group]\r\n"
                         "C = relay, A, B\r\nAuto = select, C, B\r\nOffice = subnet, default=C, A\r\n"
                         "Feed = select, A, use=C\r\n\r\n[Rule]\r\nfinal,C\r\nDOMAIN-KEYWORD,video,C\r\n"_s;

} // namespace

class ProxyChainChangesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin the chain rules. The type is relay in any case. There must be 2 to 16 distinct,
    // non-empty members. DIRECT and REJECT are refused only when written in capitals. No use= or
    // policy-path= parameter is allowed.
    void validate_data()
    {
        QTest::addColumn<ConfigGroup>("chain");
        QTest::addColumn<bool>("valid");
        QTest::newRow("RELAY, two") << group(u"RELAY"_s, { u"A"_s, u"B"_s }) << true;
        QTest::newRow("select") << group(u"select"_s, { u"A"_s, u"B"_s }) << false;
        QTest::newRow("one member") << group(u"relay"_s, numbered(1)) << false;
        QTest::newRow("sixteen") << group(u"relay"_s, numbered(16)) << true;
        QTest::newRow("seventeen") << group(u"relay"_s, numbered(17)) << false;
        QTest::newRow("repeated") << group(u"relay"_s, { u"A"_s, u"A"_s }) << false;
        QTest::newRow("empty member") << group(u"relay"_s, { u"A"_s, QString() }) << false;
        QTest::newRow("DIRECT") << group(u"relay"_s, { u"A"_s, u"DIRECT"_s }) << false;
        QTest::newRow("REJECT") << group(u"relay"_s, { u"REJECT"_s, u"A"_s }) << false;
        QTest::newRow("direct is a name") << group(u"relay"_s, { u"A"_s, u"direct"_s }) << true;
        QTest::newRow("use source") << group(u"relay"_s, { u"A"_s, u"B"_s }, { u"use=Sub"_s }) << false;
        QTest::newRow("policy-path") << group(u"relay"_s, { u"A"_s, u"B"_s }, { u"policy-path=x.list"_s }) << false;
    }

    // An empty expected message means validate threw nothing; every failing row must throw the
    // same single message, whichever rule it broke.
    void validate()
    {
        QFETCH(ConfigGroup, chain);
        QFETCH(bool, valid);
        QCOMPARE(thrownMessage([&] { ProxyChainChanges::validate(chain); }),
            valid ? QString() : u"请选择 2–16 个不同的代理节点"_s);
    }

    void references()
    {
        // The order follows the text: groups Auto and Office (the latter through default=C), then
        // the FINAL and keyword rules. Feed is left out because C appears only in its use= source.
        // When the third argument equals the chain name, one further entry is appended last.
        QCOMPARE(ProxyChainChanges::references(u"C"_s, usedText, u"C"_s),
            (QStringList { u"Auto"_s, u"Office"_s, u"FINAL"_s, u"DOMAIN-KEYWORD video"_s, u"全局出口"_s }));
        // With the third argument naming another node, the appended entry is dropped and only the
        // four text references remain.
        QCOMPARE(ProxyChainChanges::references(u"C"_s, usedText, u"B"_s).size(), 4);
        // LF line ends and a lower-case rule type: the keyword reference keeps the case it was
        // written in, unlike final in usedText, which is listed as FINAL.
        const QString lower = u"[Proxy Group]\nC = relay, A, B\n[Rule]\ndomain-keyword,video,C\n"_s;
        QCOMPARE(ProxyChainChanges::references(u"C"_s, lower, std::nullopt), QStringList { u"domain-keyword video"_s });
    }

    void removing()
    {
        QCOMPARE(thrownMessage([&] { ProxyChainChanges::removing(u"C"_s, usedText); }),
            u"链路节点仍被引用，请先修改引用：Auto、Office、FINAL、DOMAIN-KEYWORD video"_s);
        QCOMPARE(thrownMessage([&] { ProxyChainChanges::removing(u"Auto"_s, usedText); }), u"链路节点已被删除，请刷新后重试"_s);
        QCOMPARE(thrownMessage([&] { ProxyChainChanges::removing(u"Nowhere"_s, usedText); }), u"链路节点已被删除，请刷新后重试"_s);

        // An unused chain goes alone; every other byte stays, CR LF endings included.
        const QString text = u"[Proxy Group]\r\nAuto = select, A\r\nC = relay, A, B\r\n  # note\r\n[Rule]\r\nFINAL,Auto"_s;
        // The removed line goes together with its CR LF; the indented comment line after it is
        // kept untouched.
        QCOMPARE(ProxyChainChanges::removing(u"C"_s, text),
            u"[Proxy Group]\r\nAuto = select, A\r\n  # note\r\n[Rule]\r\nFINAL,Auto"_s);
    }

    void uniqueName()
    {
        // The lower-case chain in the text does not block the name Chain, so the clash check is
        // case-sensitive. In the second call, Chain and Chain 2 are taken across both sections,
        // which leaves Chain 3.
        QCOMPARE(ProxyChainChanges::uniqueName(u"[Proxy]\nchain = ss, a, 1\n"_s), u"Chain"_s);
        QCOMPARE(ProxyChainChanges::uniqueName(u"[Proxy]\nChain = ss, a, 1\n[Proxy Group]\nChain 2 = select, Chain\n"_s),
            u"Chain 3"_s);
    }

    // The name is the text before the first = trimmed of spaces, tabs and ideographic spaces. A
    // leading = yields the text after it, a lone = stays as =, and empty stays empty. A
    // policy-path= line counts as a subscription kept in Proxy Group.
    void nodeRecordName_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("subscription");
        QTest::newRow("proxy") << u"HK 01 \t= ss, hk.example, 8388"_s << u"HK 01"_s << false;
        QTest::newRow("ideographic space") << u"\u3000香港\u3000= ss, a, 1"_s << u"香港"_s << false;
        QTest::newRow("leading =") << u"=abc"_s << u"abc"_s << false;
        QTest::newRow("only =") << u"="_s << u"="_s << false;
        QTest::newRow("empty") << QString() << QString() << false;
        QTest::newRow("legacy subscription") << u"Sub = select, policy-path=\"https://a.test/x\""_s << u"Sub"_s << true;
    }

    void nodeRecordName()
    {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(bool, subscription);
        // With no third argument, subscription status is judged from the line alone; the reference
        // equals the name in every row.
        const NodeRecord record = NodeRecord::fromLine(line, u"id"_s, std::nullopt);
        QCOMPARE(record.name, name);
        QCOMPARE(record.reference, name);
        QCOMPARE(record.isSubscription, subscription);
        QCOMPARE(record.section, subscription ? u"Proxy Group"_s : u"Proxy"_s);
        // With a third argument given, a policy-path= line still counts as a subscription.
        QCOMPARE(NodeRecord::fromLine(u"S = policy-path=a.list"_s, u"x"_s, u"Subscription"_s).isSubscription, true);
    }

    // Hops A to D by their letters; "X" names no hop.
    void moveHops_data()
    {
        // The dragged hop takes the target's place. Moving down, it lands after the target (A onto
        // C gives BCAD); moving up, it lands before it (D onto B gives ADBC). The same or an
        // unknown id returns false and keeps the order.
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("moved");
        QTest::newRow("A onto C") << u"A"_s << u"C"_s << u"BCAD"_s << true;
        QTest::newRow("D onto B") << u"D"_s << u"B"_s << u"ADBC"_s << true;
        QTest::newRow("B onto D") << u"B"_s << u"D"_s << u"ACDB"_s << true;
        QTest::newRow("A onto A") << u"A"_s << u"A"_s << u"ABCD"_s << false;
        QTest::newRow("unknown dragged") << u"X"_s << u"B"_s << u"ABCD"_s << false;
        QTest::newRow("unknown target") << u"A"_s << u"X"_s << u"ABCD"_s << false;
    }

    void moveHops()
    {
        QFETCH(QString, dragged);
        QFETCH(QString, target);
        QFETCH(QString, order);
        QFETCH(bool, moved);
        QList<ProxyChainHop> hops;
        // X gets a fresh id that no hop carries, so it stands for an unknown id.
        QHash<QString, QUuid> ids { { u"X"_s, QUuid::createUuid() } };
        for (const QChar letter : u"ABCD"_s) {
            hops.append(ProxyChainHop { QUuid::createUuid(), QString(letter) });
            ids.insert(QString(letter), hops.last().id);
        }
        QCOMPARE(ProxyChainReorder::move(ids.value(dragged), ids.value(target), hops), moved);
        QString after;
        for (const ProxyChainHop &hop : std::as_const(hops))
            after += hop.node;
        QCOMPARE(after, order);

        // An empty list never reports a move, even for ids that named hops in the filled list.
        QList<ProxyChainHop> none;
        QVERIFY(!ProxyChainReorder::move(ids.value(u"A"_s), ids.value(u"B"_s), none));
    }
};

PALVEX_TEST_GUILESS_MAIN(ProxyChainChangesTest)
#include "tst_proxychainchanges.moc"
