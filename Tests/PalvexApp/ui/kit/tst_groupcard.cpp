// The policy-group card and its option chips: the rules as tables, the widgets on a given run and
// test state, offscreen.
#include "ui/kit/AdaptiveGrid.h"
#include "ui/kit/ChipGrid.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/GroupCardRules.h"
#include "ui/kit/Notices.h"
#include "ui/kit/StatusControls.h"

#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"

#include "Platform/Localization.h"

#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using DS::ColorToken;
using GroupCardRules::Chip;

namespace {

// Builds a card state that sets only the run state; every other field keeps its default, so a card
// given this has no group under test and no node-test hook set by these helpers.
GroupCardState stateOf(RunState run)
{
    GroupCardState state;
    state.state = run;
    return state;
}

// The brace list fills GroupOption in the order name, latency, error; left out, latency and error
// stay empty, which the rules treat as untested and error-free.
GroupOption option(const QString &name, std::optional<qint64> latency = std::nullopt,
                   std::optional<QString> error = std::nullopt)
{
    return {name, latency, error};
}

// Every group built here is called "Proxy" and, unless told otherwise, has "HK 01" selected; the
// expected strings below ("当前：HK 01", the select and group-test signal payloads) rely on both.
PolicyGroup group(const QString &type, QList<GroupOption> options = {}, const QString &selected = u"HK 01"_s)
{
    PolicyGroup g;
    g.group = u"Proxy"_s;
    g.type = type;
    g.selected = selected;
    g.options = std::move(options);
    return g;
}

using Latencies = QList<std::optional<qint64>>;

// Names options by index, so {120, -1, 480} gives N0 at 120 ms, N1 at -1 and N2 at 480 ms; an
// empty latency leaves that option untested.
QList<GroupOption> withLatencies(const Latencies &latencies)
{
    QList<GroupOption> options;
    for (qsizetype i = 0; i < latencies.size(); ++i)
        options << option(u"N%1"_s.arg(i), latencies[i]);
    return options;
}

} // namespace

// Registers ChipInputs as a metatype so chips_data can hold it in a QTest data column and QFETCH
// can read it back.
Q_DECLARE_METATYPE(GroupCardRules::ChipInputs)

class TestGroupCard : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;

