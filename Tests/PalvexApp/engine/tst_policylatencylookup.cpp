/*
 * Table-driven Qt tests for PolicyLatencyLookup and the MenuPolicyPresentation helpers built on
 * it. The lookup follows each group's selected option down to a leaf and picks a latency for any
 * name; onlyDirect, selectionLabel, testCandidates and probeURLs read the same group lists. Rows
 * are built with the RoutingFixtures group, option and node helpers. Each _data slot declares
 * typed columns that the matching slot reads back with QFETCH by name and type, so the two must
 * stay in step.
 */
#include "engine/MenuPolicyPresentation.h"
#include "engine/PolicyLatencyLookup.h"

#include "RoutingFixtures.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace RoutingFixtures;

using LatencyMap = QHash<QString, int>;
// QTest columns and QFETCH need these types registered as meta-types; without the declarations the
// addColumn calls below do not compile.
Q_DECLARE_METATYPE(PolicyGroup)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<QSet<QString>>)

class PolicyLatencyLookupTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leafAndLatency_data()
    {
        QTest::addColumn<QList<PolicyGroup>>("groups");
        QTest::addColumn<LatencyMap>("measurements");
        // A null optional lets the lookup treat the measured names as the tested ones, while an
        // empty set means no name counts as tested by itself.
        QTest::addColumn<std::optional<QSet<QString>>>("explicitTests");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("leaf");
        QTest::addColumn<std::optional<int>>("latency");

        // A selects B and B selects N, so A's leaf is N; B also reports 95 ms for its option N,
        // which is used only when no measurement applies.
        const QList<PolicyGroup> chain { group(u"A"_s, u"select"_s, u"B"_s, QStringList { u"B"_s }),
            group(u"B"_s, u"url-test"_s, u"N"_s, QList { option(u"N"_s, 95) }) };
        const LatencyMap aAndN { { u"A"_s, 80 }, { u"N"_s, 120 } };
        // A is explicitly tested, so its own 80 wins over the leaf N's 120.
        QTest::newRow("group tested itself wins") << chain << aAndN << std::optional(QSet { u"A"_s }) << u"A"_s
                                                  << std::optional(u"N"_s) << std::optional(80);
        QTest::newRow("untested group shows its leaf")
            << chain << aAndN << std::optional(QSet<QString> {}) << u"A"_s << std::optional(u"N"_s) << std::optional(120);
        // With explicit tests left null, A's measurement makes it count as tested, giving 80 as in
        // the first row.
        QTest::newRow("explicit tests default to the measured names")
            << chain << aAndN << std::optional<QSet<QString>>() << u"A"_s << std::optional(u"N"_s) << std::optional(80);
        QTest::newRow("a measured leaf beats the reported latency")
            << chain << aAndN << std::optional(QSet<QString> {}) << u"N"_s << std::optional(u"N"_s) << std::optional(120);
        QTest::newRow("reported option latency comes last")
            << chain << LatencyMap {} << std::optional<QSet<QString>>() << u"B"_s << std::optional(u"N"_s) << std::optional(95);
        // B sits between A and the leaf and has a measurement but no explicit test, so its 70 is
        // skipped; N has no measurement, so the reported 95 is used.
        QTest::newRow("an untested group on the way does not count")
            << chain << LatencyMap { { u"B"_s, 70 } } << std::optional(QSet<QString> {}) << u"A"_s << std::optional(u"N"_s)
            << std::optional(95);
        // Order traced by these rows: an explicitly tested name's own value, then the leaf's
        // measurement, then the name's own measurement (70 here, beating 95), then the reported
        // option latency.
        QTest::newRow("the policy's own measurement when the leaf has none")
            << chain << LatencyMap { { u"A"_s, 70 } } << std::optional(QSet<QString> {}) << u"A"_s
            << std::optional(u"N"_s) << std::optional(70);
        // A name no group declares resolves to itself and, with nothing measured or reported, has
        // no latency.
        QTest::newRow("unknown name is its own leaf")
            << chain << LatencyMap {} << std::optional<QSet<QString>>() << u"X"_s << std::optional(u"X"_s) << std::optional<int>();

        const QList<PolicyGroup> loop { group(u"S"_s, u"select"_s, u"S"_s, QStringList { u"S"_s, u"DIRECT"_s }) };
        // A cycle gives neither a leaf nor a latency, even though S has its own 10 ms measurement.
        QTest::newRow("self-selecting group") << loop << LatencyMap { { u"S"_s, 10 } } << std::optional<QSet<QString>>()
                                              << u"S"_s << std::optional<QString>() << std::optional<int>();
        const QList<PolicyGroup> longLoop { group(u"P"_s, u"select"_s, u"Q"_s, QStringList { u"Q"_s }),
            group(u"Q"_s, u"select"_s, u"P"_s, QStringList { u"P"_s }) };
        QTest::newRow("longer cycle") << longLoop << LatencyMap {} << std::optional<QSet<QString>>() << u"P"_s
                                      << std::optional<QString>() << std::optional<int>();

        const QList<PolicyGroup> relay { group(u"Proxy"_s, u"select"_s, u"R"_s, QStringList { u"R"_s }),
            group(u"R"_s, u"relay"_s, u"HK"_s, QStringList { u"HK"_s, u"JP"_s }) };
        // The walk stops at a relay group instead of entering its members, so Proxy's leaf is R
        // with R's 300; HK's 20 is not used.
        QTest::newRow("a relay is a leaf measured as a whole")
            << relay << LatencyMap { { u"R"_s, 300 }, { u"HK"_s, 20 } } << std::optional<QSet<QString>>() << u"Proxy"_s
            << std::optional(u"R"_s) << std::optional(300);

        const QList<PolicyGroup> duplicate { group(u"D"_s, u"select"_s, u"one"_s, QStringList { u"one"_s }),
            group(u"D"_s, u"select"_s, u"two"_s, QStringList { u"two"_s }) };
        // When two groups share a name, the first in the list decides the selection, so D leads to
        // "one".
        QTest::newRow("the first group of a name counts") << duplicate << LatencyMap {} << std::optional<QSet<QString>>()
                                                          << u"D"_s << std::optional(u"one"_s) << std::optional<int>();
    }

    void leafAndLatency()
    {
        QFETCH(QList<PolicyGroup>, groups);
        QFETCH(LatencyMap, measurements);
        QFETCH(std::optional<QSet<QString>>, explicitTests);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, leaf);
        QFETCH(std::optional<int>, latency);

        const PolicyLatencyLookup lookup(groups, measurements, explicitTests);
        QCOMPARE(lookup.leaf(name), leaf);
        QCOMPARE(lookup.latency(name), latency);
    }

    void reportedLatencyFirstOccurrenceWins()
    {
        const PolicyLatencyLookup lookup({ group(u"G1"_s, u"select"_s, u"N"_s, QList { option(u"N"_s), option(u"M"_s, 40) }),
            group(u"G2"_s, u"select"_s, u"N"_s, QList { option(u"N"_s, 55), option(u"M"_s, 90) }) });
        // G1 lists N without a latency, so the first reported value found is G2's 55; M takes G1's
        // 40 over G2's 90.
        QCOMPARE(lookup.latency(u"N"_s), std::optional(55));
        QCOMPARE(lookup.latency(u"M"_s), std::optional(40));
    }

    void onlyDirect_data()
    {
        QTest::addColumn<QList<PolicyGroup>>("groups");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onlyDirect");

        // onlyDirect is true here because DIRECT is reachable and the only other option is REJECT.
        QTest::newRow("direct and reject") << QList { group(u"G"_s, u"select"_s, u"REJECT"_s, QStringList { u"DIRECT"_s, u"REJECT"_s }) }
                                           << u"G"_s << true;
        // REJECT alone does not count: at least one reachable DIRECT is needed.
        QTest::newRow("only reject") << QList { group(u"G"_s, u"select"_s, u"REJECT"_s, QStringList { u"REJECT"_s }) } << u"G"_s << false;
        QTest::newRow("a node beside direct") << QList { group(u"G"_s, u"select"_s, u"DIRECT"_s, QStringList { u"DIRECT"_s, u"HK"_s }) }
                                              << u"G"_s << false;
        // Options that are not selected count as well: H offers JP, so G is not direct-only.
        QTest::newRow("unselected nested node counts")
            << QList { group(u"G"_s, u"select"_s, u"DIRECT"_s, QStringList { u"DIRECT"_s, u"H"_s }),
                   group(u"H"_s, u"select"_s, u"DIRECT"_s, QStringList { u"DIRECT"_s, u"JP"_s }) }
            << u"G"_s << false;
        // G and H select each other; the walk stops at the cycle, and the options reached are only
        // DIRECT and REJECT, so the answer is true.
        QTest::newRow("cycle through direct groups ends")
            << QList { group(u"G"_s, u"select"_s, u"H"_s, QStringList { u"H"_s, u"DIRECT"_s }),
                   group(u"H"_s, u"select"_s, u"G"_s, QStringList { u"G"_s, u"REJECT"_s }) }
            << u"G"_s << true;
        QTest::newRow("self-selecting group") << QList { group(u"S"_s, u"select"_s, u"S"_s, QStringList { u"S"_s }) } << u"S"_s
                                              << false;
        // DIRECT needs no group to be direct-only.
        QTest::newRow("DIRECT itself") << QList<PolicyGroup> {} << u"DIRECT"_s << true;
    }

    void onlyDirect()
    {
        QFETCH(QList<PolicyGroup>, groups);
        QFETCH(QString, name);
        QFETCH(bool, onlyDirect);
        QCOMPARE(PolicyLatencyLookup(groups).onlyDirect(name), onlyDirect);
    }

    void selectionLabel_data()
    {
        QTest::addColumn<QList<PolicyGroup>>("groups");
        QTest::addColumn<QString>("label");

        // Each relay member is shown by its last path segment, percent-decoded, so
        // "@Sub%20A/HK%201" becomes "HK 1"; "bad%zz" cannot be decoded and stays as written; the
        // parts are joined with arrows.
        QTest::newRow("relay joins short labels")
            << QList { group(u"R"_s, u"relay"_s, u"x"_s, QStringList { u"@Sub%20A/HK%201"_s, u"@Sub/group/Auto"_s, u"JP"_s, u"@S/bad%zz"_s }) }
            << u"HK 1 → Auto → JP → bad%zz"_s;
        // G's selection leads through H to REJECT, so the reject label is used instead of a node
        // name.
        QTest::newRow("leads to reject") << QList { group(u"G"_s, u"select"_s, u"H"_s, QStringList { u"H"_s, u"HK"_s }),
                                                group(u"H"_s, u"select"_s, u"REJECT"_s, QStringList { u"REJECT"_s, u"HK"_s }) }
                                         << u"拒绝连接"_s;
        // A direct-only group gets its own label, which wins over the label for a selected DIRECT.
        QTest::newRow("only direct, before direct selected") << QList { group(u"G"_s, u"select"_s, u"DIRECT"_s, QStringList { u"DIRECT"_s, u"REJECT"_s }) }
                                     << u"仅直连"_s;
        QTest::newRow("direct selected") << QList { group(u"G"_s, u"select"_s, u"DIRECT"_s, QStringList { u"DIRECT"_s, u"HK"_s }) }
                                         << u"本机直连"_s;
        QTest::newRow("a subscription node") << QList { group(u"G"_s, u"select"_s, u"@Sub/JP%20Tokyo"_s, QStringList { u"@Sub/JP%20Tokyo"_s }) }
                                             << u"JP Tokyo"_s;
    }

    void selectionLabel()
    {
        QFETCH(QList<PolicyGroup>, groups);
        QFETCH(QString, label);
        // Only the first group is labelled; the whole list feeds the lookup so that nested
        // selections resolve.
        QCOMPARE(MenuPolicyPresentation::selectionLabel(groups.first(), PolicyLatencyLookup(groups)), label);
    }

    void testCandidates_data()
    {
        QTest::addColumn<QList<PolicyGroup>>("groups");
        QTest::addColumn<QList<SubscriptionNode>>("nodes");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QStringList>("candidates");

        const QList<PolicyGroup> example { group(u"Proxy"_s, u"select"_s, u"Auto"_s, QStringList { u"HK"_s, u"JP"_s, u"Auto"_s, u"REJECT"_s }),
            group(u"Auto"_s, u"url-test"_s, u"SG"_s, QStringList { u"HK"_s, u"SG"_s }),
            group(u"Chain"_s, u"relay"_s, u"HK"_s, QStringList { u"HK"_s, u"JP"_s }) };
        // Proxy leads through Auto to SG, so SG comes first; the other leaves, plus the relay
        // Chain, follow in sorted order, while the groups Proxy and Auto and REJECT are left out.
        QTest::newRow("worked example") << example << QList<SubscriptionNode> {} << QStringList { u"Proxy"_s }
                                        << QStringList { u"SG"_s, u"Chain"_s, u"HK"_s, u"JP"_s };
        QTest::newRow("no preferred name") << example << QList<SubscriptionNode> {} << QStringList {}
                                           << QStringList { u"Chain"_s, u"HK"_s, u"JP"_s, u"SG"_s };

        const QList<PolicyGroup> aliased { group(u"Proxy"_s, u"select"_s, u"HK"_s, QStringList { u"HK"_s, u"DIRECT"_s, u"REJECT"_s }) };
        // HK is an alias of the node @Sub/HK, so it is listed once under the id and first, as
        // Proxy's leaf; the rest sort by code point, "@" before "D"; REJECT is dropped, DIRECT
        // stays.
        QTest::newRow("an alias is measured once under its id")
            << aliased << QList { node(u"@Sub/HK"_s, QStringList { u"HK"_s }), node(u"@Sub/JP"_s) } << QStringList { u"Proxy"_s }
            << QStringList { u"@Sub/HK"_s, u"@Sub/JP"_s, u"DIRECT"_s };
        QTest::newRow("a preferred REJECT is left out")
            << QList { group(u"Proxy"_s, u"select"_s, u"REJECT"_s, QStringList { u"REJECT"_s, u"JP"_s }) } << QList<SubscriptionNode> {}
            << QStringList { u"Proxy"_s } << QStringList { u"JP"_s };
        // S selects itself and has no leaf, so no candidate is moved to the front and S itself is
        // not listed.
        QTest::newRow("a cyclic preferred name is dropped")
            << QList { group(u"S"_s, u"select"_s, u"S"_s, QStringList { u"S"_s, u"JP"_s }) } << QList<SubscriptionNode> {}
            << QStringList { u"S"_s } << QStringList { u"JP"_s };
        // UTF-16 order would put the astral name before U+FF21.
        QTest::newRow("scalar order") << QList { group(u"G"_s, u"select"_s, u"a"_s, QStringList { u"\U0001F600"_s, u"\uFF21"_s, u"a"_s, u"B"_s }) }
                                      << QList<SubscriptionNode> {} << QStringList {}
                                      << QStringList { u"B"_s, u"a"_s, u"\uFF21"_s, u"\U0001F600"_s };
        // Both nodes name x as an alias; the later node, @B/2, takes it and so heads the list as
        // G's leaf.
        QTest::newRow("the last alias entry decides")
            << QList { group(u"G"_s, u"select"_s, u"x"_s, QStringList { u"x"_s }) }
            << QList { node(u"@A/1"_s, QStringList { u"x"_s }), node(u"@B/2"_s, QStringList { u"x"_s }) } << QStringList { u"G"_s }
            << QStringList { u"@B/2"_s, u"@A/1"_s };
    }

    void testCandidates()
    {
        QFETCH(QList<PolicyGroup>, groups);
        QFETCH(QList<SubscriptionNode>, nodes);
        QFETCH(QStringList, preferred);
        QFETCH(QStringList, candidates);
        QCOMPARE(MenuPolicyPresentation::testCandidates(groups, nodes, preferred), candidates);
    }

    void probeURLs()
    {
        PolicyGroup first = group(u"First"_s, u"url-test"_s, u"A"_s, QStringList { u"A"_s, u"hk-alias"_s });
        first.url = u"http://first.test/"_s;
        PolicyGroup second = group(u"Second"_s, u"url-test"_s, u"A"_s, QStringList { u"A"_s, u"B"_s });
        second.url = u"http://second.test/"_s;
        PolicyGroup empty = group(u"Empty"_s, u"url-test"_s, u"C"_s, QStringList { u"C"_s });
        empty.url = QString();
        // @Sub/HK carries two aliases, and @Sub/None carries none, so it never receives a URL.
        const QList<SubscriptionNode> nodes { node(u"@Sub/HK"_s, QStringList { u"hk-alias"_s, u"hk-2"_s }), node(u"@Sub/None"_s) };

        // A takes First's URL because First comes earlier; hk-alias takes First's URL and passes
        // it on to the node id and to its sibling alias hk-2; C is absent because Empty has no
        // URL.
        const QHash<QString, QString> expected { { u"A"_s, u"http://first.test/"_s }, { u"B"_s, u"http://second.test/"_s },
            { u"hk-alias"_s, u"http://first.test/"_s }, { u"@Sub/HK"_s, u"http://first.test/"_s },
            { u"hk-2"_s, u"http://first.test/"_s } };
        QCOMPARE(MenuPolicyPresentation::probeURLs({ first, second, empty }, nodes), expected);
    }

    void latencyText_data()
    {
        QTest::addColumn<std::optional<int>>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("untested") << std::optional<int>() << u"未测试"_s;
        // Any negative value, not only -1, reads as failed, and zero is still shown as a
        // measurement.
        QTest::newRow("failed") << std::optional(-1) << u"失败"_s;
        QTest::newRow("other negative") << std::optional(-2) << u"失败"_s;
        QTest::newRow("zero") << std::optional(0) << u"0 ms"_s;
        QTest::newRow("value") << std::optional(1234) << u"1234 ms"_s;
    }

    void latencyText()
    {
        QFETCH(std::optional<int>, ms);
        QFETCH(QString, text);
        QCOMPARE(::latencyText(ms), text);
    }
};

PALVEX_TEST_GUILESS_MAIN(PolicyLatencyLookupTest)
#include "tst_policylatencylookup.moc"
