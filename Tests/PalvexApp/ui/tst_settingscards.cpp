// The settings cards: what each shows for the state of Core and the settings store, what its
// controls call, and the switches that snap back to the model when it does not follow.
#include "IdleUiParts.h"
#include "ScriptedTakeover.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/NamedTitle.h"
#include "ui/kit/Notices.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/context/UiContext.h"
#include "ui/shell/ApplicationVisibilityCard.h"
#include "ui/shell/MaintenanceCardViews.h"
#include "ui/window/ToolbarPills.h"
#include "ui/window/WindowTexts.h"
#include "ui/window/settings/AppearanceCards.h"
#include "ui/window/settings/GeneralCards.h"
#include "ui/window/settings/MenuBarSettingsCard.h"
#include "ui/window/settings/ProxyCards.h"
#include "ui/window/settings/SettingsCardRules.h"

#include "config/ProfileStore.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/TakeoverState.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"
#include "shell/Updater.h"

#include "Platform/FileReveal.h"
#include "Platform/LoginItem.h"
#include "Platform/TrayHostWatch.h"

#include "../shell/UpdateFakes.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QComboBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace SettingsCardRules;
using Kind = CoreState::Kind;
using Tone = std::optional<DS::ColorToken>;

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(CoreState::Kind)
Q_DECLARE_METATYPE(Tone)
Q_DECLARE_METATYPE(LoginItemService::Status)

namespace {

// Stands in for the real actions: the cards' switches end up in setSystemProxy and
// requestTakeover, which only record a string, so Core never changes and the switches must snap
// back on their own. takeover is built over this object and handed out through takeoverCommands().
struct RecordingActions : IdleCoreActions {
    QStringList calls;
    TakeoverCommandsOf<RecordingActions> takeover { *this };
    TakeoverCommands &takeoverCommands() override { return takeover; }
    // The bool prints as 0 or 1, so switching the proxy off records "setSystemProxy(0)".
    void setSystemProxy(bool on) { calls << u"setSystemProxy(%1)"_s.arg(on); }
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keep)
    {
        // Any control other than enhancedMode prints as "systemProxy"; keep prints as 0 or 1, e.g.
        // "requestTakeover(enhanced, enhancedMode, 0)".
        calls << u"requestTakeover(%1, %2, %3)"_s.arg(Takeover::toString(target))
                     .arg(control == TakeoverControl::enhancedMode ? u"enhancedMode"_s : u"systemProxy"_s)
                     .arg(keep);
    }
};

// Keeps every copied text in order, so a test can count the copies and read them.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};

// Keeps every path asked to be revealed instead of opening a file manager.
struct RecordingReveal : FileReveal {
    QStringList paths;
    void reveal(const QString &path) override { paths << path; }
};

// A login-item service whose answers the test sets.
struct FakeLoginItem : LoginItemService {
    Status current = Status::notRegistered;
    Status afterRegister = Status::enabled;
    std::optional<QString> registerError;
    int registers = 0;
    int unregisters = 0;
    Status status() const override { return current; }
    // The attempt is counted before the error check, so refused attempts count too; on an error
    // the status stays as it was, otherwise it becomes afterRegister, which may be
    // requiresApproval rather than enabled.
    std::optional<QString> registerItem() override
    {
        ++registers;
        if (registerError)
            return registerError;
        current = afterRegister;
        return std::nullopt;
    }
    // Unregistering always succeeds and drops the status back to notRegistered.
    std::optional<QString> unregisterItem() override
    {
        ++unregisters;
        current = Status::notRegistered;
        return std::nullopt;
    }
};

} // namespace

