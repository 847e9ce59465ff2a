// The IP information card: the tiles' rules and columns as tables, then the card against a Core in
// a given state, offscreen: what it shows, and when it asks Core for the exit addresses.
#include "ui/pages/activity/IPAddressTile.h"
#include "ui/pages/activity/IPFamilyLayout.h"
#include "ui/pages/activity/IPInfoCard.h"
#include "ui/pages/activity/IPInfoRules.h"
#include "ui/pages/activity/LocalAddressSection.h"

#include "ui/kit/AppActivation.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"

#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"

#include "CoreFixture.h"
#include "FakeAddressSource.h"
#include "ScriptedIPActions.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using IPInfoRules::TileInput;
using IPInfoRules::TileLook;
using IPInfoRules::TileStatus;

// Checks the IP information card in two parts. The first runs IPInfoRules::tile over a table of
// inputs, checks IPAddressTile's placeholders for a bare result, and checks IPFamilyLayout's
// switch from two columns to a stack. The second builds an IPInfoCard on a Core started from a
// placeholder program and a profile with a select group. ScriptedIPActions records each call as
// text, FakeAddressSource serves the local addresses and counts reads, and the test emits
// AppActivation's signal itself. The metatype declarations let the data tables carry these types
// through QFETCH.
Q_DECLARE_METATYPE(IPInfoRules::TileInput)
Q_DECLARE_METATYPE(IPInfoRules::TileStatus)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using Text = std::optional<QString>;

PublicIPInfo tokyo()
{
    // No region and the country code jp: the card shows the country and city as its location and a
    // flag taken from the code.
    return { .ip = u"203.0.113.7"_s, .country = u"Japan"_s, .region = std::nullopt, .city = u"Tokyo"_s, .isp = u"Example Net"_s,
        .policy = u"Proxy"_s, .provider = u"test"_s, .countryCode = u"jp"_s };
}

LocalIPAddress wifi(const QString &address)
{
    return { u"wlan0"_s, address, u"Wi-Fi"_s, u"wifi"_s };
}

LocalIPAddress wired(const QString &interface, const QString &address)
{
    return { interface, address, u"以太网"_s, u"cable.connector"_s };
}

QString labelText(const QWidget *parent, const char *name)
{
    const auto *label = parent->findChild<TokenLabel *>(QLatin1StringView(name));
    return label ? label->text() : u"<none>"_s;
}

// A fixed-height stand-in for a tile.
QWidget *block(int height, QWidget *parent)
{
    // A plain widget of fixed height, used by the layout tests in place of a tile.
    auto *w = new QWidget(parent);
    w->setFixedHeight(height);
    return w;
}

} // namespace

