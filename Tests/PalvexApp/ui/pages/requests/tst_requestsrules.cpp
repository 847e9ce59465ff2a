// The requests page's rules as plain functions: the kind test, the text test (trimmed, in the
// decoded node label too, never in the rule), the order and grouping of the shown rows, the
// subtitle and empty states, the selection upkeep and the texts of rows, tags and detail.
#include "ui/pages/lists/OutboundTag.h"
#include "ui/pages/lists/RequestsRules.h"

#include "engine/AppNames.h"

#include "FakeRunningApps.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds one connection whose policy is always "Proxy" and whose rule text holds "rule-only", so
// the text test can show the rule is never searched; the process defaults to curl and a nullopt
// gives a row with no application.
Connection request(qint64 id, const QString &outbound, std::optional<QString> process = u"curl"_s,
    const QString &target = u"example.com:443"_s)
{
    Connection c;
    c.id = id;
    c.target = target;
    c.outbound = outbound;
    c.policy = u"Proxy"_s;
    c.rule = u"DOMAIN-SUFFIX,rule-only.example"_s;
    c.process = std::move(process);
    return c;
}

// Turns the positions that shownRows and groups return (indices into rows) back into the ids at
// those positions, in the returned order, so order checks read as id lists.
QList<qint64> ids(const QList<Connection> &rows, const QList<qsizetype> &positions)
{
    QList<qint64> out;
    for (const qsizetype at : positions)
        out.append(rows.at(at).id);
    return out;
}

} // namespace

class TestRequestsRules : public QObject {
    Q_OBJECT

    FakeAppNames names { {} };

private Q_SLOTS:
    // Kind matching is exact and case-sensitive: only the strings DIRECT and REJECT count as
    // direct or reject, so "direct", "Reject" or "DIRECT " with a trailing space all fall to
    // proxy.
    void kindTest_data()
    {
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<bool>("proxy");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("reject");
        QTest::newRow("DIRECT") << u"DIRECT"_s << false << true << false;
        QTest::newRow("REJECT") << u"REJECT"_s << false << false << true;
        QTest::newRow("lower-case direct is a proxy") << u"direct"_s << true << false << false;
        QTest::newRow("Reject is a proxy") << u"Reject"_s << true << false << false;
        QTest::newRow("node") << u"HK-01"_s << true << false << false;
        QTest::newRow("DIRECT with a space") << u"DIRECT "_s << true << false << false;
    }

    void kindTest()
    {
        QFETCH(QString, outbound);
        QFETCH(bool, proxy);
        QFETCH(bool, direct);
        QFETCH(bool, reject);
        // Every outbound passes the all kind, whatever the other columns expect.
        QVERIFY(RequestsRules::passesKind(OutboundKind::all, outbound));
        QCOMPARE(RequestsRules::passesKind(OutboundKind::proxy, outbound), proxy);
        QCOMPARE(RequestsRules::passesKind(OutboundKind::direct, outbound), direct);
        QCOMPARE(RequestsRules::passesKind(OutboundKind::reject, outbound), reject);
        // The tag and tile colour the same classes.
        const DS::ColorToken tone = reject ? DS::ColorToken::fail : direct ? DS::ColorToken::ok : DS::ColorToken::accent;
        // The expected tone follows the same classes: reject gives fail, direct gives ok, anything
        // else accent, so lower-case "direct" must get accent.
        QCOMPARE(OutboundTag::dotTone(outbound), tone);
    }