// Fixture fields are shared by every test function, so init() must reset whatever they record.
class TestSettingsCards : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    // Passed by reference into each UiContext; its calls list carries over between tests unless
    // init clears it.
    RecordingActions actions;
    RecordingClipboard clipboard;

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    // Runs before each test function and each data row, so every comparison of calls or texts sees
    // only that test's own records.
    void init()
    {
        actions.calls.clear();
        clipboard.texts.clear();
    }

    // Pending request × applied state × run state × another program's proxy.
    void systemProxyCard_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("displayedOn");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<Kind>("state");
        QTest::addColumn<std::optional<QString>>("other");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("statusOn");
        QTest::addColumn<Tone>("tone");

        const std::optional<QString> none;
        // Another program's proxy description is shown verbatim as the status, but only while our
        // proxy is neither shown nor pending on.
        const std::optional<QString> other = u"其他代理 (clash, 127.0.0.1:7890)"_s;
        const Tone warn = DS::ColorToken::warn;
        // Rows read pending, displayed on, applied, Core state, other proxy, then the expected
        // status, statusOn and tone.
        QTest::newRow("off") << false << false << false << Kind::stopped << none << Texts::proxyNotSet << false << Tone();
        QTest::newRow("off, other proxy") << false << false << false << Kind::running << other << *other << false << Tone();
        QTest::newRow("on, running") << false << true << true << Kind::running << none << Texts::proxyTaking << true << Tone();
        QTest::newRow("on, running, other ignored") << false << true << true << Kind::running << other << Texts::proxyTaking << true << Tone();
        // Applied on while Core is stopped, starting or failed gives the core-stopped text with
        // the warn tone and statusOn off, since nothing is listening.
        QTest::newRow("on, stopped") << false << true << true << Kind::stopped << none << Texts::proxyCoreStopped << false << warn;
        QTest::newRow("on, starting") << false << true << true << Kind::starting << none << Texts::proxyCoreStopped << false << warn;
        QTest::newRow("on, failed") << false << true << true << Kind::failed << other << Texts::proxyCoreStopped << false << warn;
        // A pending request shows its target instead of the applied state: the taking text even
        // with the proxy not yet applied, and with another proxy present.
        QTest::newRow("pending on, applied off") << true << true << false << Kind::running << other << Texts::proxyTaking << true << Tone();
        QTest::newRow("pending on, stopped") << true << true << false << Kind::stopped << none << Texts::proxyTaking << false << Tone();
        // Pending off wins over an applied proxy, so the status reads not set although the setting
        // is still applied.
        QTest::newRow("pending off, applied on, stopped") << true << false << true << Kind::stopped << none << Texts::proxyNotSet << false << Tone();
        QTest::newRow("pending off, other proxy") << true << false << true << Kind::running << other << Texts::proxyNotSet << false << Tone();
    }
    void systemProxyCard()
    {
        QFETCH(bool, pending);
        QFETCH(bool, displayedOn);
        QFETCH(bool, applied);
        QFETCH(Kind, state);
        QFETCH(std::optional<QString>, other);
        // displayedState is set equal to state so that each row's Kind drives both.
        TakeoverInput input;
        input.pending = pending;
        input.displayedSystemProxyOn = displayedOn;
        input.systemProxyOn = applied;
        input.state = state;
        input.displayedState = state;
        input.otherSystemProxy = other;
        // Toggling is allowed and a listener exists, so these rows test only the look, not the
        // enabling.
        input.canToggleTakeover = true;
        input.hasListener = true;
        const CardLook look = SettingsCardRules::systemProxyCard(input);
        QTEST(look.status, "status");
        QTEST(look.statusOn, "statusOn");
        QTEST(look.tone, "tone");
        // The switch always follows the displayed value, never the applied one: in "pending off,
        // applied on" it reads off.
        QCOMPARE(look.switchOn, displayedOn);
    }

    void takeoverCardsEnabling_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<bool>("worker");
        QTest::addColumn<bool>("canToggle");
        QTest::addColumn<bool>("listener");
        QTest::addColumn<bool>("proxyEnabled");
        QTest::addColumn<bool>("enhancedEnabled");
        // A running worker keeps the proxy card enabled even when toggling is not allowed; being
        // attached disables both cards even when toggling is allowed; a missing listener disables
        // only the system proxy card.
        QTest::newRow("free") << false << false << true << true << true << true;
        QTest::newRow("worker applies requests") << false << true << false << true << true << true;
        QTest::newRow("busy") << false << false << false << true << false << false;
        QTest::newRow("attached") << true << true << true << true << false << false;
        QTest::newRow("no listener") << false << false << true << false << false << true;
    }
    void takeoverCardsEnabling()
    {
        QFETCH(bool, attached);
        QFETCH(bool, worker);
        QFETCH(bool, canToggle);
        QFETCH(bool, listener);
        TakeoverInput input;
        input.attached = attached;
        input.workerRunning = worker;
        input.canToggleTakeover = canToggle;
        input.hasListener = listener;
        QTEST(SettingsCardRules::systemProxyCard(input).enabled, "proxyEnabled");
        QTEST(SettingsCardRules::enhancedModeCard(input).enabled, "enhancedEnabled");
    }

    void enhancedModeCardLook()
    {
        TakeoverInput input;
        // A default input shows enhanced mode as not enabled, with statusOn, the switch and the
        // card all off and no tone.
        QCOMPARE(SettingsCardRules::enhancedModeCard(input),
            (CardLook { Texts::notEnabled, false, std::nullopt, false, false }));
        input.displayedEnhancedModeOn = true;
        input.canToggleTakeover = true;
        // Showing enhanced mode on while toggling is allowed turns the text, statusOn, the switch
        // and enabling on together.
        QCOMPARE(SettingsCardRules::enhancedModeCard(input),
            (CardLook { Texts::enhancedOn, true, std::nullopt, true, true }));
    }

    // The cards over a Core: they follow it, and their switches ask and then show what Core shows.
    void takeoverSwitchesAskCore()
    {
        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        // The injector changes what Core reports without running anything, standing in for Core's
        // own state changes.
        CoreStateInjector inject(core);
        UiContext context { core, actions, clipboard };
        SystemProxyCard proxy(context);
        EnhancedModeCard enhanced(context);
        // The showcase Core starts with the system proxy applied, so the card starts on and
        // enabled.
        QVERIFY(core.takeover().systemProxyOn());
        QVERIFY(proxy.isEnabled());
        QVERIFY(proxy.toggle()->isChecked());

        // The click reaches RecordingActions, which only records; Core still reports the proxy on.
        proxy.toggle()->click();
        QCOMPARE(actions.calls, QStringList { u"setSystemProxy(0)"_s });
        QVERIFY(proxy.toggle()->isChecked()); // Core did not follow: the switch snaps back

        QVERIFY(!enhanced.toggle()->isChecked());
        // Turning enhanced mode on asks for the enhanced target through the enhancedMode control
        // with keep 0; with Core unchanged the switch stays off.
        enhanced.toggle()->click();
        QCOMPARE(actions.calls.constLast(), u"requestTakeover(enhanced, enhancedMode, 0)"_s);
        QVERIFY(!enhanced.toggle()->isChecked());

        // Enhanced mode on: switching it off returns to the stored mode.
        ConfigSummary summary = core.config().summary();
        summary.enhancedMode = true;
        inject.setSummary(summary);
        inject.setPrivileged(true);
        // The mode stored before enhanced mode is the target used to switch it off: with "system"
        // stored, the request below reads requestTakeover(system, ...).
        SettingsKeys::beforeEnhanced.write(core.defaults(), u"system"_s);
        // QTRY_VERIFY waits for the card to pick up the injected summary and privilege.
        QTRY_VERIFY(enhanced.toggle()->isChecked());
        enhanced.toggle()->click();
        QCOMPARE(actions.calls.constLast(), u"requestTakeover(system, enhancedMode, 0)"_s);

        // A waiting request shows its target at once; the cards wait for it.
        inject.setPendingTakeover(PendingTakeover { QUuid::createUuid(), TakeoverControl::systemProxy, TakeoverMode::off, true });
        QTRY_VERIFY(!proxy.toggle()->isChecked());
        QVERIFY(!proxy.isEnabled());
        QVERIFY(!enhanced.isEnabled());
        inject.setPendingTakeover(std::nullopt);
        QTRY_VERIFY(proxy.isEnabled() && enhanced.isEnabled());

        // Without any listener the system proxy cannot be pointed anywhere.
        summary.httpListen.reset();
        summary.socksListen.reset();
        inject.setSummary(summary);
        QTRY_VERIFY(!proxy.isEnabled());
        QVERIFY(enhanced.isEnabled());
    }

    // Xfce and the like: the card says the desktop has no system proxy setting, never that it is
    // taken over, and copies the terminal proxy command; the pill warns instead of shining.
    void noDesktopProxySetting()
    {
        // This showcase Core reports a desktop without a system proxy setting while takeover still
        // reports the proxy on.
        Showcase::ShowcaseCore own(true);
        Core &core = *own.core;
        QVERIFY(!core.desktopHasSystemProxy());
        QVERIFY(core.takeover().systemProxyOn());
        UiContext context { core, actions, clipboard };
        SystemProxyCard card(context);
        // The tooltip names the missing desktop setting and never the taking-over text, even
        // though the switch is on.
        QCOMPARE(card.badge()->toolTip(), u"此桌面无系统代理设置"_s);
        QVERIFY(card.badge()->toolTip() != u"系统代理正在接管"_s);
        QVERIFY(card.toggle()->isChecked());
        QVERIFY(card.isEnabled());
        QVERIFY(card.terminalCommandButton());
        QCOMPARE(card.terminalCommandButton()->text(), u"复制终端代理命令"_s);
        card.terminalCommandButton()->click();
        QCOMPARE(clipboard.texts.size(), 1);
        QVERIFY2(clipboard.texts.constFirst().startsWith(u"export https_proxy=http://"_s), qPrintable(clipboard.texts.constFirst()));

        SystemProxyPill pill(context);
        // The toolbar pill shows a warning with the no-desktop help instead of the usual look.
        QVERIFY(pill.look().warning);
        QCOMPARE(pill.look().help, WindowTexts::systemProxyNoDesktopHelp);

        // A desktop with a store keeps the usual look and no extra button.
        Showcase::ShowcaseCore usual;
        UiContext usualContext { *usual.core, actions, clipboard };
        SystemProxyCard usualCard(usualContext);
        QVERIFY(!usualCard.terminalCommandButton());
        QVERIFY(usualCard.badge()->toolTip() != u"此桌面无系统代理设置"_s);
    }

    void listenerCard_data()
    {
        QTest::addColumn<std::optional<QString>>("http");
        QTest::addColumn<std::optional<QString>>("socks");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("copies");
        const std::optional<QString> none;
        const auto some = [](const QString &text) { return std::optional<QString>(text); };
        // Status lists "HTTP :port" and "SOCKS5 :port" joined by " · "; a copy button exists only
        // for a listener whose port parses as 1 to 65535.
        QTest::newRow("starter profile") << some(u"127.0.0.1:6252"_s) << some(u"127.0.0.1:6253"_s)
                                         << u"HTTP :6252 · SOCKS5 :6253"_s
                                         << QStringList { u"http://127.0.0.1:6252"_s, u"socks5://127.0.0.1:6253"_s };
        QTest::newRow("wildcard v4") << some(u"0.0.0.0:7890"_s) << none << u"HTTP :7890"_s
                                     << QStringList { u"http://127.0.0.1:7890"_s };
        QTest::newRow("wildcard v6") << none << some(u":::7890"_s) << u"SOCKS5 :7890"_s
                                     << QStringList { u"socks5://[::1]:7890"_s };
        QTest::newRow("bracketed v6") << none << some(u"[::1]:6253"_s) << u"SOCKS5 :6253"_s
                                      << QStringList { u"socks5://[::1]:6253"_s };
        // An unparsable value is shown whole after the colon, e.g. "HTTP :h:0", and gets no copy
        // button; in the port too big row only the valid SOCKS listener is copied.
        QTest::newRow("port 0") << some(u"h:0"_s) << none << u"HTTP :h:0"_s << QStringList {};
        QTest::newRow("port too big") << some(u"h:65536"_s) << some(u"127.0.0.1:6253"_s)
                                      << u"HTTP :h:65536 · SOCKS5 :6253"_s << QStringList { u"socks5://127.0.0.1:6253"_s };
        QTest::newRow("not a port") << some(u"localhost:http"_s) << none << u"HTTP :localhost:http"_s << QStringList {};
        // A bare port is a loopback listener to the one parser of listener values.
        QTest::newRow("bare port") << some(u"7890"_s) << none << u"HTTP :7890"_s << QStringList { u"http://127.0.0.1:7890"_s };
        // Without either listener the status is the disabled text and statusOn is off.
        QTest::newRow("none") << none << none << Texts::disabled << QStringList {};
    }
    void listenerCard()
    {
        QFETCH(std::optional<QString>, http);
        QFETCH(std::optional<QString>, socks);
        QFETCH(QStringList, copies);
        // The copy addresses are gathered in button order, HTTP first, to compare against the row.
        const ListenerLook look = SettingsCardRules::listenerCard(http, socks, true);
        QTEST(look.status, "status");
        QStringList addresses;
        for (const CopyButton &copy : look.copies)
            addresses << copy.address;
        QCOMPARE(addresses, copies);
        // statusOn follows whether any listener value exists, even an unparsable one like "h:0".
        QCOMPARE(look.statusOn, http.has_value() || socks.has_value());
        // With the last argument false, statusOn is off for every row.
        QVERIFY(!SettingsCardRules::listenerCard(http, socks, false).statusOn);
    }

    void listenerCardCopiesAndFollows()
    {
        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        CoreStateInjector inject(core);
        UiContext context { core, actions, clipboard };
        ConfigSummary summary = core.config().summary();
        summary.httpListen = u"127.0.0.1:6252"_s;
        summary.socksListen = u":::7890"_s;
        inject.setSummary(summary);
        ProxyListenerCard card(context);
        // One capsule button per copyable listener, HTTP before SOCKS5, each copying its loopback
        // URL.
        QList<CapsuleButton *> buttons = card.copyButtons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), u"HTTP"_s);
        QCOMPARE(buttons.at(0)->toolTip(), u"复制 HTTP 代理地址"_s);
        QCOMPARE(buttons.at(1)->text(), u"SOCKS5"_s);
        buttons.at(0)->click();
        buttons.at(1)->click();
        QCOMPARE(clipboard.texts, (QStringList { u"http://127.0.0.1:6252"_s, u"socks5://[::1]:7890"_s }));

        summary.httpListen.reset();
        // Removing HTTP and making SOCKS unparsable leaves nothing to copy; QTRY_VERIFY waits for
        // the card to rebuild its buttons.
        summary.socksListen = u"h:0"_s;
        inject.setSummary(summary);
        QTRY_VERIFY(card.copyButtons().isEmpty());
    }

    void controlAPICard_data()
    {
        QTest::addColumn<std::optional<qint64>>("port");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("statusOn");
        QTest::newRow("running") << std::optional<qint64>(6170) << true << u"127.0.0.1:6170"_s << true;
        QTest::newRow("stopped") << std::optional<qint64>(6170) << false << u"127.0.0.1:6170"_s << false;
        QTest::newRow("missing") << std::optional<qint64>() << true << u"未配置（应用需要它）"_s << false;
    }
    void controlAPICard()
    {
        QFETCH(std::optional<qint64>, port);
        QFETCH(bool, running);
        const CardLook look = SettingsCardRules::controlAPICard(port, running);
        QTEST(look.status, "status");
        QTEST(look.statusOn, "statusOn");
    }

    void currentProfileRow()
    {
        // profileName prefers the given name over the path; otherwise it takes the complete base
        // name, keeping inner dots: "/p/Work.v2.conf" gives "Work.v2".
        QCOMPARE(profileName(u"Work"_s, u"/p/Other.conf"_s), u"Work"_s);
        QCOMPARE(profileName(std::nullopt, u"/p/Work.v2.conf"_s), u"Work.v2"_s);

        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        UiContext context { core, actions, clipboard };
        auto reveal = std::make_shared<RecordingReveal>();
        CurrentProfileRow row(context, reveal);
        // The row reads the profile store's active name when Core has a store, otherwise the
        // config file's complete base name, so either way the expected text must not be empty.
        const QString expected = core.profileStore() ? core.profileStore()->activeName()
                                                     : QFileInfo(core.config().configPath()).completeBaseName();
        QVERIFY(!expected.isEmpty());
        QCOMPARE(row.detailText(), expected);
        QCOMPARE(row.revealButton()->toolTip(), core.config().configPath());
        row.revealButton()->click();
        // The reveal button reveals the config path, which is also its tooltip.
        QCOMPARE(reveal->paths, QStringList { core.config().configPath() });
    }

    void automaticStartBothWays()
    {
        Showcase::ShowcaseCore own;
        Core &core = *own.core;
        core.setAutoStart(false);
        // The card writes through Core, which also stores the autoStart key, and follows later
        // changes made directly on Core.
        AutomaticStartCard card(core);
        QVERIFY(!card.toggle()->isChecked());
        card.toggle()->click();
        QVERIFY(core.autoStart());
        QVERIFY(SettingsKeys::autoStart.read(core.defaults()));
        core.setAutoStart(false);
        QVERIFY(!card.toggle()->isChecked());
        core.setAutoStart(true);
        QVERIFY(card.toggle()->isChecked());
    }

    void loginItemCard_data()
    {
        QTest::addColumn<LoginItemService::Status>("afterRegister");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QString>("status");
        QTest::addColumn<Tone>("tone");
        QTest::addColumn<QString>("detail");
        QTest::newRow("registered") << LoginItemService::Status::enabled << std::optional<QString>() << true
                                    << Texts::enabled << Tone() << Texts::loginDetail;
        QTest::newRow("refused") << LoginItemService::Status::enabled << std::optional<QString>(u"Permission denied"_s)
                                 << false << u"Permission denied"_s << Tone(DS::ColorToken::fail) << Texts::loginDetail;
        QTest::newRow("waits for approval") << LoginItemService::Status::requiresApproval << std::optional<QString>()
                                            << false << Texts::disabled << Tone() << Texts::loginApproval;
    }
    void loginItemCard()
    {
        QFETCH(LoginItemService::Status, afterRegister);
        QFETCH(std::optional<QString>, error);
        QFETCH(bool, on);
        QFETCH(QString, status);
        QFETCH(Tone, tone);
        QFETCH(QString, detail);
        // A fresh fake per row starts notRegistered, so the card starts off and the first click
        // registers.
        FakeLoginItem service;
        service.afterRegister = afterRegister;
        service.registerError = error;
        LoginItemCard card(service);
        QVERIFY(!card.enabled());
        card.toggle()->click();
        QCOMPARE(service.registers, 1);
        // The card reads the service after registering: refused stays notRegistered with the error
        // kept, and requiresApproval reads as not enabled.
        QCOMPARE(card.enabled(), on);
        QCOMPARE(card.toggle()->isChecked(), on); // as the service reads
        QCOMPARE(card.error(), error);
        // An error becomes the status text with the fail tone; without one the status is the
        // enabled or disabled text with no tone.
        QCOMPARE(SettingsCardRules::loginItemCard(card.enabled(), card.error()).status, status);
        QCOMPARE(SettingsCardRules::loginItemCard(card.enabled(), card.error()).tone, tone);
        QCOMPARE(card.detailText(), detail);
        // The detail depends only on the service status: requiresApproval gives the approval text,
        // notRegistered and enabled give the usual detail.
        QCOMPARE(SettingsCardRules::loginItemDetail(service.current), detail);

        // A later success clears the error; switching off unregisters.
        service.registerError.reset();
        service.afterRegister = LoginItemService::Status::enabled;
        // In the registered row the card is already on, so it must not be clicked again; the other
        // rows register now with the error cleared.
        if (!card.enabled())
            card.toggle()->click();
        QVERIFY(card.enabled());
        QCOMPARE(card.error(), std::nullopt);
        // Switching off unregisters once, and the switch follows the service back to off.
        card.toggle()->click();
        QCOMPARE(service.unregisters, 1);
        QVERIFY(!card.toggle()->isChecked());
    }

    void loginItemCardOverTheRealFile()
    {
        TestSupport::TempHome own;
        // The real service writes a file into the given autostart directory: registering creates
        // it and unregistering removes it.
        AutostartLoginItem service(own.configHome() + u"/autostart"_s, u"/usr/bin/palvex"_s);
        LoginItemCard card(service);
        QVERIFY(!card.toggle()->isChecked());
        card.toggle()->click();
        QVERIFY(QFileInfo::exists(service.filePath()));
        QVERIFY(card.toggle()->isChecked());
        LoginItemCard again(service); // a new page reads the file
        QVERIFY(again.enabled());
        again.toggle()->click();
        QVERIFY(!QFileInfo::exists(service.filePath()));
    }

    void appearanceWritesTheSetting()
    {
        std::unique_ptr<Defaults> defaults = Defaults::inMemory();
        AppearanceCard card(*defaults);
        // An empty store gives the system appearance.
        QCOMPARE(card.picker()->selection().toInt(), int(Appearance::system));
        card.picker()->show();
        // The third segment, index 2, is dark, as the stored value below shows.
        QTest::mouseClick(card.picker(), Qt::LeftButton, {}, card.picker()->segmentRect(2).center());
        QCOMPARE(defaults->string(u"appearance"_s), u"dark"_s);
        // A write by someone else to the store moves the picker.
        defaults->setString(u"appearance"_s, u"light"_s);
        QCOMPARE(card.picker()->selection().toInt(), int(Appearance::light));
        defaults->setString(u"appearance"_s, u"sepia"_s); // unknown: the default
        QCOMPARE(card.picker()->selection().toInt(), int(Appearance::system));
    }

    void languageConfirmation_data()
    {
        QTest::addColumn<QString>("finish");
        QTest::addColumn<bool>("applied");
        // Only the reopen button applies the language; cancel, Escape and closing the box all drop
        // the choice.
        QTest::newRow("cancel") << u"cancel"_s << false;
        QTest::newRow("escape") << u"escape"_s << false;
        QTest::newRow("close") << u"close"_s << false;
        QTest::newRow("reopen") << u"reopen"_s << true;
    }
    void languageConfirmation()
    {
        QFETCH(QString, finish);
        QFETCH(bool, applied);
        QList<AppLanguage> applies;
        QWidget page;
        // The page owns the card as its parent; the callback records each language it is asked to
        // apply.
        auto *card = new LanguageCard(AppLanguage::chinese, [&applies](AppLanguage l) { applies << l; }, &page);
        page.show();

        card->choose(AppLanguage::chinese); // the language in force: nothing to confirm
        QVERIFY(!card->confirmation());
        QCOMPARE(card->pending(), std::nullopt);

        card->choose(AppLanguage::english);
        QMessageBox *box = card->confirmation();
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->text(), u"切换语言需要重新打开 Palvex"_s);
        // The title bar names the setting; the headline is said once, in the box.
        QCOMPARE(box->windowTitle(), u"语言"_s);
        // Cancel is the default button, so the default action does not apply the language.
        QCOMPARE(box->defaultButton(), box->findChild<QPushButton *>(u"cancelLanguage"_s));
        // Until the box is answered, the choice is pending and the picker already shows it.
        QCOMPARE(card->pending(), AppLanguage::english);
        QCOMPARE(card->picker()->selection().toInt(), int(AppLanguage::english));

        if (finish == u"cancel")
            box->findChild<QPushButton *>(u"cancelLanguage"_s)->click();
        else if (finish == u"escape")
            QTest::keyClick(box, Qt::Key_Escape);
        else if (finish == u"close")
            box->close();
        else
            box->findChild<QPushButton *>(u"reopenNow"_s)->click();

        // The callback runs only for reopen, and only once, with the chosen language.
        QCOMPARE(applies, applied ? QList<AppLanguage> { AppLanguage::english } : QList<AppLanguage> {});
        if (!applied) {
            QCOMPARE(card->pending(), std::nullopt);
            // A dropped choice moves the picker back to the language in force.
            QCOMPARE(card->picker()->selection().toInt(), int(AppLanguage::chinese));
        }
        // QTRY_VERIFY allows the box to go away later rather than at once.
        QTRY_VERIFY(!card->confirmation());
    }

    // The box is wide enough for its title beside a title bar's controls, measured in the font it
    // is shown in (Xvfb's desktops draw in DejaVu Sans, wider than the pictures' faces).
    void languageConfirmationFitsItsTitle_data()
    {
        QTest::addColumn<QString>("family");
        QTest::newRow("application font") << QString();
        QTest::newRow("DejaVu Sans") << u"DejaVu Sans"_s;
    }
    void languageConfirmationFitsItsTitle()
    {
        QFETCH(QString, family);
        // The box is built without a parent; the unique_ptr owns and deletes it.
        std::unique_ptr<QMessageBox> box(LanguageCard::makeConfirmation(nullptr));
        if (!family.isEmpty()) {
            QFont font(family);
            font.setPixelSize(13);
            box->setFont(font);
        }
        box->show();
        // Processing events lets the shown box settle its size before its width is read.
        QApplication::processEvents();
        // The title is measured in bold, and the box must be at least as wide as that advance plus
        // titleBarControls: a 40-pixel title needs 40 + titleBarControls.
        QFont bold = box->font();
        bold.setBold(true);
        QCOMPARE(box->windowTitle(), u"语言"_s);
        QVERIFY(!box->text().isEmpty() && box->text() != box->windowTitle());
        const int title = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
        QVERIFY2(box->width() >= title + NamedTitle::titleBarControls,
            qPrintable(u"%1 < %2"_s.arg(box->width()).arg(title + NamedTitle::titleBarControls)));
    }

    void menuBarCardWritesItsKeys()
    {
        std::unique_ptr<Defaults> defaults = Defaults::inMemory();
        MenuBarSettingsCard card(*defaults);
        QComboBox *mode = card.displayModePicker();
        // An empty store gives the icon and speed mode with both switches on.
        QCOMPARE(mode->currentData().toString(), u"iconAndSpeed"_s);
        QVERIFY(card.outboundModeSwitch()->isChecked());
        QVERIFY(card.dimSwitch()->isChecked());
        QVERIFY(card.dimSwitch()->isEnabled());

        card.outboundModeSwitch()->click();
        QCOMPARE(defaults->boolValue(u"menuBarShowOutboundMode"_s), false);
        card.dimSwitch()->click();
        QCOMPARE(defaults->boolValue(u"menuBarDimWhenNotProxying"_s), false);

        // Speed only: the grey-icon switch has nothing to grey, yet keeps its value.
        mode->setCurrentIndex(mode->findData(u"speedOnly"_s));
        // setCurrentIndex does not emit activated, which Qt emits only on user choice, so the test
        // emits it to act as the user.
        Q_EMIT mode->activated(mode->currentIndex());
        QCOMPARE(defaults->string(u"menuBarDisplayMode"_s), u"speedOnly"_s);
        // In speed-only mode the dim switch is disabled and shown off, while the stored false is
        // left alone.
        QVERIFY(!card.dimSwitch()->isEnabled());
        QVERIFY(!card.dimSwitch()->isChecked());
        QCOMPARE(defaults->boolValue(u"menuBarDimWhenNotProxying"_s), false);

        // Another writer (the tray menu) is followed.
        defaults->setString(u"menuBarDisplayMode"_s, u"iconOnly"_s);
        QCOMPARE(mode->currentData().toString(), u"iconOnly"_s);
        QVERIFY(card.dimSwitch()->isEnabled());
    }

    // The speeds alone are offered only where the tray host draws text beside the icon, and follow
    // the host as it comes, goes or changes; the default (speeds in the tooltip) and the icon alone
    // are always offered; the stored choice stays as it was.
    void menuBarCardOffersSpeedsTheHostShows()
    {
        std::unique_ptr<Defaults> defaults = Defaults::inMemory();
        defaults->setString(u"menuBarDisplayMode"_s, u"speedOnly"_s);
        // The host starts absent; the card is told about it by pointer and follows its changes.
        FixedTrayHost host(false);
        MenuBarSettingsCard card(*defaults, &host);
        QComboBox *mode = card.displayModePicker();
        // Reads whether a mode's item in the picker's model is enabled; the cast expects the combo
        // to use a QStandardItemModel.
        const auto enabled = [mode](const QString &name) {
            const auto *items = qobject_cast<QStandardItemModel *>(mode->model());
            return items->item(mode->findData(name))->isEnabled();
        };
        // Checks that only the speed-only entry and the detail text depend on the host; the other
        // two modes stay offered.
        const auto offered = [&](bool speeds) {
            QCOMPARE(card.offersSpeeds(), speeds);
            QVERIFY(enabled(u"iconAndSpeed"_s));
            QCOMPARE(enabled(u"speedOnly"_s), speeds);
            QVERIFY(enabled(u"iconOnly"_s));
            QCOMPARE(card.displayModeRow()->detailText(),
                speeds ? u"选择系统托盘图标显示的内容"_s : u"当前托盘不显示图标旁的文字"_s);
        };
        offered(false); // no tray host
        // The stored speed-only choice stays selected even while it is not offered.
        QCOMPARE(mode->currentData().toString(), u"speedOnly"_s);
        host.setAvailable(true);
        offered(false); // a host that draws icons only
        host.setDrawsLabels(true);
        offered(true);
        host.setAvailable(false);
        offered(false);
        host.setAvailable(true);
        offered(true);
        // None of the host changes wrote the stored mode.
        QCOMPARE(defaults->string(u"menuBarDisplayMode"_s), u"speedOnly"_s);

        // Without a host to follow (pictures): everything is offered.
        MenuBarSettingsCard free(*defaults);
        QVERIFY(free.offersSpeeds());
    }

    void updateCardFollowsTheUpdater()
    {
        FakeUpdateEngine *engine = nullptr;
        Updater::Options options;
        options.feed = u"https://palvex.dev/downloads/appcast.xml"_s;
        options.backgroundDelay = std::chrono::hours(1);
        // engine is filled in only when the Updater calls makeEngine, and the test dereferences it
        // after the first check.
        options.makeEngine = [&engine](const QString &) {
            auto made = std::make_unique<FakeUpdateEngine>();
            engine = made.get();
            return made;
        };
        Updater updater(options);
        UpdateCardView card(updater);
        auto *check = card.findChild<CapsuleButton *>(u"checkForUpdates"_s);
        auto *automatic = card.findChild<Switch *>(u"automaticUpdates"_s);
        QVERIFY(check && automatic);
        QVERIFY(check->isEnabled());
        QCOMPARE(check->text(), u"检查更新…"_s);
        check->click();
        QCOMPARE(engine->userChecks, 1);
        // When the engine says it cannot check, the button turns disabled; QTRY_VERIFY waits for
        // the card to follow.
        engine->setCheckable(false);
        QTRY_VERIFY(!check->isEnabled());
        automatic->click();
        QVERIFY(updater.automaticUpdates());
        QVERIFY(automatic->isChecked());
        // Once a version is available the button changes from checking to viewing the update.
        updater.setAvailableVersion(u"2.0"_s);
        QTRY_COMPARE(check->text(), u"查看更新…"_s);

        // With no options the card disables both controls and explains in the tooltip that updates
        // are not configured.
        Updater unconfigured(Updater::Options {});
        UpdateCardView plain(unconfigured);
        QVERIFY(!plain.findChild<CapsuleButton *>(u"checkForUpdates"_s)->isEnabled());
        QCOMPARE(plain.findChild<CapsuleButton *>(u"checkForUpdates"_s)->toolTip(), u"此构建未配置软件更新"_s);
        QVERIFY(!plain.findChild<Switch *>(u"automaticUpdates"_s)->isEnabled());
    }

    void entryCardKeepsOneEntry()
    {
        std::unique_ptr<Defaults> defaults = Defaults::inMemory();
        // The second argument says whether the menu bar entry can exist; false below disables that
        // switch.
        ApplicationVisibilityCard card(*defaults, true);
        QVERIFY(card.menuBarSwitch()->isChecked() && card.dockSwitch()->isChecked());
        card.dockSwitch()->click();
        QCOMPARE(defaults->boolValue(u"showDockIcon"_s), false);
        QCOMPARE(defaults->boolValue(u"showMenuBarIcon"_s), true);
        // Turning the menu bar off while the dock is off turns the dock back on, so at least one
        // entry always stays.
        card.menuBarSwitch()->click();
        QCOMPARE(defaults->boolValue(u"showMenuBarIcon"_s), false);
        QCOMPARE(defaults->boolValue(u"showDockIcon"_s), true);
        QVERIFY(!card.menuBarSwitch()->isChecked());
        QVERIFY(card.dockSwitch()->isChecked());

        // Without a tray the menu bar switch is disabled and the dock switch is on.
        ApplicationVisibilityCard noTray(*defaults, false);
        QVERIFY(!noTray.menuBarSwitch()->isEnabled());
        QVERIFY(noTray.dockSwitch()->isChecked());
    }
};

PALVEX_TEST_MAIN(TestSettingsCards)
#include "tst_settingscards.moc"
