// The routing table built from the profile as the running core reads it: the same decisions as
// the data plane's own reading, nested logical rules and rule sets included.
#include "dataplane/ProfileBridge.h"
#include "dataplane/Router.h"

#include "Profile.h"

#include <QTemporaryDir>
#include <QTest>

#include <fstream>

using namespace palvex::dataplane;

// Each test here builds its own Router over the single table that initTestCase builds and shares.
class TestProfileBridge : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Built once in initTestCase. It is left null when tableFromProfile fails, and the QVERIFY2
    // that follows stops the run before any test reads it.
    std::shared_ptr<const PolicyTable> table;

private Q_SLOTS:
    void initTestCase()
    {
        // The rule set is written beside the profile path handed to tableFromProfile, which is how
        // "RULE-SET,local.list" finds it. Its text mixes a comment line, a CRLF ending and an
        // IP-CIDR line, and both of its entries must still match.
        std::ofstream(QString(dir.path() + u"/local.list"_qs).toStdString()) << "# local set\nDOMAIN-SUFFIX,intranet.test\r\nIP-CIDR,192.0.2.0/24\n";
        const std::string text = "[General]\nhttp-listen = 127.0.0.1:6252\ngeoip-db = missing-country.dat\n\n"
                                 "[Proxy]\nHK = http, 127.0.0.1, 8080, username=u, password=\"p,w\"\nJP = socks5, 127.0.0.1, 1080\n\n"
                                 "[Proxy Group]\nProxy = select, HK, JP, DIRECT\nChain = relay, HK, JP\nLB = load-balance, HK, JP\n\n"
                                 "[Rule]\n"
                                 "RULE-SET,local.list,JP\n"
                                 "and,((domain-suffix,api.test),(NOT,((DST-PORT,80)))),Chain\n"
                                 "OR,((DOMAIN,a.test),(DOMAIN-KEYWORD,tracker)),REJECT\n"
                                 "GEOIP,CN,DIRECT\n"
                                 "DOMAIN-SUFFIX,lb.test,LB\n"
                                 "FINAL,Proxy\n";
        std::vector<refcore::ProfileError> errors;
        const auto profile = refcore::parseProfile(text, errors);
        // The message is taken from the first error only when one exists, so an empty list never
        // reads front().
        QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().text().c_str());
        std::vector<LineError> tableErrors;
        // The Work.conf path only fixes the directory in which relative rule-set names are looked
        // up; no file is written there.
        table = tableFromProfile(profile, QString(dir.path() + u"/Work.conf"_qs).toStdString(), &tableErrors);
        QVERIFY2(table, tableErrors.empty() ? "" : tableErrors.front().text().c_str());
        // The quoted value "p,w" must come through as one parameter, even though commas also
        // separate the parameters.
        QCOMPARE(table->proxy("HK")->parameter("password"), std::string("p,w"));
        // GEOIP without its database: one warning, the rule never matches.
        QCOMPARE(table->rules().warnings().size(), std::size_t(1));
        QVERIFY(table->rules().warnings()[0].find("GEOIP") != std::string::npos);
    }

    void decisions_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("outbound");
        QTest::newRow("rule set domain") << "www.intranet.test:443" << "RULE-SET,local.list" << "JP";
        QTest::newRow("rule set address") << "192.0.2.9:22" << "RULE-SET,local.list" << "JP";
        // The lowercase "and" and "domain-suffix" come back as "AND" in the rule text. The
        // outbound is JP, the last hop of the Chain relay, not the relay's own name.
        QTest::newRow("and with not") << "x.api.test:443" << "AND,((domain-suffix,api.test),(NOT,((DST-PORT,80))))" << "JP";
        // At port 80 the NOT fails, so the AND fails too. The target falls through to FINAL, whose
        // Proxy group resolves to its first option, HK.
        QTest::newRow("and with not, port 80") << "x.api.test:80" << "FINAL" << "HK";
        QTest::newRow("or") << "my.tracker.example:443" << "OR,((DOMAIN,a.test),(DOMAIN-KEYWORD,tracker))" << "REJECT";
        // The GEOIP rule without its database is skipped, so this address also ends at FINAL and
        // HK.
        QTest::newRow("geoip never matches") << "203.0.113.5:443" << "FINAL" << "HK";
    }
    void decisions()
    {
        QFETCH(QString, target);
        QFETCH(QString, rule);
        QFETCH(QString, outbound);
        Router router(table);
        MatchInput input;
        input.target = *Target::parse(target.toStdString());
        // matchWithoutLookup returns the index of the matching rule. decide turns that index into
        // the rule's text and its resolved outbound.
        const auto decision = router.decide(table->rules().matchWithoutLookup(input));
        QCOMPARE(QString::fromStdString(decision.rule), rule);
        QCOMPARE(QString::fromStdString(decision.resolution.outbound), outbound);
    }

    void loadBalanceSpreads()
    {
        Router router(table);
        MatchInput input;
        input.target = *Target::parse("a.lb.test:443");
        const int index = table->rules().matchWithoutLookup(input);
        // Three decisions on the same index give HK, JP, HK: the load-balance group takes its
        // members in turn and wraps around.
        QCOMPARE(router.decide(index).resolution.outbound, std::string("HK"));
        QCOMPARE(router.decide(index).resolution.outbound, std::string("JP"));
        QCOMPARE(router.decide(index).resolution.outbound, std::string("HK"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestProfileBridge)
#include "tst_profilebridge.moc"