private Q_SLOTS:
    // Rendering is set up once before any widget in this suite is built or shown.
    void initTestCase() { UiTestSupport::setUpRendering(); }

    // Known types map to a symbol and a label, with ssid and subnet sharing one kind; any other
    // type, including "Select" since the match is case-sensitive, falls back to square.stack with
    // the type itself as the label.
    void kinds_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("label");
        QTest::newRow("select") << u"select"_s << u"hand.tap"_s << u"手动选择"_s;
        QTest::newRow("url-test") << u"url-test"_s << u"bolt"_s << u"自动测试"_s;
        QTest::newRow("fallback") << u"fallback"_s << u"arrow.uturn.down"_s << u"故障转移"_s;
        QTest::newRow("load-balance") << u"load-balance"_s << u"scale.3d"_s << u"负载均衡"_s;
        QTest::newRow("smart") << u"smart"_s << u"sparkles"_s << u"智能策略"_s;
        QTest::newRow("ssid") << u"ssid"_s << u"network"_s << u"网络环境"_s;
        QTest::newRow("subnet") << u"subnet"_s << u"network"_s << u"网络环境"_s;
        QTest::newRow("relay") << u"relay"_s << u"square.stack"_s << u"relay"_s;
        QTest::newRow("case matters") << u"Select"_s << u"square.stack"_s << u"Select"_s;
    }
    void kinds()
    {
        QFETCH(QString, type);
        QFETCH(QString, symbol);
        QFETCH(QString, label);
        // The rule table and GroupSection::kindLabel must give the same label for each type.
        QCOMPARE(GroupCardRules::kind(type), (GroupCardRules::Kind{symbol, label}));
        QCOMPARE(GroupSection::kindLabel(type), label);
    }

    // For select the suffix depends on both inputs: a non-interactive card reads as a preview
    // whatever its state; an interactive one says click to switch only while running, and click to
    // test when stopped, starting or failed. url-test names its current pick, and smart adds its
    // per-site wording and reference exit even when stopped and non-interactive.
    void descriptions_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<RunState>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("select, preview") << u"select"_s << false << RunState::running << u"手动选择 · 只读预览"_s;
        QTest::newRow("select, running") << u"select"_s << true << RunState::running << u"手动选择 · 点击选项切换"_s;
        QTest::newRow("select, stopped") << u"select"_s << true << RunState::stopped << u"手动选择 · 点击选项测速"_s;
        QTest::newRow("select, starting") << u"select"_s << true << RunState::starting << u"手动选择 · 点击选项测速"_s;
        QTest::newRow("select, failed") << u"select"_s << true << RunState::failed << u"手动选择 · 点击选项测速"_s;
        QTest::newRow("url-test") << u"url-test"_s << true << RunState::running << u"自动测试 · 当前：HK 01"_s;
        QTest::newRow("smart") << u"smart"_s << false << RunState::stopped
                               << u"智能策略 · 按站点自动选择 · 参考出口：HK 01"_s;
    }
    void descriptions()
    {
        QFETCH(QString, type);
        QFETCH(bool, interactive);
        QFETCH(RunState, state);
        QFETCH(QString, expected);
        // group(type) has no options and "HK 01" selected, so only the type, interactivity and
        // state vary across rows.
        QCOMPARE(GroupCardRules::description(group(type), interactive, state), expected);
    }

    void currentLineOnlyForCollapsedSelect()
    {
        // The selection "@sub/HK%2001" is shown as its decoded label "HK 01", and the count covers
        // all four options.
        const PolicyGroup g = group(u"select"_s, withLatencies({1, 2, 3, 4}), u"@sub/HK%2001"_s);
        QCOMPARE(GroupCardRules::currentLine(g, false), u"当前：HK 01 · 4 个选项"_s);
        // Passing true (expanded) gives no current line, and a url-test group gives none even
        // collapsed, so only a collapsed select has one.
        QCOMPARE(GroupCardRules::currentLine(g, true), std::nullopt);
        QCOMPARE(GroupCardRules::currentLine(group(u"url-test"_s, withLatencies({1})), false), std::nullopt);
    }

    void usageTone()
    {
        // The default-exit usage text takes the accent tone while a rule-reference count takes
        // ink3.
        QCOMPARE(GroupCardRules::usageTone(u"用作默认出口"_s), ColorToken::accent);
        QCOMPARE(GroupCardRules::usageTone(u"被 2 条规则引用"_s), ColorToken::ink3);
    }

    void results_data()
    {
        // A negative latency counts as failed, zero or more as usable, and an empty latency is
        // left out of both counts; for {120, -1, 480} that is 2 usable, 1 failed.
        QTest::addColumn<Latencies>("latencies");
        QTest::addColumn<QString>("text"); // empty: no result shown
        // Tone per these rows: warn when some fail and some pass, fail when none pass and at least
        // one failed, ink2 otherwise.
        QTest::addColumn<ColorToken>("tone");
        QTest::newRow("none tested") << Latencies{std::nullopt, std::nullopt} << QString() << ColorToken::ink2;
        // With no options, or none tested, the result is empty rather than "0 个可用", so the header
        // shows no result line.
        QTest::newRow("no options") << Latencies{} << QString() << ColorToken::ink2;
        QTest::newRow("one of three failed") << Latencies{120, -1, 480} << u"2 个可用 · 1 个失败"_s << ColorToken::warn;
        QTest::newRow("all failed") << Latencies{-1, -1, -1} << u"0 个可用 · 3 个失败"_s << ColorToken::fail;
        QTest::newRow("none failed") << Latencies{120, 300, 900} << u"3 个可用"_s << ColorToken::ink2;
        QTest::newRow("zero is a pass") << Latencies{0, std::nullopt} << u"1 个可用"_s << ColorToken::ink2;
        QTest::newRow("untested left out") << Latencies{-1, std::nullopt} << u"0 个可用 · 1 个失败"_s << ColorToken::fail;
    }
    void results()
    {
        QFETCH(Latencies, latencies);
        QFETCH(QString, text);
        QFETCH(ColorToken, tone);
        const auto result = GroupCardRules::result(withLatencies(latencies));
        // An empty expected text stands for an empty optional, since Result itself always carries
        // a text.
        if (text.isEmpty()) {
            QCOMPARE(result, std::nullopt);
            return;
        }
        QCOMPARE(result, (GroupCardRules::Result{text, tone}));
    }

    void menuItems()
    {
        using GroupCardRules::Action;
        // Default page actions yield no menu items at all.
        QVERIFY(GroupCardRules::menuItems({}).isEmpty());
        GroupCardRules::PageActions references;
        references.references = true;
        const auto onlyReferences = GroupCardRules::menuItems(references);
        // With only references on, the single item still carries its divider flag.
        QCOMPARE(onlyReferences.size(), 1);
        QCOMPARE(onlyReferences[0], (GroupCardRules::MenuItem{Action::references, u"查看引用与执行链"_s, true}));
        QStringList titles;
        // The divider flag is appended as "|" so that order and dividers are checked in one list;
        // with these flags four items come out in this order and none has a divider.
        for (const auto &item : GroupCardRules::menuItems({true, true, true, true, false}))
            titles << item.title + (item.dividerBefore ? u"|"_s : QString());
        QCOMPARE(titles, (QStringList{u"编辑策略组"_s, u"复制为我的组…"_s, u"设为默认出口"_s, u"关联专用规则…"_s}));
    }

    void testButton_data()
    {
        // Per these rows the title switches to the testing text whenever the group is under test,
        // even in a preview; the button is enabled only when interactive, able to test and with
        // neither a node nor the group under test; the spinner shows only for an interactive card
        // whose group is under test.
        QTest::addColumn<bool>("interactive");
        QTest::addColumn<bool>("canTest");
        QTest::addColumn<bool>("nodeTesting");
        QTest::addColumn<bool>("groupTesting");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("spinner");
        QTest::newRow("idle") << true << true << false << false << u"测试"_s << true << false;
        QTest::newRow("preview") << false << true << false << false << u"测试"_s << false << false;
        QTest::newRow("cannot test") << true << false << false << false << u"测试"_s << false << false;
        QTest::newRow("a node under test") << true << true << true << false << u"测试"_s << false << false;
        QTest::newRow("group under test") << true << true << false << true << u"测试中…"_s << false << true;
        QTest::newRow("preview, group under test") << false << true << false << true << u"测试中…"_s << false << false;
    }
    void testButton()
    {
        QFETCH(bool, interactive);
        QFETCH(bool, canTest);
        QFETCH(bool, nodeTesting);
        QFETCH(bool, groupTesting);
        QFETCH(QString, title);
        QFETCH(bool, enabled);
        QFETCH(bool, spinner);
        QCOMPARE(GroupCardRules::testButton(interactive, canTest, nodeTesting, groupTesting),
                 (GroupCardRules::TestButton{title, enabled, spinner}));
    }

    void filter_data()
    {
        // The filter matches the group name ("prox" matches "Proxy" and shows every option),
        // case-insensitively, and against each option's decoded label, where "@机场/JP%20Tokyo"
        // reads as "机场 / JP Tokyo"; an empty filter keeps all options in their order.
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << QString() << QStringList{u"HK 01"_s, u"@机场/JP%20Tokyo"_s, u"US West"_s};
        QTest::newRow("matches the group") << u"prox"_s << QStringList{u"HK 01"_s, u"@机场/JP%20Tokyo"_s, u"US West"_s};
        QTest::newRow("case-insensitive") << u"hk"_s << QStringList{u"HK 01"_s};
        QTest::newRow("the decoded label") << u"机场 / jp t"_s << QStringList{u"@机场/JP%20Tokyo"_s};
        QTest::newRow("nothing") << u"zz"_s << QStringList{};
    }
    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        const PolicyGroup g = group(u"select"_s, {option(u"HK 01"_s), option(u"@机场/JP%20Tokyo"_s), option(u"US West"_s)});
        QStringList names;
        for (const GroupOption &o : GroupCardRules::shownOptions(g, filter))
            names << o.name;
        QCOMPARE(names, shown);
    }

    void chips_data()
    {
        QTest::addColumn<QString>("type");
        // The option under test is built with this name and error; the group is always "Proxy"
        // with "HK 01" selected, which decides the selected case.
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<GroupCardRules::ChipInputs>("in");
        QTest::addColumn<bool>("button");
        // click is Chip::Click stored as int, since the enum is not registered as a QTest column
        // type.
        QTest::addColumn<int>("click");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<std::optional<QString>>("help");
        using C = Chip::Click;
        using Opt = std::optional<QString>;
        // A default ChipInputs stands in for the stopped case; running only changes the state, and
        // preview is running with interactivity off.
        GroupCardRules::ChipInputs running;
        running.state = RunState::running;
        GroupCardRules::ChipInputs stopped;
        GroupCardRules::ChipInputs preview = running;
        preview.interactive = false;
        // Takes the inputs by value, applies one change and returns the copy, so a row can vary
        // one flag without altering running or stopped for later rows.
        auto with = [](GroupCardRules::ChipInputs in, auto change) { change(in); return in; };

        // A preview chip is no button, does nothing on click, stays enabled and has no help.
        QTest::newRow("preview") << u"select"_s << u"JP"_s << Opt() << preview << false << int(C::none) << true << Opt();
        QTest::newRow("running select, other") << u"select"_s << u"JP"_s << Opt() << running << true << int(C::select)
                                               << true << Opt(u"切换到 JP"_s);
        // The selected chip is still a button but its click does nothing, and its help says it is
        // the current choice.
        QTest::newRow("running select, selected") << u"select"_s << u"HK 01"_s << Opt() << running << true
                                                  << int(C::none) << true << Opt(u"当前选择"_s);
        // Reloading or restarting keeps the click and help of a running select chip but disables
        // it.
        QTest::newRow("running select, reloading")
            << u"select"_s << u"JP"_s << Opt() << with(running, [](auto &i) { i.reloading = true; }) << true
            << int(C::select) << false << Opt(u"切换到 JP"_s);
        QTest::newRow("running select, restarting")
            << u"select"_s << u"JP"_s << Opt() << with(running, [](auto &i) { i.restarting = true; }) << true
            << int(C::select) << false << Opt(u"切换到 JP"_s);
        // The help uses the decoded label: "@sub/JP%201" reads as "sub / JP 1".
        QTest::newRow("running select, subscription label")
            << u"select"_s << u"@sub/JP%201"_s << Opt() << running << true << int(C::select) << true
            << Opt(u"切换到 sub / JP 1"_s);
        // An option error replaces every other help text, even on the selected chip.
        QTest::newRow("error wins") << u"select"_s << u"HK 01"_s << Opt(u"timeout"_s) << running << true
                                    << int(C::none) << true << Opt(u"timeout"_s);
        // A running url-test chip is no button; its help names the group's automatic pick.
        QTest::newRow("running url-test") << u"url-test"_s << u"JP"_s << Opt() << running << false << int(C::none)
                                          << true << Opt(u"自动选择 · 当前：HK 01"_s);
        // Stopped, any chip including the selected one is a button whose click tests the node.
        QTest::newRow("stopped select tests") << u"select"_s << u"JP"_s << Opt() << stopped << true << int(C::test)
                                              << true << Opt(u"点击测试节点；启动代理后可切换选择"_s);
        QTest::newRow("stopped, selected also tests") << u"select"_s << u"HK 01"_s << Opt() << stopped << true
                                                      << int(C::test) << true
                                                      << Opt(u"点击测试节点；启动代理后可切换选择"_s);
        // Stopped, a chip is disabled when nodes cannot be tested or this node is already under
        // test, while keeping its test click.
        QTest::newRow("stopped, cannot test")
            << u"url-test"_s << u"JP"_s << Opt() << with(stopped, [](auto &i) { i.canTestNodes = false; }) << true
            << int(C::test) << false << Opt(u"点击测试节点；启动代理后可切换选择"_s);
        QTest::newRow("stopped, node under test")
            << u"url-test"_s << u"JP"_s << Opt(u"refused"_s) << with(stopped, [](auto &i) { i.isTestingNode = true; })
            << true << int(C::test) << false << Opt(u"refused"_s);
        // Starting behaves as stopped: chips test and do not select.
        QTest::newRow("starting tests") << u"select"_s << u"JP"_s << Opt()
                                        << with(stopped, [](auto &i) { i.state = RunState::starting; }) << true
                                        << int(C::test) << true << Opt(u"点击测试节点；启动代理后可切换选择"_s);
    }
    void chips()
    {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, error);
        QFETCH(GroupCardRules::ChipInputs, in);
        QFETCH(bool, button);
        QFETCH(int, click);
        QFETCH(bool, enabled);
        QFETCH(std::optional<QString>, help);
        // The option has no latency, so only the type, name, error and inputs decide the chip;
        // selected must follow whether the name is the group's selection.
        const Chip c = GroupCardRules::chip(group(type), option(name, std::nullopt, error), in);
        QCOMPARE(c.button, button);
        QCOMPARE(int(c.click), click);
        QCOMPARE(c.enabled, enabled);
        QCOMPARE(c.composedHelp(), help);
        QCOMPARE(c.selected, name == u"HK 01");
    }

    void chipContextMenuAndBadge()
    {
        // Default inputs give an enabled context-menu entry and no testing badge.
        GroupCardRules::ChipInputs in;
        const PolicyGroup g = group(u"select"_s);
        Chip c = GroupCardRules::chip(g, option(u"JP"_s), in);
        QCOMPARE(c.menuTitle, u"测试节点"_s);
        QVERIFY(c.menuEnabled);
        QVERIFY(!c.badgeTesting);
        // A node test under way turns the menu title to the testing text, disables it and shows
        // the badge.
        in.nodeTesting = true;
        c = GroupCardRules::chip(g, option(u"JP"_s), in);
        QCOMPARE(c.menuTitle, u"测试中…"_s);
        QVERIFY(!c.menuEnabled);
        QVERIFY(c.badgeTesting);
        in = {};
        // A group test alone is enough for the badge on each chip.
        in.groupTesting = true;
        QVERIFY(GroupCardRules::chip(g, option(u"JP"_s), in).badgeTesting);
        // A non-interactive card shows no testing badge and no usable menu entry even while the
        // group is tested.
        in.interactive = false;
        c = GroupCardRules::chip(g, option(u"JP"_s), in);
        QVERIFY(!c.badgeTesting);
        QVERIFY(!c.menuEnabled);
        in = {};
        // Without the ability to test nodes the menu entry is disabled.
        in.canTestNodes = false;
        QVERIFY(!GroupCardRules::chip(g, option(u"JP"_s), in).menuEnabled);
    }

    void adaptiveColumns_data()
    {
        // With a minimum column of 200 and a gap of 8, n columns need n*200 + (n-1)*8: two need
        // 408 and three 616, so 407 gives 1, 408 gives 2 and 640 gives 3; a width under one column
        // still gives 1.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow") << 120 << 1;
        QTest::newRow("one") << 407 << 1;
        QTest::newRow("two exactly") << 408 << 2;
        QTest::newRow("three") << 640 << 3;
    }
    void adaptiveColumns()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(AdaptiveGrid::columns(width, 200, 8), columns);
    }

    // The card on a given state: chips only while expanded, in the core's order, asking through
    // its signals; the header and the chips follow the state handed in.
    void cardShowsItsStateAndAsks()
    {
        // Latencies 80, -1 and 620 make the result "2 个可用 · 1 个失败", which the collapsed header
        // must show.
        const PolicyGroup g = group(u"select"_s, {option(u"HK 01"_s, 80), option(u"JP"_s, -1), option(u"US"_s, 620)});
        GroupSection card(g);
        card.setState(stateOf(RunState::running));
        QSignalSpy selects(&card, &GroupSection::selectRequested);
        QSignalSpy nodeTests(&card, &GroupSection::nodeTestRequested);
        QSignalSpy groupTests(&card, &GroupSection::groupTestRequested);
        card.resize(720, 300);
        card.show();
        // A collapsed card builds no chips, and with no page actions it has no actions menu.
        QVERIFY(card.chips().isEmpty());
        QVERIFY(card.headerTexts().contains(u"当前：HK 01 · 3 个选项"_s));
        QVERIFY(card.headerTexts().contains(u"2 个可用 · 1 个失败"_s));
        QVERIFY(!card.actionsMenu());

        QSignalSpy expanded(&card, &GroupSection::expandedChanged);
        // One click expands and emits expandedChanged exactly once.
        card.expandButton()->click();
        QCOMPARE(expanded.size(), 1);
        QVERIFY(card.expanded());
        QStringList names;
        for (const OptionChip *chip : card.chips())
            names << chip->option().name;
        // Chips come in the group's option order.
        QCOMPARE(names, (QStringList{u"HK 01"_s, u"JP"_s, u"US"_s}));
        // Expanded, the current line with its option count leaves the header.
        QVERIFY(!card.headerTexts().join(u'\n').contains(u"个选项"_s));

        // Selecting: the selected chip does nothing, another selects.
        card.chips()[0]->activate();
        // The selected chip's activation emits no selectRequested.
        QVERIFY(selects.isEmpty());
        QTest::mouseClick(card.chips()[1], Qt::LeftButton);
        QCOMPARE(selects.size(), 1);
        // selectRequested carries the group name first, then the option name.
        QCOMPARE(selects.takeFirst(), (QVariantList{u"Proxy"_s, u"JP"_s}));

        // Stopped: a click tests the node, and the description says so.
        card.setState(stateOf(RunState::stopped));
        // The state change alone rewrites the description to the stopped select wording.
        QVERIFY(card.headerTexts().contains(u"手动选择 · 点击选项测速"_s));
        QTest::mouseClick(card.chips()[1], Qt::LeftButton);
        QVERIFY(selects.isEmpty());
        QCOMPARE(nodeTests.size(), 1);
        // A stopped click asks for a node test carrying only the node name, and asks for no
        // selection.
        QCOMPARE(nodeTests.takeFirst(), QVariantList{u"JP"_s});

        // A group test shows on the header and the chips.
        QVERIFY(card.testButton()->isEnabled());
        // groupTestRequested carries only the group name.
        card.testButton()->click();
        QCOMPARE(groupTests.size(), 1);
        QCOMPARE(groupTests.takeFirst(), QVariantList{u"Proxy"_s});
        GroupCardState testing = stateOf(RunState::stopped);
        // Listing the group's name in testingGroups is what marks this card's group as under test.
        testing.testingGroups = {u"Proxy"_s};
        card.setState(testing);
        QVERIFY(card.spinnerShown());
        QVERIFY(!card.testButton()->isEnabled());
        QCOMPARE(card.testButton()->text(), u"测试中…"_s);
        // The last chip shows the testing badge while its group is tested.
        QVERIFY(card.chips()[2]->look().badgeTesting);
        card.setState(stateOf(RunState::stopped));
        // A state without the group in testingGroups takes the spinner away again.
        QVERIFY(!card.spinnerShown());

        // Stopped, a node the latency tests hold (under any of its names) cannot be tested again;
        // the card asks for the chips it built.
        GroupCardState held = stateOf(RunState::stopped);
        // The hook records every name it is asked about and reports only "US" as under test.
        QStringList asked;
        held.isTestingNode = [&asked](const QString &node) {
            asked << node;
            return node == u"US";
        };
        card.setState(held);
        QVERIFY(!card.chips()[2]->isEnabled());
        QVERIFY(card.chips()[1]->isEnabled());
        // Sorted because the order in which the card asks is not part of the contract; each built
        // chip is asked once here.
        asked.sort();
        QCOMPARE(asked, (QStringList{u"HK 01"_s, u"JP"_s, u"US"_s}));
        card.setState(stateOf(RunState::stopped));
        // A plain state drops the hook, and the US chip is enabled again.
        QVERIFY(card.chips()[2]->isEnabled());

        // Filter: nothing matches, an empty grid under the header; the group's name shows all.
        card.setFilter(u"zz"_s);
        // A filter that matches nothing leaves no chips while the header and its title stay.
        QVERIFY(card.chips().isEmpty());
        QVERIFY(card.headerTexts().contains(u"Proxy"_s));
        card.setFilter(u"PROXY"_s);
        // "PROXY" matches the group name case-insensitively, so all three options come back.
        QCOMPARE(card.chips().size(), 3);

        // Collapsing drops the chips.
        card.expandButton()->click();
        // A second click collapses and the chips are dropped.
        QVERIFY(card.chips().isEmpty());
    }

    // A long group in a scrolled page: the grid is as tall as all of its options, yet only the
    // rows in view (and one on either side) have chips; scrolling brings chips along, taking back
    // those that left, and a newer copy of the group reaches the chips in view.
    void gridBuildsOnlyTheRowsInView()
    {
        QList<GroupOption> options;
        // Each option gets a latency equal to its index, so N999 starts at 999 ms.
        for (int i = 0; i < 1000; ++i)
            options << option(u"N%1"_s.arg(i), i);
        PolicyGroup g = group(u"select"_s, options, u"N0"_s);
        QScrollArea area;
        area.resize(760, 600);
        area.setWidgetResizable(true);
        auto *card = new GroupSection(g);
        card->setState(stateOf(RunState::running));
        area.setWidget(card);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // Expanding posts layout work; sending posted events lets the grid take its width before
        // it is measured.
        card->setExpanded(true);
        QCoreApplication::sendPostedEvents();
        const ChipGrid *grid = card->optionGrid();
        QVERIFY(grid);
        // At this scroll-area width the grid fits three columns.
        const int columns = AdaptiveGrid::columns(grid->width(), ChipGrid::minimumColumn, ChipGrid::gap);
        QCOMPARE(columns, 3);
        // 1000 options in 3 columns make ceil(1000/3) = 334 rows, so the grid needs 334 chip
        // heights plus 333 gaps.
        const int rows = (1000 + columns - 1) / columns;
        QCOMPARE(grid->heightForWidth(grid->width()), rows * OptionChip::chipHeight + (rows - 1) * ChipGrid::gap);
        // The grid is at least that tall although only some chips exist, so the scroll range
        // covers every option.
        QVERIFY(grid->height() >= grid->heightForWidth(grid->width()));
        const auto names = [card] {
            QStringList list;
            for (const OptionChip *chip : card->chips())
                list << chip->option().name;
            return list;
        };
        const qsizetype inView = card->chips().size();
        // The built chips must span at least 3 and at most 20 rows' worth, far fewer than 1000.
        QVERIFY2(inView >= 3 * columns && inView <= 20 * columns, qPrintable(QString::number(inView)));
        QCOMPARE(names().first(), u"N0"_s);
        QVERIFY(card->chips().first()->look().selected);
        // Each chip lies where the grid's rows put it.
        const OptionChip *fourth = card->chips()[columns];
        QCOMPARE(fourth->y(), OptionChip::chipHeight + ChipGrid::gap);
        QCOMPARE(fourth->x(), 0);

        // At the bottom the last option must be built and the first gone, with no more than two
        // extra rows beyond the first count.
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QStringList shown = names();
        QCOMPARE(shown.last(), u"N999"_s);
        QVERIFY(!shown.contains(u"N0"_s));
        QVERIFY(card->chips().size() <= inView + 2 * columns);
        // Chips taken back show their new option: the selection does not travel with them.
        for (const OptionChip *chip : card->chips())
            QVERIFY(!chip->look().selected);

        // A latency result and a new selection in a newer copy reach the chips in view.
        g.options[999].latencyMs = 42;
        // The newer copy gives N999 a latency of 42 and moves the selection to N998.
        g.selected = u"N998"_s;
        card->setGroup(g);
        const OptionChip *last = card->chips().last();
        // The chip already showing N999 takes the new latency from setGroup, without scrolling.
        QCOMPARE(last->badge()->look().text, u"42 ms"_s);
        // The second-last built chip, N998, now shows as selected.
        QVERIFY(card->chips()[card->chips().size() - 2]->look().selected);

        // Back to the top, the first option's chip is there again, no longer selected.
        area.verticalScrollBar()->setValue(0);
        // Back at the top N0 is built again, and shows not selected since the selection is N998
        // now.
        QCOMPARE(names().first(), u"N0"_s);
        QVERIFY(!card->chips().first()->look().selected);

        // A QPointer turns null when its chip is deleted, which proves collapsing deletes chips
        // rather than hiding them.
        const QPointer<OptionChip> chip = card->chips().first();
        card->setExpanded(false);
        QVERIFY(card->chips().isEmpty());
        QVERIFY(!chip);
    }

    // Tab walks every option in order, those not built yet included, and leaves the grid for what
    // follows it; Shift+Tab walks back the same way.
    void tabReachesChipsNotBuiltYet()
    {
        QList<GroupOption> options;
        // 90 options in a 300-high area: only part of them can be built at once.
        for (int i = 0; i < 90; ++i)
            options << option(u"N%1"_s.arg(i), i);
        QScrollArea area;
        area.resize(760, 300);
        area.setWidgetResizable(true);
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *card = new GroupSection(group(u"select"_s, options, u"N0"_s), page);
        card->setState(stateOf(RunState::running));
        column->addWidget(card);
        auto *after = new QPushButton(u"after"_s, page);
        column->addWidget(after);
        area.setWidget(page);
        area.show();
        // The window is activated and awaited so that key clicks reach the focus widget.
        QApplication::setActiveWindow(&area);
        QVERIFY(QTest::qWaitForWindowActive(&area));
        card->setExpanded(true);
        QCoreApplication::sendPostedEvents();
        QVERIFY(card->chips().size() < 90);
        // Scrolled down and back, so that chips were made late and taken back in another order.
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum() / 2);
        area.verticalScrollBar()->setValue(0);
        // Focus starts on the first chip, N0.
        card->chips().first()->setFocus(Qt::TabFocusReason);
        const auto focusedName = [] {
            auto *chip = qobject_cast<OptionChip *>(QApplication::focusWidget());
            return chip ? chip->option().name : QString();
        };
        // Each Tab must land on the next option by index, so chips not yet built have to be made
        // as focus reaches them.
        for (int i = 1; i < 90; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusedName(), u"N%1"_s.arg(i));
        }
        // After N89 one more Tab leaves the grid for the button laid out after the card.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), after);
        // Shift+Tab from that button comes back to the last option.
        QTest::keyClick(after, Qt::Key_Backtab);
        QCOMPARE(focusedName(), u"N89"_s);
        // Scrolled to the bottom first, so the walk back to N0 needs chips near the top built
        // again.
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        for (int i = 88; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QCOMPARE(focusedName(), u"N%1"_s.arg(i));
        }
    }

    // In English the chips' help and the card's names are English words around the data as it
    // is: a node or group whose name is also a word of the interface, or a core's error message,
    // is never translated.
    void chipHelpIsTranslated_data()
    {
        // In English the help wording is translated, while names and errors stay as written even
        // when they equal an interface phrase.
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("help");
        using Opt = std::optional<QString>;
        QTest::newRow("selected") << u"select"_s << true << u"HK 01"_s << Opt() << u"Current choice"_s;
        QTest::newRow("another") << u"select"_s << true << u"JP"_s << Opt() << u"Switch to JP"_s;
        // "测试节点" is also the context-menu title, yet as a node name it stays untranslated.
        QTest::newRow("a name that is a word") << u"select"_s << true << u"测试节点"_s << Opt() << u"Switch to 测试节点"_s;
        QTest::newRow("automatic") << u"url-test"_s << true << u"JP"_s << Opt()
                                   << u"Chosen automatically · Current: HK 01"_s;
        QTest::newRow("stopped") << u"select"_s << false << u"JP"_s << Opt()
                                 << u"Click to test the node; start the proxy to choose it"_s;
        // The error text equals the selected-chip help phrase and still shows untranslated.
        QTest::newRow("core error") << u"select"_s << true << u"JP"_s << Opt(u"当前选择"_s) << u"当前选择"_s;
    }
    void chipHelpIsTranslated()
    {
        QFETCH(QString, type);
        QFETCH(bool, running);
        QFETCH(QString, name);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, help);
        // Installs an English localizer from the bundle's strings table; the scope guard
        // uninstalls it when the row ends so later rows and tests get the default language.
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        const auto restore = qScopeGuard([] { Localization::install(nullptr); });
        QList<GroupOption> options{option(u"HK 01"_s, 80)};
        // The option under test is added after HK 01 unless it is HK 01, so the last chip is
        // always the one checked.
        if (name != u"HK 01")
            options << option(name, 90, error);
        PolicyGroup g = group(type, options);
        g.group = u"测试"_s; // also a word of the interface
        GroupSection card(g);
        card.setState(stateOf(running ? RunState::running : RunState::stopped));
        card.show();
        card.expandButton()->click();
        // The card builds one chip per option.
        QCOMPARE(card.chips().size(), options.size());
        QCOMPARE(card.chips().last()->toolTip(), help);
        // The expand button's accessible name tracks the expanded state and keeps the group name
        // as written.
        QCOMPARE(card.expandButton()->accessibleName(), u"Collapse policy group 测试"_s);
        card.expandButton()->click();
        QCOMPARE(card.expandButton()->accessibleName(), u"Expand policy group 测试"_s);
    }

    // In English the names on a card stay as written, also where they read like interface words:
    // the title, the subscription badge, the pick in the description and the current line, the chips.
    void namesShowAsWritten()
    {
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
        const auto restore = qScopeGuard([] { Localization::install(nullptr); });
        // Both the group name and the options' names are interface phrases, to show none of them
        // gets translated.
        PolicyGroup automatic = group(u"url-test"_s, {option(u"自动选择"_s, 80), option(u"测试"_s, 90)}, u"自动选择"_s);
        automatic.group = u"自动选择"_s;
        GroupSection card(automatic);
        card.setState(stateOf(RunState::running));
        card.show();
        QStringList texts = card.headerTexts();
        // The first header text is the title and the second the description, whose current pick
        // stays as written.
        QCOMPARE(texts.value(0), u"自动选择"_s);
        QVERIFY2(texts.value(1).endsWith(u" · Current: 自动选择"_s), qPrintable(texts.value(1)));
        card.expandButton()->click();
        QStringList names;
        for (OptionChip *chip : card.chips())
            names << chip->findChild<TokenLabel *>(QString(), Qt::FindDirectChildrenOnly)->text();
        // Each chip's own name label, found among its direct children, keeps the option name
        // untranslated.
        QCOMPARE(names, (QStringList{u"自动选择"_s, u"测试"_s}));

        PolicyGroup imported = group(u"select"_s, {option(u"自动选择"_s), option(u"测试"_s)}, u"自动选择"_s);
        // For this subscription path the title shows "测试" and the badge "订阅", both untouched by
        // translation.
        imported.group = u"@订阅/group/测试"_s;
        GroupSection importedCard(imported);
        importedCard.setState(stateOf(RunState::running));
        importedCard.show();
        texts = importedCard.headerTexts();
        QCOMPARE(texts.value(0), u"测试"_s);
        QCOMPARE(texts.value(1), u"订阅"_s);
        // The collapsed select current line is translated around the selected name, with the
        // option count.
        QVERIFY2(texts.contains(u"Current: 自动选择 · 2 options"_s), qPrintable(texts.join(u" | "_s)));
    }

    void cardMenuRunsThePageActions()
    {
        // A relay group has no kind of its own, so its label is its type.
        GroupSection card(group(u"relay"_s));
        QStringList ran;
        GroupSection::PageActions page;
        page.onEdit = [&] { ran << u"edit"_s; };
        page.onReferences = [&] { ran << u"refs"_s; };
        // Only edit and references are set, so the menu holds these two with a divider between
        // them.
        card.setPageActions(page);
        QMenu *menu = card.actionsMenu();
        QVERIFY(menu);
        QStringList items;
        for (QAction *a : menu->actions())
            items << (a->isSeparator() ? u"—"_s : a->text());
        QCOMPARE(items, (QStringList{u"编辑策略组"_s, u"—"_s, u"查看引用与执行链"_s}));
        menu->actions().last()->trigger();
        menu->actions().first()->trigger();
        // Each triggered item runs its callback, in the order triggered.
        QCOMPARE(ran, (QStringList{u"refs"_s, u"edit"_s}));
        // A relay group's description is its label followed by its current pick.
        QVERIFY(card.headerTexts().contains(u"relay · 当前：HK 01"_s));
        card.setPageActions({});
        // Empty page actions take the menu away.
        QVERIFY(!card.actionsMenu());
    }

    void previewCardActsOnNothing()
    {
        // A running select card, set non-interactive before it is shown.
        GroupSection card(group(u"select"_s, {option(u"JP"_s)}));
        card.setState(stateOf(RunState::running));
        QSignalSpy selects(&card, &GroupSection::selectRequested);
        QSignalSpy nodeTests(&card, &GroupSection::nodeTestRequested);
        card.setInteractive(false);
        card.show();
        card.setExpanded(true);
        card.setUsage(u"默认出口"_s);
        // The description turns to the read-only preview wording although the core is running.
        QVERIFY(card.headerTexts().contains(u"手动选择 · 只读预览"_s));
        QVERIFY(!card.testButton()->isEnabled());
        QTest::mouseClick(card.chips()[0], Qt::LeftButton);
        QVERIFY(!card.chips()[0]->testAction()->isEnabled());
        QVERIFY(selects.isEmpty());
        // A click on a chip emits neither a select nor a node test, and its test action stays
        // disabled.
        QVERIFY(nodeTests.isEmpty());
    }
};

PALVEX_TEST_MAIN(TestGroupCard)
#include "tst_groupcard.moc"
