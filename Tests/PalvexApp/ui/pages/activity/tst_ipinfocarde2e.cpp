// The IP information card driving Core against the reference core: a stopped core is asked
// through its `ip-info --direct` command, a running one over its control API, both answering from
// a fixture file.
#include "ui/pages/activity/IPAddressTile.h"
#include "ui/pages/activity/IPInfoCard.h"

#include "ui/kit/AppActivation.h"
#include "ui/kit/Notices.h"

#include "engine/Core.h"
#include "engine/PublicIP.h"
#include "engine/Routing.h"
#include "engine/SettingsKeys.h"
#include "Platform/ToolRunner.h"

#include "CoreFixture.h"
#include "FakeAddressSource.h"
#include "IdleUiParts.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using IPInfoRules::TileStatus;
using TestSupport::ScopedEnv;

namespace {

QString labelText(const QWidget *parent, const char *name)
{
    const auto *label = parent->findChild<TokenLabel *>(QLatin1StringView(name));
    return label ? label->text() : u"<none>"_s;
}

} // namespace

// CoreFixture is inherited privately and supplies home, profile, defaults and fakes; init and
// cleanup give each test a fresh setup.
class TestIPInfoCardE2E : public QObject, CoreFixture {
    Q_OBJECT

    std::unique_ptr<ScopedEnv> ipInfoEnv;
    // One local Wi-Fi interface, handed to the card as the machine's own addresses.
    FakeAddressSource addresses { { { u"wlan0"_s, u"192.168.1.20"_s, u"Wi-Fi"_s, u"wifi"_s } } };
    AppActivation activation;
    IdleClipboard clipboard;

    // Writes json to ipinfo.json in the fixture home and points PALVEX_TEST_IPINFO at it; the
    // ScopedEnv lives in a member so the variable stays set after the call until cleanup resets
    // it, and a second call replaces the first.
    void answer(const QByteArray &json)
    {
        const QString fixture = home->path() + u"/ipinfo.json"_s;
        TestSupport::writeFile(fixture, json);
        ipInfoEnv = std::make_unique<ScopedEnv>("PALVEX_TEST_IPINFO", fixture.toUtf8());
    }

    // A Core whose tool runs are real: the direct lookup runs the reference core's command.
    std::unique_ptr<Core> makeRealCore()
    {
        // The core reads the configuration that init wrote to the profile.
        defaults->setString(SettingsKeys::configPath.name, profile);
        CoreServices services = fakes->services();
        // Replaces the fake tool runner with a ProcessToolRunner, so the stopped-core lookup
        // really launches the reference core's command.
        services.tools = std::make_shared<ProcessToolRunner>();
        return std::make_unique<Core>(*defaults, std::nullopt, std::nullopt, false, services);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        // The core here is a real process, so both the exit and the kill waits are 10 s.
        fakes->durations.exitWait = 10s;
        fakes->durations.quitKillWait = 10s;
        // Each listen address takes its own free loopback port; the single select group Proxy and
        // its FINAL rule give the running core a policy group to report.
        TestSupport::writeFile(profile,
            (u"[General]\napi-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nhttp-listen = 127.0.0.1:"_s + QString::number(TestSupport::freeLoopbackPort())
                + u"\nloglevel = info\n\n[Proxy Group]\nProxy = select, DIRECT\n\n[Rule]\nFINAL,Proxy\n"_s)
                .toUtf8());
    }

    void cleanup()
    {
        // Ends the ScopedEnv before tearDown, undoing in reverse the order in which init and
        // answer set things up.
        ipInfoEnv.reset();
        tearDown();
    }

    void stoppedThenRunning()
    {
        // Both families answer through policy Proxy from the same fixture, so the stopped and the
        // running lookups show the same addresses and only the subtitle and the route differ.
        answer(R"({"4":{"ip":"203.0.113.7","country_code":"jp","city":"Tokyo","isp":"Example Net","policy":"Proxy","provider":"fixture"},
                   "6":{"ip":"2001:db8::7","country_code":"jp","city":"Tokyo","policy":"Proxy","provider":"fixture"}})");
        auto core = makeRealCore();
        CoreCommands actions(*core);
        UiContext context { *core, actions, clipboard };
        IPInfoCard card(context, addresses, activation);
        card.resize(760, card.sizeHint().height());
        card.show();

