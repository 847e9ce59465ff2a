// The pages of the main window and the small shared enums: text forms, tables, stored settings.
#include "engine/Pane.h"
#include "engine/SharedEnums.h"

#include "Platform/Defaults.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestPanes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Lists each pane's raw string, title, symbol and number. The rows follow the numbered order,
    // with the unnumbered overview placed second.
    void table_data()
    {
        QTest::addColumn<Pane>("pane");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("number"); // 0: none
        QTest::newRow("activity") << Pane::activity << u"activity"_s << u"活动"_s << u"gauge.with.needle"_s << 1;
        QTest::newRow("overview") << Pane::overview << u"overview"_s << u"设置"_s << u"gearshape"_s << 0;
        QTest::newRow("requests") << Pane::requests << u"requests"_s << u"请求"_s << u"arrow.up.arrow.down.circle"_s << 2;
        QTest::newRow("policy") << Pane::policy << u"policy"_s << u"策略"_s << u"signpost.right"_s << 3;
        QTest::newRow("subscriptions") << Pane::subscriptions << u"subscriptions"_s << u"订阅"_s << u"link"_s << 4;
        QTest::newRow("nodes") << Pane::nodes << u"nodes"_s << u"节点"_s << u"globe.asia.australia"_s << 5;
        QTest::newRow("rule") << Pane::rule << u"rule"_s << u"规则"_s << u"line.3.horizontal.decrease.circle"_s << 6;
        QTest::newRow("logs") << Pane::logs << u"logs"_s << u"日志"_s << u"doc.text"_s << 7;
        QTest::newRow("dns") << Pane::dns << u"dns"_s << u"DNS 缓存"_s << u"network"_s << 8;
        QTest::newRow("profile") << Pane::profile << u"profile"_s << u"配置"_s << u"curlybraces.square"_s << 9;
    }
    void table()
    {
        QFETCH(Pane, pane);
        QFETCH(QString, raw);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QFETCH(int, number);
        // The raw string must survive the round trip in both directions.
        QCOMPARE(Panes::toString(pane), raw);
        QCOMPARE(Panes::fromString(raw), pane);
        QCOMPARE(Panes::title(pane), title);
        QCOMPARE(Panes::symbol(pane), symbol);
        // A row's 0 stands for no number, so only overview expects nullopt.
        QCOMPARE(Panes::number(pane), number ? std::optional<int>(number) : std::nullopt);
    }

    void orderAndSections()
    {
        // all() keeps the declaration order, in which overview comes second, while ordered() moves
        // overview to the end, after the nine numbered panes.
        QCOMPARE(Panes::all().size(), 10u);
        QCOMPARE(Panes::all()[1], Pane::overview); // declared second
        const auto &ordered = Panes::ordered();
        QCOMPARE(ordered, (std::vector<Pane>{Pane::activity, Pane::requests, Pane::policy, Pane::subscriptions,
                                             Pane::nodes, Pane::rule, Pane::logs, Pane::dns, Pane::profile,
                                             Pane::overview}));
        const auto &sections = Panes::sections();
        QCOMPARE(sections.size(), 3u);
        // The first section carries no title, unlike the proxy and tools sections.
        QVERIFY(!sections[0].title);
        QCOMPARE(sections[1].title, PaneTexts::proxySection);
        QCOMPARE(sections[2].title, PaneTexts::toolsSection);
        QCOMPARE(sections[2].panes, (std::vector<Pane>{Pane::logs, Pane::dns, Pane::profile}));
        // Overview appears in ordered() but in no section.
        for (const auto &s : sections)
            QVERIFY(std::find(s.panes.begin(), s.panes.end(), Pane::overview) == s.panes.end());
    }

    // These are near misses of real raw values: a word no enum uses, a capitalised pane name,
    // empty text and a pane name with a leading space.
    void rawValuesAreExact_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("settings") << u"settings"_s;
        QTest::newRow("Activity") << u"Activity"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("padded") << u" dns"_s;
    }
    void rawValuesAreExact()
    {
        QFETCH(QString, text);
        // Every one of the four parsers rejects them, so none of them trims, folds case or accepts
        // empty text.
        QVERIFY(!Panes::fromString(text));
        QVERIFY(!OutboundModes::fromString(text));
        QVERIFY(!Appearances::fromString(text));
        QVERIFY(!MenuBarDisplayModes::fromString(text));
    }

    void sharedEnums()
    {
        QCOMPARE(OutboundModes::fromString(u"global"_s), OutboundMode::global);
        // The same word with a capital letter parses to nothing, because matching is
        // case-sensitive.
        QVERIFY(!OutboundModes::fromString(u"Global"_s));
        QCOMPARE(OutboundModes::toString(OutboundMode::direct), u"direct"_s);
        QCOMPARE(Appearances::fromString(u"dark"_s), Appearance::dark);
        // Raw strings keep the enumerator's camel case, as in speedOnly.
        QCOMPARE(MenuBarDisplayModes::toString(MenuBarDisplayMode::speedOnly), u"speedOnly"_s);
    }

    // Missing strings and unrecognised strings both fall back to the same defaults, system and
    // iconAndSpeed.
    void storedSettings_data()
    {
        QTest::addColumn<std::optional<QString>>("appearance");
        QTest::addColumn<Appearance>("expectedAppearance");
        QTest::addColumn<std::optional<QString>>("display");
        QTest::addColumn<MenuBarDisplayMode>("expectedDisplay");
        const std::optional<QString> none;
        QTest::newRow("absent") << none << Appearance::system << none << MenuBarDisplayMode::iconAndSpeed;
        QTest::newRow("known") << std::optional<QString>(u"light"_s) << Appearance::light
                               << std::optional<QString>(u"iconOnly"_s) << MenuBarDisplayMode::iconOnly;
        // icononly differs from iconOnly only in case and is still rejected.
        QTest::newRow("unknown") << std::optional<QString>(u"sepia"_s) << Appearance::system
                                 << std::optional<QString>(u"icononly"_s) << MenuBarDisplayMode::iconAndSpeed;
    }
    void storedSettings()
    {
        QFETCH(std::optional<QString>, appearance);
        QFETCH(Appearance, expectedAppearance);
        QFETCH(std::optional<QString>, display);
        QFETCH(MenuBarDisplayMode, expectedDisplay);
        auto d = Defaults::inMemory();
        if (appearance)
            d->setString(Appearances::storageKey, *appearance);
        if (display)
            d->setString(MenuBarDisplayModes::storageKey, *display);
        // stored returns the parsed value when it is recognised and the default otherwise, as the
        // three rows show.
        QCOMPARE(Appearances::stored(*d), expectedAppearance);
        QCOMPARE(MenuBarDisplayModes::stored(*d), expectedDisplay);
        // A value of another type is no setting.
        d->setBool(Appearances::storageKey, true);
        QCOMPARE(Appearances::stored(*d), Appearance::system);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPanes)
#include "tst_panes.moc"
