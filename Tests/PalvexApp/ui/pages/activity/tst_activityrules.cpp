// The activity page's rules: the hero's detail line, title and reload gate, the route row's
// current node and system proxy cell, the connection statistics and the request ranking (its
// keys, order, top three and bars) and the dashboard's grid width.
#include "ui/pages/activity/ActivityRules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace ActivityRules;

// These registrations let the data columns below hold RankBy, optional strings and optional colour
// tokens, so QFETCH and QTEST can carry them.
Q_DECLARE_METATYPE(ActivityRules::RankBy)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<DS::ColorToken>)

namespace {

// The defaults give one proxy and no subscriptions, so a row that passes only listeners still has
// a proxy counted.
ConfigSummary summary(std::optional<QString> http, std::optional<QString> socks, qint64 proxies = 1, qint64 subscriptions = 0)
{
    ConfigSummary s;
    // The optionals are taken by value and moved in, so the caller's copies are left untouched.
    s.httpListen = std::move(http);
    s.socksListen = std::move(socks);
    s.proxyCount = proxies;
    s.subscriptionCount = subscriptions;
    return s;
}

// By default every connection has the policy "Proxy" and the outbound "HK". The rejected count and
// the by-policy ranking therefore see one shared value unless a test passes its own.
Connection connection(const QString &target, const QString &policy = u"Proxy"_s, const QString &outbound = u"HK"_s)
{
    Connection c;
    c.target = target;
    c.policy = policy;
    c.outbound = outbound;
    return c;
}

// Each (target, n) pair becomes n connections, in the order the pairs are listed. A count of zero
// or less adds none. Tie-breaking therefore cannot lean on input order, because the inputs come in
// an order other than the expected one.
QList<Connection> repeated(const QList<std::pair<QString, int>> &counts)
{
    QList<Connection> list;
    for (const auto &[target, n] : counts)
        for (int i = 0; i < n; ++i)
            list.append(connection(target));
    return list;
}

} // namespace

class TestActivityRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a core state, the two optional listeners and the privileged flag, with the
    // expected hero detail line. The parts are joined by " · ".
    void detailLine_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<std::optional<QString>>("http");
        QTest::addColumn<std::optional<QString>>("socks");
        QTest::addColumn<bool>("privileged");
        QTest::addColumn<QString>("line");
        const std::optional<QString> none;
        const CoreState running = CoreState::running();
        QTest::newRow("running") << running << std::optional(u"127.0.0.1:6252"_s) << std::optional(u"127.0.0.1:6253"_s)
                                 << false << u"Test · HTTP 6252 · SOCKS5 6253"_s;
        QTest::newRow("bare port") << running << std::optional(u"6252"_s) << none << false << u"Test · HTTP 6252"_s;
        // Starting is treated like running here, and the bracketed IPv6 host is dropped from
        // "[::1]:7890", leaving 7890.
        QTest::newRow("ipv6 listener") << CoreState::starting() << none << std::optional(u"[::1]:7890"_s) << false
                                       << u"Test · SOCKS5 7890"_s;
        // The privileged suffix comes last, and it also stands alone after the profile when there
        // are no listeners.
        QTest::newRow("privileged") << running << std::optional(u"127.0.0.1:6252"_s) << none << true
                                    << u"Test · HTTP 6252 · 增强模式"_s;
        QTest::newRow("no listeners") << running << none << none << false << u"Test"_s;
        QTest::newRow("no listeners, privileged") << running << none << none << true << u"Test · 增强模式"_s;
        // A listener whose port comes out empty adds no part, so the line is only the profile.
        QTest::newRow("listener without port") << running << std::optional(u":"_s) << none << false << u"Test"_s;
        // Stopped puts the hint before the profile. It shows neither the listener nor the
        // privileged suffix, even with both given.
        QTest::newRow("stopped") << CoreState::stopped() << std::optional(u"127.0.0.1:6252"_s) << none << true
                                 << u"打开系统代理或增强模式开始接管流量 · Test"_s;
        // Failed shows only the failure's message, whatever the listeners and the flag.
        QTest::newRow("failed") << CoreState::failed(u"端口 6252 已被占用"_s) << none << none << false
                                << u"端口 6252 已被占用"_s;
        QTest::newRow("failed, empty message") << CoreState::failed(QString()) << none << none << true << QString();
    }
    void detailLine()
    {
        QFETCH(CoreState, state);
        QFETCH(std::optional<QString>, http);
        QFETCH(std::optional<QString>, socks);
        QFETCH(bool, privileged);
        QFETCH(QString, line);
        // Every expected line that names the profile shows "Test", the file name of this path
        // without its extension.
        QCOMPARE(ActivityRules::detailLine(state, u"/home/u/.config/Palvex/profiles/Test.conf"_s, summary(http, socks),
                     privileged),
            line);
    }

    // The title follows the state alone. Reload is enabled only while running and neither
    // reloading nor busy with takeover. The help text also follows the state alone, so a busy
    // running core keeps the reload help while its button is disabled.
    void titleAndReload_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<bool>("reloading");
        QTest::addColumn<bool>("takeoverBusy");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("help");
        QTest::newRow("running") << CoreState::running() << false << false << u"运行中"_s << true << u"重载配置"_s;
        QTest::newRow("reloading") << CoreState::running() << true << false << u"运行中"_s << false << u"重载配置"_s;
        QTest::newRow("takeover busy") << CoreState::running() << false << true << u"运行中"_s << false << u"重载配置"_s;
        // Starting counts as not running for reload, although the detail line treats it like
        // running.
        QTest::newRow("starting") << CoreState::starting() << false << false << u"启动中…"_s << false
                                  << u"内核未运行，无法重载"_s;
        QTest::newRow("stopped") << CoreState::stopped() << false << false << u"已停止"_s << false
                                 << u"内核未运行，无法重载"_s;
        QTest::newRow("failed") << CoreState::failed(u"x"_s) << false << false << u"出错"_s << false
                                << u"内核未运行，无法重载"_s;
    }
    void titleAndReload()
    {
        QFETCH(CoreState, state);
        QFETCH(bool, reloading);
        QFETCH(bool, takeoverBusy);
        // Each QTEST reads the named column of the current row, so all three checks read the same
        // row.
        QTEST(stateTitle(state), "title");
        QTEST(reloadEnabled(state, reloading, takeoverBusy), "enabled");
        QTEST(reloadHelp(state), "help");
    }

    // The expected ports match taking the last non-empty colon-separated part. A bare "6252" is
    // its own port, and an empty listener gives an empty result.
    void port_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::addColumn<QString>("port");
        QTest::newRow("host and port") << u"127.0.0.1:6252"_s << u"6252"_s;
        QTest::newRow("bare port") << u"6252"_s << u"6252"_s;
        QTest::newRow("bracketed v6") << u"[::1]:6253"_s << u"6253"_s;
        // The trailing colon leaves an empty last part, so the host before it is what comes back.
        QTest::newRow("trailing colon") << u"127.0.0.1:"_s << u"127.0.0.1"_s;
        QTest::newRow("empty") << QString() << QString();
        // Only empty parts remain here, so the result is empty.
        QTest::newRow("colons only") << u":::"_s << QString();
    }
    void port()
    {
        QFETCH(QString, listener);
        QTEST(ActivityRules::port(listener), "port");
    }

    // Each row gives a mode, a node count, a state and the current outbound, with the text shown
    // and the pane a click on the node fact leads to.
    void currentNode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qint64>("nodes");
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("target"); // Pane
        const CoreState running = CoreState::running();
        // Direct mode shows the direct label even while stopped. The target depends only on the
        // node count: zero leads to the nodes pane, anything more to the policy pane.
        QTest::newRow("direct mode, stopped") << u"direct"_s << qint64(3) << CoreState::stopped() << u"HK"_s << u"直连"_s
                                              << int(Pane::policy);
        QTest::newRow("direct mode, no nodes") << u"direct"_s << qint64(0) << running << u"HK"_s << u"直连"_s
                                               << int(Pane::nodes);
        // With no nodes, the DIRECT outbound is shown with a prefix before the direct label.
        QTest::newRow("no nodes") << u"rule"_s << qint64(0) << running << u"DIRECT"_s << u"无 · 直连"_s << int(Pane::nodes);
        // Only the exact upper-case "DIRECT" is shown as the direct label; the lower-case row
        // keeps "direct" as a node name.
        QTest::newRow("running on DIRECT") << u"rule"_s << qint64(2) << running << u"DIRECT"_s << u"直连"_s
                                           << int(Pane::policy);
        // A reference loses its "@" and has its slash spaced: "@sub/node" becomes "sub / node".
        QTest::newRow("node reference") << u"global"_s << qint64(2) << running << u"@sub/node"_s << u"sub / node"_s
                                        << int(Pane::policy);
        QTest::newRow("plain node") << u"rule"_s << qint64(2) << running << u"HK-01"_s << u"HK-01"_s << int(Pane::policy);
        QTest::newRow("lower-case direct is a node") << u"rule"_s << qint64(2) << running << u"direct"_s << u"direct"_s
                                                     << int(Pane::policy);
        // Outside direct mode, any state but running shows the placeholder, whatever the outbound.
        QTest::newRow("stopped") << u"rule"_s << qint64(2) << CoreState::stopped() << u"HK"_s << u"启动后显示"_s
                                 << int(Pane::policy);
        QTest::newRow("starting") << u"rule"_s << qint64(2) << CoreState::starting() << u"HK"_s << u"启动后显示"_s
                                  << int(Pane::policy);
        QTest::newRow("failed") << u"rule"_s << qint64(2) << CoreState::failed(u"x"_s) << u"HK"_s << u"启动后显示"_s
                                << int(Pane::policy);
    }
    void currentNode()
    {
        QFETCH(QString, mode);
        QFETCH(qint64, nodes);
        QFETCH(CoreState, state);
        QFETCH(QString, outbound);
        // Subscriptions count as nodes alike.
        const ConfigSummary s = summary(std::nullopt, std::nullopt, 0, nodes);
        QTEST(ActivityRules::currentNode(mode, s, state, outbound), "shown");
        // currentNodeTarget takes only the summary, so mode, state and outbound cannot change
        // where the fact leads.
        QTEST(int(currentNodeTarget(s)), "target");
    }

    void systemProxyCell_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<bool>("desktopStore");
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<DS::ColorToken>>("tone");
        const std::optional<DS::ColorToken> none;
        const auto ok = std::optional(DS::ColorToken::ok);
        const auto warn = std::optional(DS::ColorToken::warn);
        // Switched on with the core running or starting gives the taken-over text in the ok tone.
        // Stopped or failed gives the warn tone, because the switch is on while no core runs.
        QTest::newRow("on, running") << true << CoreState::running() << true << u"已接管"_s << ok;
        QTest::newRow("on, starting") << true << CoreState::starting() << true << u"已接管"_s << ok;
        QTest::newRow("on, stopped") << true << CoreState::stopped() << true << u"已开启 · 内核未运行"_s << warn;
        QTest::newRow("on, failed") << true << CoreState::failed(u"x"_s) << true << u"已开启 · 内核未运行"_s << warn;
        // Switched off gives no tone in any state.
        QTest::newRow("off, running") << false << CoreState::running() << true << u"未接管"_s << none;
        QTest::newRow("off, stopped") << false << CoreState::stopped() << true << u"未接管"_s << none;
        // A desktop without a proxy setting is never "taken over".
        QTest::newRow("no desktop store, on") << true << CoreState::running() << false << u"桌面无代理设置"_s << warn;
        // Without a desktop store, off gives the same cell as off anywhere else; only on changes.
        QTest::newRow("no desktop store, off") << false << CoreState::running() << false << u"未接管"_s << none;
    }
    void systemProxyCell()
    {
        QFETCH(bool, on);
        QFETCH(CoreState, state);
        QFETCH(bool, desktopStore);
        const Cell cell = ActivityRules::systemProxyCell(on, state, desktopStore);
        QTEST(cell.value, "value");
        QTEST(cell.tone, "tone");
        // The icon is the same in every row.
        QCOMPARE(cell.icon, u"network"_s);
    }

    void modeCell_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("value");
        QTest::newRow("direct") << u"direct"_s << u"arrow.left.and.right"_s << u"直接连接"_s;
        QTest::newRow("global") << u"global"_s << u"globe"_s << u"全局代理"_s;
        QTest::newRow("rule") << u"rule"_s << u"arrow.triangle.branch"_s << u"规则判定"_s;
        // A mode outside the three known ones shows its own name under the rule icon.
        QTest::newRow("unknown") << u"script"_s << u"arrow.triangle.branch"_s << u"script"_s;
    }
    void modeCell()
    {
        QFETCH(QString, mode);
        const Cell cell = ActivityRules::modeCell(mode);
        QTEST(cell.icon, "icon");
        QTEST(cell.value, "value");
        // No mode cell has a tone.
        QVERIFY(!cell.tone);
    }

    // A final ":port" goes only where the host is bracketed or holds no ":".
    void domainKey_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("key");
        QTest::newRow("host and port") << u"a.test:443"_s << u"a.test"_s;
        QTest::newRow("no port") << u"a.test"_s << u"a.test"_s;
        QTest::newRow("v4 and port") << u"1.2.3.4:53"_s << u"1.2.3.4"_s;
        QTest::newRow("bracketed v6 and port") << u"[2001:db8::1]:443"_s << u"[2001:db8::1]"_s;
        // An unbracketed host with colons is kept whole, since no final part can be told apart as
        // a port.
        QTest::newRow("bare v6") << u"2001:db8::1"_s << u"2001:db8::1"_s;
        QTest::newRow("bracketed v6 alone") << u"[::1]"_s << u"[::1]"_s;
        // An empty host keeps the whole target, so ":443" is its own key.
        QTest::newRow("port alone") << u":443"_s << u":443"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void domainKey()
    {
        QFETCH(QString, target);
        QTEST(ActivityRules::domainKey(target), "key");
    }

    // Each row gives connections, the expected keys in order, their counts and the scale. The
    // scale is the top count, or 1 when nothing is ranked.
    void ranking_data()
    {
        QTest::addColumn<QList<Connection>>("connections");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<qint64>("scale");
        // The inputs come c, b, a, and the output is a, b, c with counts 5, 5, 2. Equal counts are
        // ordered by key, not by input order.
        QTest::newRow("ties in plain order")
            << repeated({ { u"c.test:443"_s, 2 }, { u"b.test:80"_s, 5 }, { u"a.test:443"_s, 5 } })
            << QStringList { u"a.test"_s, u"b.test"_s, u"c.test"_s } << QList<qint64> { 5, 5, 2 } << qint64(5);
        // Four keys come in, but only the top three are kept: d.test with one connection drops
        // out, and the scale is the top count, 4.
        QTest::newRow("top three of four")
            << repeated({ { u"d.test:1"_s, 1 }, { u"c.test:1"_s, 2 }, { u"b.test:1"_s, 3 }, { u"a.test:1"_s, 4 } })
            << QStringList { u"a.test"_s, u"b.test"_s, u"c.test"_s } << QList<qint64> { 4, 3, 2 } << qint64(4);
        // The same bracketed host on ports 443 and 80 merges into one entry of 2; "[2001:db8:1]"
        // is another host.
        QTest::newRow("ports merge, v6 hosts apart")
            << repeated({ { u"[2001:db8::1]:443"_s, 1 }, { u"[2001:db8::1]:80"_s, 1 }, { u"[2001:db8:1]:443"_s, 1 } })
            << QStringList { u"[2001:db8::1]"_s, u"[2001:db8:1]"_s } << QList<qint64> { 2, 1 } << qint64(2);
        // "B.test" sorts before "a.test", as in code-unit comparison, not locale collation.
        QTest::newRow("plain, not locale order")
            << repeated({ { u"b.test"_s, 1 }, { u"B.test"_s, 1 }, { u"a.test"_s, 1 } })
            << QStringList { u"B.test"_s, u"a.test"_s, u"b.test"_s } << QList<qint64> { 1, 1, 1 } << qint64(1);
        // No connections give no entries and a scale of 1, not 0.
        QTest::newRow("none") << QList<Connection>() << QStringList() << QList<qint64>() << qint64(1);
    }
    void ranking()
    {
        QFETCH(QList<Connection>, connections);
        QFETCH(QStringList, keys);
        QFETCH(QList<qint64>, counts);
        const Ranking r = ActivityRules::ranking(connections, RankBy::domain);
        QStringList gotKeys;
        QList<qint64> gotCounts;
        for (const RankEntry &e : r.entries) {
            gotKeys.append(e.key);
            gotCounts.append(e.count);
        }
        QCOMPARE(gotKeys, keys);
        QCOMPARE(gotCounts, counts);
        QTEST(r.scale, "scale");
    }

    void rankingByPolicy()
    {
        QList<Connection> list { connection(u"a.test:1"_s, u"@Airport/HK%2001"_s), connection(u"b.test:1"_s, u"DIRECT"_s),
            connection(u"c.test:1"_s, u"@Airport/HK%2001"_s) };
        const Ranking r = ActivityRules::ranking(list, RankBy::policy);
        // Policy keys are taken as written, with the "@" and the percent escape kept, and are
        // counted and ordered like domains: two, then one.
        QCOMPARE(r.entries, (QList<RankEntry> { { u"@Airport/HK%2001"_s, 2 }, { u"DIRECT"_s, 1 } }));
        QCOMPARE(rankingKey(list.first(), RankBy::policy), u"@Airport/HK%2001"_s);
    }

    // The expected widths match track times count over scale, floored at minimumBar, with a zero
    // scale giving the full track. For example, 200 × 2 / 5 = 80, and 200 × 1 / 10000 = 0.02 is
    // raised to minimumBar. A zero track also gives minimumBar.
    void bars()
    {
        // a.test, b.test full; c.test at two fifths; one beside 10,000 still 3 wide.
        QCOMPARE(barWidth(200, 5, 5), 200.0);
        QCOMPARE(barWidth(200, 2, 5), 80.0);
        QCOMPARE(barWidth(200, 1, 10000), minimumBar);
        QCOMPARE(barWidth(0, 1, 1), minimumBar);
        QCOMPARE(barWidth(200, 1, 0), 200.0);
    }

    void rejectedIsExactlyREJECT()
    {
        const QList<Connection> list { connection(u"a:1"_s, u"P"_s, u"REJECT"_s), connection(u"b:1"_s, u"P"_s, u"reject"_s),
            connection(u"c:1"_s, u"P"_s, u"REJECT-DROP"_s), connection(u"d:1"_s, u"P"_s, u"REJECT"_s) };
        // Only an outbound exactly "REJECT" counts: the lower-case and suffixed ones do not, so
        // two of four count and an empty list gives 0.
        QCOMPARE(rejectedCount(list), 2);
        QCOMPARE(rejectedCount({}), 0);
    }

    void grid()
    {
        // The grid starts at 640 wide, and 639 stays a column. The column and the grid each have
        // their own fixed height.
        QVERIFY(!dashboardGrid(639));
        QVERIFY(dashboardGrid(640));
        QCOMPARE(dashboardHeight(false), 944);
        QCOMPARE(dashboardHeight(true), 464);
    }
};

// The Q_OBJECT class is in this .cpp, so the moc include below is needed. No widget is made here,
// so the GUI-less main is used.
PALVEX_TEST_GUILESS_MAIN(TestActivityRules)
#include "tst_activityrules.moc"