        // Stopped: the machine's own exit, through the command.
        QCOMPARE(card.subtitle(), u"当前网络出口"_s);
        // Each family's tile must reach connected on its own, with up to 20 s each for the
        // process-backed lookup.
        for (const IPFamily family : { IPFamily::ipv4, IPFamily::ipv6 })
            QTRY_COMPARE_WITH_TIMEOUT(card.tile(family)->look().status, TileStatus::connected, 20000);
        QCOMPARE(labelText(card.tile(IPFamily::ipv4), "ipTileAddress"), u"203.0.113.7"_s);
        QCOMPARE(labelText(card.tile(IPFamily::ipv6), "ipTileAddress"), u"2001:db8::7"_s);
        QCOMPARE(labelText(card.tile(IPFamily::ipv4), "ipTileStatusText"), u"已连接"_s);
        // The lowercase country code jp from the fixture becomes both the flag and the country
        // name in front of the city.
        QCOMPARE(labelText(card.tile(IPFamily::ipv4), "ipTileFlag"), u"🇯🇵"_s);
        QCOMPARE(labelText(card.tile(IPFamily::ipv4), "ipTileLocation"), u"日本 · Tokyo"_s);
        // Only the IPv4 answer carries isp, so only that tile's ISP is checked.
        QCOMPARE(labelText(card.tile(IPFamily::ipv4), "ipTileIsp"), u"Example Net"_s);

        // Running: the route changed, so the card asks again, now through the core's policy.
        core->run().start(false);
        // Waits for the running state and then for policy groups from the control API before
        // reading the card's subtitle.
        QTRY_COMPARE_WITH_TIMEOUT(core->state(), Core::State::running(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!core->routing().policyGroups().isEmpty(), 15000);
        QCOMPARE(card.subtitle(), u"默认代理出口"_s);
        for (const IPFamily family : { IPFamily::ipv4, IPFamily::ipv6 })
            QTRY_COMPARE_WITH_TIMEOUT(card.tile(family)->look().status, TileStatus::connected, 20000);
        // The tiles can still read connected from the stopped lookup, so the test also waits until
        // no family is loading before reading the labels.
        QTRY_VERIFY_WITH_TIMEOUT(core->publicIP().loadingFamilies().isEmpty(), 20000);
        QCOMPARE(labelText(card.tile(IPFamily::ipv6), "ipTileLocation"), u"日本 · Tokyo"_s);
        QVERIFY(core->publicIP().errors().isEmpty());
        // Stops the real core before the card and the core go out of scope.
        core->run().stopForQuit();
    }

    // An IPv6 answer to the IPv4 question: no address, the retry note, the reason as tooltip.
    void answerOfTheOtherFamily()
    {
        // The "4" answer carries an IPv6 address, which is what produces the family mismatch.
        answer(R"({"4":{"ip":"2001:db8::9","policy":"DIRECT","provider":"fixture"},
                   "6":{"ip":"2001:db8::7","policy":"DIRECT","provider":"fixture"}})");
        auto core = makeRealCore();
        CoreCommands actions(*core);
        UiContext context { *core, actions, clipboard };
        IPInfoCard card(context, addresses, activation);
        card.show();

        // The mismatch shows up as an IPv4 error; the test then waits until both lookups are done.
        QTRY_VERIFY_WITH_TIMEOUT(core->publicIP().errors().contains(IPFamily::ipv4), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(core->publicIP().loadingFamilies().isEmpty(), 20000);
        IPAddressTile *tile = card.tile(IPFamily::ipv4);
        // The failed tile has no status, shows the not-found address text and the retry note, and
        // its address label's tooltip carries PublicIP::familyMismatchMessage.
        QCOMPARE(tile->look().status, TileStatus::none);
        QCOMPARE(labelText(tile, "ipTileAddress"), u"未检测到地址"_s);
        QCOMPARE(labelText(tile, "ipTileNote"), u"检测未完成，可点击刷新重试"_s);
        QCOMPARE(tile->findChild<TokenLabel *>(u"ipTileAddress"_s)->toolTip(), PublicIP::familyMismatchMessage);
        // The IPv6 lookup is unaffected by the IPv4 failure.
        QCOMPARE(card.tile(IPFamily::ipv6)->look().status, TileStatus::connected);
    }
};

PALVEX_TEST_MAIN(TestIPInfoCardE2E)
#include "tst_ipinfocarde2e.moc"