class TestIPInfoCard : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<Core> core;
    ScriptedIPActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    // The fakes are members that live across all test functions, so init restores them before each
    // one.
    FakeAddressSource addresses { { wifi(u"192.168.1.20"_s), wifi(u"2001:db8::20"_s) } };
    AppActivation activation;

    std::unique_ptr<IPInfoCard> makeCard()
    {
        auto card = std::make_unique<IPInfoCard>(*context, addresses, activation);
        // A fixed width of 760 and the height the card asks for.
        card->resize(760, card->sizeHint().height());
        return card;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        // FINAL sends everything to the select group Proxy, whose only member is DIRECT; the
        // running-in-rule-mode subtitle depends on this route.
        setUp(CoreProgram::placeholder,
            "[General]\nloglevel = info\n\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n");
        core = makeCore();
        context = std::make_unique<UiContext>(UiContext { *core, actions, clipboard });
        // Clears what the previous test left: recorded calls, the scripted IPv6 refusal, the read
        // count and the address list.
        actions.calls.clear();
        actions.ipv6Failure.reset();
        addresses.reads = 0;
        addresses.addresses = { wifi(u"192.168.1.20"_s), wifi(u"2001:db8::20"_s) };
    }

    void cleanup()
    {
        context.reset();
        core.reset();
        tearDown();
    }

    // MARK: Rules

    void tileLooks_data()
    {
        QTest::addColumn<TileInput>("input");
        QTest::addColumn<TileStatus>("status");
        QTest::addColumn<QString>("address");
        QTest::addColumn<Text>("note");
        QTest::addColumn<Text>("location");

        const Text none;
        const QString error = u"connect timeout"_s;
        // With the fifth field set the tile shows the off look whatever else is given. With the
        // sixth field set on a failure, the note becomes the missing-local-address text.
        QTest::newRow("IPv6 off") << TileInput { IPFamily::ipv6, {}, {}, false, true, true } << TileStatus::none
                                  << u"已关闭"_s << Text(u"打开上方开关以检测 IPv6"_s) << none;
        QTest::newRow("loading, nothing yet") << TileInput { IPFamily::ipv4, {}, {}, true, false, false }
                                              << TileStatus::loading << u"正在检测…"_s
                                              << Text(u"正在获取出口地址与归属地"_s) << none;
        // Loading over an earlier result keeps its address and location, drops the note, and shows
        // the loading status.
        QTest::newRow("loading over a result") << TileInput { IPFamily::ipv4, tokyo(), {}, true, false, false }
                                               << TileStatus::loading << u"203.0.113.7"_s << none
                                               << Text(u"日本 · Tokyo"_s);
        QTest::newRow("failed, no local IPv6 on a direct route")
            << TileInput { IPFamily::ipv6, {}, error, false, false, true } << TileStatus::none << u"未检测到地址"_s
            << Text(u"本机网络未分配 IPv6 地址"_s) << none;
        QTest::newRow("failed") << TileInput { IPFamily::ipv6, {}, error, false, false, false } << TileStatus::none
                                << u"未检测到地址"_s << Text(u"检测未完成，可点击刷新重试"_s) << none;
        QTest::newRow("found") << TileInput { IPFamily::ipv4, tokyo(), {}, false, false, false }
                               << TileStatus::connected << u"203.0.113.7"_s << none << Text(u"日本 · Tokyo"_s);
        // An error after a result keeps the address with the last-result status; the error itself
        // only shows in the tooltip.
        QTest::newRow("failed after a result") << TileInput { IPFamily::ipv4, tokyo(), error, false, false, false }
                                               << TileStatus::lastResult << u"203.0.113.7"_s << none
                                               << Text(u"日本 · Tokyo"_s);
    }

    void tileLooks()
    {
        QFETCH(TileInput, input);
        QFETCH(TileStatus, status);
        QFETCH(QString, address);
        QFETCH(Text, note);
        QFETCH(Text, location);
        const TileLook look = IPInfoRules::tile(input, false);
        QCOMPARE(look.status, status);
        QCOMPARE(look.address, address);
        // hasAddress follows whether the input carries a result, in every row.
        QCOMPARE(look.hasAddress, input.info.has_value());
        QCOMPARE(look.note, note);
        QCOMPARE(look.location, location);
        // The tooltip is the input's error in every row, and nullopt when there is none.
        QCOMPARE(look.tooltip, input.error);
    }

    // An empty location and an empty operator: the placeholder, and no operator line.
    void resultWithoutDetails()
    {
        // An empty operator string counts as no operator, and no country code means no flag.
        const PublicIPInfo bare { .ip = u"2001:db8::7"_s, .country = {}, .region = {}, .city = {}, .isp = u""_s, .policy = u"DIRECT"_s, .provider = u"t"_s, .countryCode = {} };
        IPAddressTile tile(IPFamily::ipv6);
        tile.setInput({ IPFamily::ipv6, bare, {}, false, false, false });
        QCOMPARE(tile.look().location, Text());
        QCOMPARE(tile.look().isp, Text());
        QCOMPARE(labelText(&tile, "ipTileLocation"), u"归属地暂不可用"_s);
        QVERIFY(tile.findChild<TokenLabel *>(u"ipTileIsp"_s)->isHidden());
        QVERIFY(tile.findChild<TokenLabel *>(u"ipTileFlag"_s)->isHidden());
    }

    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QRect>>("expected");
        QTest::addColumn<int>("height");
        // Side by side below 680 is not allowed; at 700 each column is (700 - 14) / 2 = 343 with
        // the second at 343 + 14 = 357, and at 680 they are 333 and 347. The height is the taller
        // block's 80.
        QTest::newRow("700: side by side") << 700 << QList<QRect> { { 0, 0, 343, 80 }, { 357, 0, 343, 80 } } << 80;
        QTest::newRow("680: side by side") << 680 << QList<QRect> { { 0, 0, 333, 80 }, { 347, 0, 333, 80 } } << 80;
        // Stacked, the second block starts at 50 + 12 = 62 and the height is 62 + 80 = 142.
        QTest::newRow("679: stacked") << 679 << QList<QRect> { { 0, 0, 679, 50 }, { 0, 62, 679, 80 } } << 142;
        QTest::newRow("600: stacked") << 600 << QList<QRect> { { 0, 0, 600, 50 }, { 0, 62, 600, 80 } } << 142;
    }

    void columns()
    {
        QFETCH(int, width);
        QFETCH(QList<QRect>, expected);
        QFETCH(int, height);
        QWidget host;
        auto *layout = new IPFamilyLayout(&host);
        layout->addWidget(block(50, &host));
        layout->addWidget(block(80, &host));
        QCOMPARE(layout->heightForWidth(width), height);
        QCOMPARE(layout->placements(QRect(0, 0, width, height)), expected);
    }

    void openWidthAndNoTiles()
    {
        QWidget host;
        auto *layout = new IPFamilyLayout(&host);
        // With no tiles the layout asks for 320 wide and 0 high; with the two blocks it asks for
        // the stacked height of 142 at that width.
        QCOMPARE(layout->sizeHint(), QSize(320, 0));
        layout->addWidget(block(50, &host));
        layout->addWidget(block(80, &host));
        QCOMPARE(layout->sizeHint(), QSize(320, 142));
    }

    // MARK: The card against Core

    void subtitleAndIPv6Note_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("localIPv6");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("note");
        const QString missing = u"本机网络未分配 IPv6 地址"_s;
        const QString unfinished = u"检测未完成，可点击刷新重试"_s;
        QTest::newRow("stopped") << false << u"rule"_s << false << u"当前网络出口"_s << missing;
        QTest::newRow("stopped, local IPv6") << false << u"rule"_s << true << u"当前网络出口"_s << unfinished;
        QTest::newRow("running through Proxy") << true << u"rule"_s << false << u"默认代理出口"_s << unfinished;
        // Only running in rule mode, where FINAL goes to Proxy, gives the proxy-exit subtitle. The
        // IPv6 note shows the retry text when a local IPv6 address exists or the route goes
        // through Proxy, and the missing-address text otherwise.
        QTest::newRow("running, direct mode") << true << u"direct"_s << false << u"当前网络出口"_s << missing;
    }

    void subtitleAndIPv6Note()
    {
        QFETCH(bool, running);
        QFETCH(QString, mode);
        QFETCH(bool, localIPv6);
        QFETCH(QString, subtitle);
        QFETCH(QString, note);
        // Dropping the IPv6 address is what makes the local IPv6 column false.
        if (!localIPv6)
            addresses.addresses = { wifi(u"192.168.1.20"_s) };
        CoreStateInjector inject(*core);
        inject.setState(running ? CoreState::running() : CoreState::stopped());
        inject.setMode(mode);
        // An IPv6 error puts that tile in the failed state; the error text is expected as the
        // address label's tooltip.
        inject.setIpInfoErrors({ { IPFamily::ipv6, u"connect timeout"_s } });
        auto card = makeCard();
        card->show();
        QCOMPARE(card->subtitle(), subtitle);
        QCOMPARE(labelText(card->tile(IPFamily::ipv6), "ipTileNote"), note);
        QCOMPARE(card->tile(IPFamily::ipv6)->findChild<TokenLabel *>(u"ipTileAddress"_s)->toolTip(),
            u"connect timeout"_s);
    }

    // IPv6 off in the profile: the IPv6 tile says so and its switch is off; IPv4 is untouched.
    void ipv6Off()
    {
        CoreStateInjector inject(*core);
        ConfigSummary summary = core->config().summary();
        // The tile's IPv6 off state comes from the profile summary, not from a card setting.
        summary.ipv6Enabled = false;
        inject.setSummary(summary);
        inject.setPublicIPAddresses({ { IPFamily::ipv4, tokyo() } });
        auto card = makeCard();
        card->show();
        QCOMPARE(labelText(card->tile(IPFamily::ipv6), "ipTileAddress"), u"已关闭"_s);
        QCOMPARE(labelText(card->tile(IPFamily::ipv6), "ipTileNote"), u"打开上方开关以检测 IPv6"_s);
        QVERIFY(!card->tile(IPFamily::ipv6)->ipv6Switch()->isChecked());
        QCOMPARE(card->tile(IPFamily::ipv4)->look().status, TileStatus::connected);
        QCOMPARE(labelText(card->tile(IPFamily::ipv4), "ipTileLocation"), u"日本 · Tokyo"_s);
        // The flag is derived from the country code jp.
        QCOMPARE(labelText(card->tile(IPFamily::ipv4), "ipTileFlag"), u"🇯🇵"_s);
    }

    // The switch moves only when the profile does; a refused change leaves it and reports why.
    void ipv6Switch()
    {
        auto card = makeCard();
        card->show();
        Switch *toggle = card->tile(IPFamily::ipv6)->ipv6Switch();
        QVERIFY(toggle->isChecked());
        QVERIFY(toggle->isEnabled());
        actions.calls.clear();
        // The refusal is scripted before the click, so the one call made gets it as its answer.
        actions.ipv6Failure = u"正在应用配置，请稍后再修改 IPv6"_s;
        toggle->click();
        QCOMPARE(actions.calls, QStringList { u"setIPv6 off"_s });
        // The switch follows the profile rather than the click, so a refused change leaves it on.
        QVERIFY(toggle->isChecked());
        // Retried because the refusal reaches Core's last error after the click has returned.
        QTRY_COMPARE(core->lastActionError(), actions.ipv6Failure);

        CoreStateInjector inject(*core);
        ConfigSummary summary = core->config().summary();
        summary.ipv6Enabled = false;
        inject.setSummary(summary);
        // Only a changed profile summary moves the switch.
        QVERIFY(!toggle->isChecked());

        // The switch is disabled while IPv6 is being set, while the proxy chain is being updated,
        // and while the core starts.
        inject.setSettingIPv6(true);
        QVERIFY(!toggle->isEnabled());
        inject.setSettingIPv6(false);
        inject.setUpdatingProxyChain(true);
        QVERIFY(!toggle->isEnabled());
        inject.setUpdatingProxyChain(false);
        QVERIFY(toggle->isEnabled());
        inject.setState(CoreState::starting()); // no profile changes while the core starts
        QVERIFY(!toggle->isEnabled());
    }

    // First show, a new route, the profile's IPv6 setting: each asks once for what is due.
    void refreshSchedule()
    {
        auto card = makeCard();
        CoreStateInjector inject(*core);
        // Route changes before the card is first shown ask for nothing.
        inject.setMode(u"global"_s); // not on screen: nothing yet
        QVERIFY(actions.calls.isEmpty());

        card->show();
        // The first show asks once for a due refresh and reads the local addresses once.
        QCOMPARE(actions.calls, QStringList { u"refreshIPInfo due"_s });
        QCOMPARE(addresses.reads, 1);
        QVERIFY(card->passTimer()->isActive());
        // The card's periodic pass runs every 15 seconds on a precise timer while shown.
        QCOMPARE(card->passTimer()->interval(), 15000);
        QCOMPARE(card->passTimer()->timerType(), Qt::PreciseTimer);

        inject.setMode(u"direct"_s);
        QCOMPARE(actions.calls, (QStringList { u"refreshIPInfo due"_s, u"refreshIPInfo due"_s }));
        // Setting the route it already has asks for nothing more.
        inject.setMode(u"direct"_s); // the same route
        QCOMPARE(actions.calls.size(), 2);

        ConfigSummary summary = core->config().summary();
        summary.ipv6Enabled = false;
        inject.setSummary(summary);
        // A change to the profile's IPv6 setting asks for one more due refresh.
        QCOMPARE(actions.calls.size(), 3);
        QCOMPARE(actions.calls.last(), u"refreshIPInfo due"_s);

        card->hide();
        // Hiding stops the pass and route changes are ignored again.
        QVERIFY(!card->passTimer()->isActive());
        inject.setMode(u"rule"_s);
        QCOMPARE(actions.calls.size(), 3);
    }

    // The pass and the return to the application read the local addresses and force the refresh
    // only when they changed.
    void passAndActivation()
    {
        auto card = makeCard();
        // A 1 ms pass lets many passes run within the retry timeout.
        card->setPassInterval(std::chrono::milliseconds(1));
        card->show();
        QTRY_VERIFY(actions.calls.size() >= 3);
        // Passes with unchanged addresses ask only for due refreshes, never forced ones.
        QVERIFY(!actions.calls.contains(u"refreshIPInfo forced"_s));

        addresses.addresses.append(wired(u"eth0"_s, u"10.0.0.2"_s));
        QTRY_VERIFY(actions.calls.contains(u"refreshIPInfo forced"_s));
        // Exactly one forced refresh: later passes read the same new list and see no change.
        QCOMPARE(actions.calls.count(u"refreshIPInfo forced"_s), 1);
        QCOMPARE(card->local(), addresses.addresses);

        card->passTimer()->stop();
        actions.calls.clear();
        Q_EMIT activation.becameActive();
        // Returning to the application with the same addresses asks for a due refresh only.
        QCOMPARE(actions.calls, QStringList { u"refreshIPInfo due"_s });
        addresses.addresses.removeLast();
        Q_EMIT activation.becameActive();
        // After an address was removed, returning to the application forces the refresh.
        QCOMPARE(actions.calls.last(), u"refreshIPInfo forced"_s);

        card->hide();
        actions.calls.clear();
        Q_EMIT activation.becameActive();
        // A hidden card ignores the return to the application.
        QVERIFY(actions.calls.isEmpty());
    }

    // Refresh reads the addresses and forces; it waits while any family is loading.
    void refreshButton()
    {
        auto card = makeCard();
        card->show();
        actions.calls.clear();
        addresses.addresses = { wired(u"eth0"_s, u"10.0.0.2"_s) };
        card->refreshButton()->click();
        // The button forces a refresh even when nothing looks due, and reads the addresses anew.
        QCOMPARE(actions.calls, QStringList { u"refreshIPInfo forced"_s });
        QCOMPARE(card->local(), addresses.addresses);

        // While IPv6 is loading the button is disabled and only the IPv6 tile shows its spinner.
        CoreStateInjector(*core).setLoadingIPFamilies({ IPFamily::ipv6 });
        QVERIFY(!card->refreshButton()->isEnabled());
        QVERIFY(card->tile(IPFamily::ipv6)->findChild<QWidget *>(u"ipTileSpinner"_s)->isVisible());
        QVERIFY(!card->tile(IPFamily::ipv4)->findChild<QWidget *>(u"ipTileSpinner"_s)->isVisible());
        CoreStateInjector(*core).setLoadingIPFamilies({});
        QVERIFY(card->refreshButton()->isEnabled());
    }

    // One row per interface in text order, one line per address; none: the empty line.
    void localSection()
    {
        LocalAddressSection section;
        // Rows are sorted by interface name as text, so eth10 comes before eth2, then wlan0 with
        // both of its addresses on one row.
        section.setAddresses({ wired(u"eth2"_s, u"10.0.2.1"_s), wired(u"eth10"_s, u"10.0.10.1"_s),
            wifi(u"192.168.1.20"_s), wifi(u"2001:db8::20"_s) });
        QCOMPARE(section.rows().size(), 3);
        QCOMPARE(section.rows().at(0).interface, u"eth10"_s);
        QCOMPARE(section.rows().at(1).interface, u"eth2"_s);
        QCOMPARE(section.rows().at(2).addresses, (QStringList { u"192.168.1.20"_s, u"2001:db8::20"_s }));
        QWidget *row = section.findChild<QWidget *>(u"interface:wlan0"_s);
        QVERIFY(row);
        QCOMPARE(row->findChildren<TokenLabel *>(u"localAddress"_s).size(), 2);
        QVERIFY(!section.findChild<TokenLabel *>(u"noLocalAddress"_s));

        // An entry without a display name falls back to the generic interface label.
        section.setAddresses({ { u"ghost0"_s, u"10.9.9.9"_s, std::nullopt, u"network"_s } });
        QCOMPARE(labelText(section.findChild<QWidget *>(u"interface:ghost0"_s), "interfaceName"), u"网络接口"_s);
        section.setAddresses({});
        // An empty list shows the no-address line in place of the rows.
        QVERIFY(section.findChild<TokenLabel *>(u"noLocalAddress"_s));
    }
};

PALVEX_TEST_MAIN(TestIPInfoCard)
#include "tst_ipinfocard.moc"