    // The searched row's outbound "@Tokyo%20Cloud/JP-Osaka%2002" decodes to "Tokyo Cloud" and
    // "JP-Osaka 02", so the rows below expect both the decoded words and the raw percent-encoded
    // text to match.
    void textTest_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<bool>("passes");
        // Only spaces trim to an empty search, which lets the row through.
        QTest::newRow("spaces filter nothing") << u"   "_s << true;
        QTest::newRow("target, any case") << u"EXAMPLE.COM"_s << true;
        QTest::newRow("trimmed") << u"  example.com \n"_s << true;
        QTest::newRow("policy") << u"proxy"_s << true;
        QTest::newRow("process") << u"firef"_s << true;
        QTest::newRow("decoded subscription name") << u"Tokyo Cloud"_s << true;
        QTest::newRow("decoded node name") << u"Osaka 02"_s << true;
        QTest::newRow("raw reference") << u"%20Cloud"_s << true;
        QTest::newRow("rule is not searched") << u"rule-only"_s << false;
        QTest::newRow("nothing") << u"netflix"_s << false;
    }

    void textTest()
    {
        QFETCH(QString, search);
        QFETCH(bool, passes);
        const Connection c = request(1, u"@Tokyo%20Cloud/JP-Osaka%2002"_s, u"firefox"_s);
        // passesText gets the search already trimmed, but shownRows gets the raw text, so both
        // must agree on inputs such as "  example.com \n".
        QCOMPARE(RequestsRules::passesText(search.trimmed(), c), passes);
        RequestsRules::Filter filter;
        filter.search = search;
        QCOMPARE(RequestsRules::shownRows({ c }, filter, *names).size(), passes ? 1 : 0);
    }

    void filterActive_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("application");
        QTest::addColumn<bool>("active");
        QTest::newRow("none") << QString() << int(OutboundKind::all) << false << false;
        // Spaces make the filter active even though textTest shows they hide nothing, so active
        // looks at the untrimmed search.
        QTest::newRow("spaces count") << u"  "_s << int(OutboundKind::all) << false << true;
        QTest::newRow("kind") << QString() << int(OutboundKind::direct) << false << true;
        QTest::newRow("application") << QString() << int(OutboundKind::all) << true << true;
    }

    void filterActive()
    {
        QFETCH(QString, search);
        QFETCH(int, kind);
        QFETCH(bool, application);
        QFETCH(bool, active);
        // The kind travels through the data table as an int and is cast back; an application
        // filter uses curl.
        RequestsRules::Filter filter { search, OutboundKind(kind), application ? std::optional(u"curl"_s) : std::nullopt };
        QCOMPARE(filter.active(), active);
    }

    // Highest id first, signed; equal ids keep their order; kind, text and application together.
    void orderAndFilters()
    {
        // Ids 5, -3, 7, 5 and 9: the second 5 has a process of two spaces and the 9 has none.
        QList<Connection> rows { request(5, u"DIRECT"_s), request(-3, u"HK"_s), request(7, u"HK"_s, u"wget"_s),
            request(5, u"HK"_s, u"  "_s), request(9, u"REJECT"_s, std::nullopt) };
        rows[0].target = u"first five"_s;
        rows[3].target = u"second five"_s;
        // Highest id first as signed numbers, so -3 comes last; the two 5s keep their input order,
        // which the targets then confirm.
        QCOMPARE(ids(rows, RequestsRules::shownRows(rows, {}, *names)), (QList<qint64> { 9, 7, 5, 5, -3 }));
        const QList<qsizetype> shown = RequestsRules::shownRows(rows, {}, *names);
        QCOMPARE(rows.at(shown.at(2)).target, u"first five"_s);
        QCOMPARE(rows.at(shown.at(3)).target, u"second five"_s);

        // The proxy kind drops the DIRECT 5 and the REJECT 9, leaving 7, 5, -3.
        RequestsRules::Filter proxies { QString(), OutboundKind::proxy, std::nullopt };
        QCOMPARE(ids(rows, RequestsRules::shownRows(rows, proxies, *names)), (QList<qint64> { 7, 5, -3 }));
        // The unknown application matches both the 9 with no process and the 5 whose process is
        // only spaces, so a blank process counts as unknown.
        RequestsRules::Filter unknown { QString(), OutboundKind::all, AppNames::unknownName };
        QCOMPARE(ids(rows, RequestsRules::shownRows(rows, unknown, *names)), (QList<qint64> { 9, 5 }));

        // Groups by application key (the localized order is the shared grouping's), rows newest first.
        const auto groups = RequestsRules::groups(rows, RequestsRules::shownRows(rows, {}, *names), *names);
        // Each group becomes "id:count" and the list is sorted, since the group order itself is
        // not checked here.
        QStringList keys;
        for (const auto &g : groups)
            keys.append(g.id + u':' + QString::number(g.rows.size()));
        keys.sort();
        QCOMPARE(keys, (QStringList { u"curl:2"_s, u"wget:1"_s, AppNames::unknownName + u":2"_s }));
        // Inside the curl group the rows stay newest first: 5, then -3.
        for (const auto &g : groups)
            if (g.id == u"curl")
                QCOMPARE(ids(rows, g.rows), (QList<qint64> { 5, -3 }));
    }

    void subtitle()
    {
        // With the last flag false only the shown count appears.
        QCOMPARE(RequestsRules::subtitle(false, 9, 3, 3, false), u"3 个请求"_s);
        // With the last flag true the shown and total counts both appear, even when they are
        // equal.
        QCOMPARE(RequestsRules::subtitle(false, 9, 3, 3, true), u"显示 3 / 3 个请求"_s);
        QCOMPARE(RequestsRules::subtitle(false, 9, 1, 3, true), u"显示 1 / 3 个请求"_s);
        // With the first flag true the first count appears as active connections and the other
        // counts are not shown.
        QCOMPARE(RequestsRules::subtitle(true, 9, 1, 3, true), u"9 个活动连接"_s);
    }

    void emptyState_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("coreEmpty");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("expected");
        using E = RequestsRules::Empty;
        // Any shown rows give none; with none shown, a stopped core with no rows is notRunning, a
        // running empty core is loading until loaded and then empty, and a core with rows all
        // filtered away is noMatch whether running or not.
        QTest::newRow("rows") << 2 << false << false << true << int(E::none);
        QTest::newRow("no core, no rows") << 0 << false << true << false << int(E::notRunning);
        QTest::newRow("no core, rows filtered away") << 0 << false << false << true << int(E::noMatch);
        QTest::newRow("first snapshot to come") << 0 << true << true << false << int(E::loading);
        QTest::newRow("nothing yet") << 0 << true << true << true << int(E::empty);
        QTest::newRow("no match") << 0 << true << false << true << int(E::noMatch);
    }

    void emptyState()
    {
        QFETCH(int, shown);
        QFETCH(bool, running);
        QFETCH(bool, coreEmpty);
        QFETCH(bool, loaded);
        QFETCH(int, expected);
        QCOMPARE(int(RequestsRules::empty({ shown, running, coreEmpty, loaded })), expected);
    }

    void selection()
    {
        // A selected id is kept only while it is still among the current ids; no selection stays
        // none.
        QCOMPARE(RequestsRules::keptSelection(4, { 1, 4 }), std::optional<qint64>(4));
        QCOMPARE(RequestsRules::keptSelection(4, { 1, 2 }), std::nullopt);
        QCOMPARE(RequestsRules::keptSelection(std::nullopt, { 1 }), std::nullopt);
        // The first current row with the id, whatever the order.
        QList<Connection> rows { request(3, u"A"_s), request(4, u"B"_s), request(4, u"C"_s) };
        QCOMPARE(RequestsRules::selected(rows, 4)->outbound, u"B"_s);
        QCOMPARE(RequestsRules::selected(rows, 8), std::nullopt);
    }

    void rowAndDetailTexts()
    {
        Connection c = request(1, u"@Tokyo%20Cloud/JP-Osaka%2002"_s);
        // A policy equal to its outbound shows only the decoded chain; a different policy is put
        // ahead with an arrow.
        c.policy = c.outbound;
        QCOMPARE(RequestsRules::policyChain(c), u"Tokyo Cloud / JP-Osaka 02"_s);
        c.policy = u"Proxy"_s;
        QCOMPARE(RequestsRules::policyChain(c), u"Proxy → Tokyo Cloud / JP-Osaka 02"_s);
        // The tag shows only the decoded node name, its help text the subscription and node, and a
        // plain outbound such as DIRECT shows as it is.
        QCOMPARE(OutboundTag::shownText(c.outbound), u"JP-Osaka 02"_s);
        QCOMPARE(OutboundTag::helpText(c.outbound), u"Tokyo Cloud / JP-Osaka 02"_s);
        QCOMPARE(OutboundTag::shownText(u"DIRECT"_s), u"DIRECT"_s);
        // Only the arrow of the label is kept ahead of the size.
        QCOMPARE(RequestsRules::byteText({ u"↓ 下载"_s, u"64 KB"_s }), u"↓ 64 KB"_s);
        // The flag picks between the paused text and the text naming the 2000-event limit.
        QCOMPARE(RequestsRules::footer(true), u"列表已暂停 · 网络流量继续运行"_s);
        QCOMPARE(RequestsRules::footer(false), u"仅记录最近 2000 条连接事件"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRequestsRules)
#include "tst_requestsrules.moc"
