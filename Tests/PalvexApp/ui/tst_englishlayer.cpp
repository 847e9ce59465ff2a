// The English layer with the real table: messages as the code composes them (prefixes, templates,
// detail lines, joined lists) and texts that reach the screen outside the ordinary labels (the
// tray's tooltip, desktop notifications, helper alerts, error details).
#include "../system/HelperBundle.h"

#include "ui/kit/Buttons.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/StatusControls.h"
#include "ui/shell/MaintenanceCardViews.h"
#include "ui/kit/SheetBlocks.h"
#include "ui/menubar/MenuBarImage.h"
#include "ui/menubar/MenuBarStatusItem.h"
#include "ui/window/WindowRules.h"
#include "ui/pages/logs/LogTableModel.h"
#include "ui/pages/logs/LogsRules.h"
#include "ui/pages/logs/LogsTexts.h"
#include "ui/pages/connections/ActiveConnectionsRules.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"
#include "engine/LiveData.h"
#include "engine/CoreStateInjector.h"
#include "engine/Latency.h"
#include "engine/ProblemReporter.h"
#include "engine/Routing.h"
#include "shell/DiagnosticsExporter.h"
#include "engine/SubscriptionChangeRecord.h"
#include "engine/TakeoverOperations.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "shell/MaintenanceCards.h"
#include "system/HelperPrompt.h"
#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"
#include "system/SystemdCompatibilityHelper.h"
#include "system/ListenConflict.h"
#include "system/SystemProxy.h"
#include "system/TakeoverTransition.h"
#include "config/ProxyChainChanges.h"
#include "api/FriendlyError.h"
#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include "CoreFakes.h"
#include "SystemFakes.h"
#include "TestSupport.h"
#include "TrayFakes.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Installs the English translator over the shipped table for one scope.
struct EnglishLayer {
    // The constructor reads the translation table from the Resources directory under
    // PALVEX_BUNDLE_DIR, so every expected English string below is checked against the shipped
    // table rather than a copy kept in the test. The Localizer and its platform words are built
    // fresh for each scope.
    EnglishLayer()
    {
        Localization::install(std::make_shared<Localizer>(true,
            LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
            PlatformWords(u"/opt/palvex"_s)));
    }
    // Installing nullptr removes the translator when the scope ends, so one test's layer does not
    // carry over into the next. That is why every test below builds its own EnglishLayer before
    // anything is translated.
    ~EnglishLayer() { Localization::install(nullptr); }
};

// A Core on fakes, in a throw-away home.
struct FakedCore {
    // Members are constructed in declaration order, so the temporary home exists before the fakes
    // and the core, and it is destroyed after them.
    TestSupport::TempHome home;
    CoreFakes fakes;
    // Core keeps a reference to *defaults and to the fakes' profiles directory. Both are declared
    // before core, so they outlive it; reordering these members would leave core with dangling
    // references during construction or destruction.
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    Core core { *defaults, fakes.paths.profilesDirectory, std::nullopt, false, fakes.services() };
};

// Reports whether any character of the Unicode Han script remains. The screen-level tests use it
// to prove that no untranslated Chinese reached a tooltip, label or alert, without having to spell
// out the whole English text.
bool holdsHan(const QString &text)
{
    // Static so the pattern is compiled once and shared by every call.
    static const QRegularExpression han(u"\\p{Han}"_s);
    return text.contains(han);
}

// Joins the reason, the undo separator and each failed step with the undo joiner, in the same way
// the takeover code composes its message. In the failed-undo row, the English result puts "Undo
// incomplete:" on a new line after the reason and "; " between the two steps.
QString undone(const QString &reason, const QStringList &failures)
{
    return reason + TakeoverTransition::UndoText::separator + failures.join(TakeoverTransition::UndoText::joiner);
}

} // namespace

// Each test compares translated output with exact English literals, so a changed table entry or a
// changed composition in the app shows up here as a mismatch.
class EnglishLayerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a message composed the way production code composes it (constant prefixes,
    // templates and details) with the English the layer must turn it into. Parts that are data,
    // such as profile names, node names, core output and HTTP codes, must come through untouched.
    void composedMessages_data()
    {
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        // Names and the core's own words are data: they come through as they are.
        QTest::newRow("line error, core detail")
            << ConfigOperations::lineErrorHeadline(7) + u"unknown key foo"_s
            << u"Line 7 has an error; the profile was not saved\nunknown key foo"_s;
        // The detail is appended with no separator. The line break in the expected text must
        // therefore come from the headline side, not from the detail.
        QTest::newRow("check failed, core detail") << ConfigOperations::checkFailedHeadline + u"line 3: bad value"_s
                                                   << u"The profile failed its check and was not saved\nline 3: bad value"_s;
        QTest::newRow("saved, not applied") << ConfigOperations::savedNotAppliedMessage + u"HTTP 500"_s
                                            << u"The profile was saved but could not be applied; try loading it again\nHTTP 500"_s;
        // explain returns an optional, which this row dereferences. Here the detail is the app's
        // own Chinese sentence, so it is translated too, unlike the core's English details in the
        // rows above.
        QTest::newRow("subscription edit explained")
            << *ConfigOperations::explain(u"节点过滤不是有效的正则表达式"_s, ConfigOperations::subscriptionNotSavedHeadline)
            << u"The subscription was not saved\nThe node filter is not a valid regular expression"_s;
        // The expected text shows the number kept as given, followed by the signal's name in
        // parentheses: 9 gives "signal 9 (SIGKILL)".
        QTest::newRow("core killed by signal") << CoreRun::killedBySignalMessage(9)
                                               << u"The core was ended by signal 9 (SIGKILL)"_s;
        // The group name after the prefix is data and stays "Proxy".
        QTest::newRow("rename, a choice not carried") << ConfigOperations::selectionsNotCarriedPrefix + u"Proxy"_s
                                                      << u"The subscription was renamed, but the choice in these policy groups could not be restored: Proxy"_s;
        // Only the first line becomes the headline; the core's detail "unknown key foo" does not
        // appear in it.
        QTest::newRow("friendly headline of our own sentence")
            << FriendlyError::explain(ConfigOperations::checkFailedHeadline + u"unknown key foo"_s).headline
            << u"The profile failed its check and was not saved"_s;
        // The profile name inside 「」 is data: it stays "旅行" but moves into English quotes. The
        // core line after the newline feeds the hint rather than the headline.
        const FriendlyError switchFailed
            = FriendlyError::explain(u"没有切换到「旅行」，仍在使用当前配置\nline 11: unknown policy \"Nowhere\""_s);
        QTest::newRow("failed switch, its profile named") << switchFailed.headline
                                                          << u"Did not switch to “旅行”; the current profile stays in use"_s;
        QTest::newRow("failed switch, cause after its meaning")
            << switchFailed.hint.value_or(QString()) << u"Line 11 of the profile has an error: line 11: unknown policy \"Nowhere\""_s;
        // The name is put between a separate head and tail so it can sit inside the sentence. The
        // "invalid UTF-8" detail after the newline is left out of the headline.
        QTest::newRow("import over an unreadable profile")
            << FriendlyError::explain(ConfigOperations::importActiveUnreadableHead + u"Bad"_s
                                      + ConfigOperations::importActiveUnreadableTail + u"\ninvalid UTF-8"_s)
                   .headline
            << u"The current profile “Bad” cannot be read. An import keeps its listeners and enhanced mode: repair it or switch to another profile first"_s;
        // The node name "HK 01" is kept as given, and the reason, one of the app's own sentences,
        // is translated after the colon.
        QTest::newRow("node test failed")
            << Latency::testFailedMessage(u"HK 01"_s, u"内核正在启动或应用配置，请稍后重试"_s)
            << u"Testing HK 01 failed: The core is starting or applying a profile; try again shortly"_s;
        // Both parts are constants, so the whole message is translated, the prefix and the reason
        // separately.
        QTest::newRow("takeover refused") << TakeoverTexts::failedPrefix + TakeoverTexts::readBackMismatch
                                          << u"The proxy mode was not switched: The system proxy state does not match "
                                             u"the request; check the system's network settings"_s;
        // The helper daemon's reply, as it arrives over the socket.
        QTest::newRow("daemon failure with rollback")
            << TakeoverTexts::failedPrefix + u"无法设置系统代理: device busy；恢复原网络设置失败，已保留代理备份，请检查系统网络设置"_s
            << u"The proxy mode was not switched: Cannot set the system proxy: device busy; restoring the original "
               u"network settings failed and the proxy backup was kept; check the system's network settings"_s;
        // Each failed step is a step label plus its cause. The helper's "timed out" cause stays as
        // written, while the profile-changed cause is a constant and is translated.
        QTest::newRow("failed undo steps")
            << undone(u"内核未能启动：exit status 1"_s,
                   { TakeoverTransition::UndoText::clearProxy + u"helper: timed out"_s,
                       TakeoverTransition::UndoText::restoreProfile + TakeoverTexts::profileChanged })
            << u"The core failed to start: exit status 1\nUndo incomplete: Clearing the half-set system proxy: helper: "
               u"timed out; Restoring the profile: The profile was changed by another operation; try again"_s;
        // The detail sits between a prefix and a suffix; only the two constant parts are
        // translated around it.
        QTest::newRow("helper unavailable, platform word after")
            << ReadinessTexts::unavailablePrefix + u"helper: timed out"_s + ReadinessTexts::unavailableSuffix
            << u"The helper is unavailable: helper: timed out. Run the installed Palvex and repair the helper in Settings"_s;
        // describe returns an optional with one line per owner, in the order given, each written
        // as name(pid).
        QTest::newRow("port owners") << *ListenConflict::describe(6252, { { u"nginx"_s, 41 }, { u"caddy"_s, 7 } })
                                     << u"Port 6252 is used by nginx(41)\nPort 6252 is used by caddy(7)"_s;
        // A port another user holds: named as theirs, the core as a core.
        QTest::newRow("port owners, another user's core")
            << *ListenConflict::describe(6252, { { u"palvex"_s, 812, 1001u, u"bob"_s }, { QString(), 0, 1002u } }, 1000)
            << u"Port 6252 is used by another user, bob (uid 1001): their Palvex core (process 812)\n"
               u"Port 6252 is used by a program of another user, uid 1002"_s;
        // The third argument, 1000, is compared with each owner's uid. An owner with uid 1001 and
        // a user name is described as another user's, with both name and uid given. In the row
        // above, an owner with no name and pid 0 gets only the uid.
        const FriendlyError otherUser = FriendlyError::explain(
            *ListenConflict::describe(6252, { { u"palvex"_s, 812, 1001u, u"bob"_s } }, 1000));
        // The headline names the cause in general terms; the port and process details stay in the
        // description it was made from.
        QTest::newRow("another user's core, headline") << otherUser.headline
                                                       << u"The port is used by the Palvex core of another user of this computer"_s;
        // Because the owner belongs to another user, the hint drops "quit the program" and leaves
        // only changing the listen settings.
        QTest::newRow("another user's core, hint")
            << otherUser.hint.value_or(QString())
            << u"You cannot quit another user's program: change http-listen / socks5-listen / api-listen under [General] in Profile › Text, then restart the core."_s;
        // A raw core error ending in AddrInUse, with no prefix of the app's own, is still
        // recognised, and its hint points to the error details for the port and program.
        QTest::newRow("address in use, its hint")
            << FriendlyError::explain(u"error: listen on 127.0.0.1:6252: AddrInUse"_s).hint.value_or(QString())
            << u"See the port and program name in the error details, quit the program using that port or change "
               u"http-listen / socks5-listen / api-listen under [General] in Profile › Text, then restart the core."_s;
        // The network stack's words become the interface's; the banner of an action the core's end cut.
        const FriendlyError refused = FriendlyError::explain(LiveData::closeAllConnectionsFailed + u"Connection refused"_s);
        // The network stack's English cause "Connection refused" is replaced with interface
        // wording after the action's translated prefix.
        QTest::newRow("transport: refused") << refused.headline << u"Closing all connections failed: the connection was refused"_s;
        // The hint for a refused connection covers the case where the core itself has ended, and
        // points to the Activity page.
        QTest::newRow("transport: refused, hint")
            << refused.hint.value_or(QString())
            << u"Nothing listens on that port. If this was an action on the core, the core may have ended: check its state "
               u"on the Activity page, then try again."_s;
        // The same cause mapping applies whatever the action's prefix is, here the diagnostics
        // export.
        QTest::newRow("transport: diagnostics")
            << FriendlyError::explain(DiagnosticsTexts::notWrittenPrefix + u"Connection refused"_s).headline
            << u"The diagnostics export failed and wrote no file: the connection was refused"_s;
        // "Connection closed" is expanded to say that the other side closed it.
        QTest::newRow("transport: closed")
            << FriendlyError::explain(Routing::modeFailedPrefix + u"Connection closed"_s).headline
            << u"Switching the outbound mode failed: the connection was closed by the other side"_s;
        // A whole Chinese prefix written as a literal, not a constant, is matched the same way,
        // and "The request timed out." is reworded.
        QTest::newRow("transport: timed out") << FriendlyError::explain(u"重载配置失败：The request timed out."_s).headline
                                              << u"Reloading the profile failed: no answer came in time"_s;
        // "Network unreachable" maps to its own wording, separate from refused or closed.
        QTest::newRow("transport: no route")
            << FriendlyError::explain(LiveData::closeAllConnectionsFailed + u"Network unreachable"_s).headline
            << u"Closing all connections failed: the network is unreachable"_s;
        // The host name in "Host a.invalid not found" is dropped from the headline, which keeps
        // only "the host name was not found".
        QTest::newRow("transport: name not found")
            << FriendlyError::explain(LiveData::closeAllConnectionsFailed + u"Host a.invalid not found"_s).headline
            << u"Closing all connections failed: the host name was not found"_s;
        // cutShort swaps a transport cause for a statement that the core ended, for actions the
        // core's end interrupted.
        QTest::newRow("cut by the core's end") << ProblemReporter::cutShort(LiveData::closeAllConnectionsFailed + u"Connection closed"_s)
                                               << u"Closing all connections failed: the core ended before it finished"_s;
        // The command after the newline is data and must survive exactly, since the user is told
        // to run it.
        QTest::newRow("daemon not running, no systemd")
            << ReadinessTexts::notRunning + u"\nenv -i /opt/palvex/helper/PalvexHelper"_s
            << u"The helper is not running: start it as an administrator with the command below in a terminal, then try "
               u"again\nenv -i /opt/palvex/helper/PalvexHelper"_s;
        // otherProxy formats the owners and addresses inside parentheses after the translated
        // "Another proxy".
        SystemProxy::Status other;
        other.otherOwners = { u"tool"_s };
        other.otherAddresses = { u"10.0.0.2:3128"_s };
        QTest::newRow("another proxy") << *other.otherProxy() << u"Another proxy (tool, 10.0.0.2:3128)"_s;
        // The list is joined with the Chinese enumeration comma 、, which becomes ", " in English.
        // The built-in name 全局出口 is in the table and translates, while FINAL passes as it is.
        QTest::newRow("chain in use, joined list")
            << ProxyChainChanges::chainReferencedMessage + QStringList { u"FINAL"_s, u"全局出口"_s }.join(u"、"_s)
            << u"The chain is still in use; change these first: FINAL, Global Exit"_s;
        // With three added and one removed, the summary names both counts, with "nodes" in the
        // plural.
        const SubscriptionNotice both { u"Airport"_s, { 1, { u"a"_s, u"b"_s, u"c"_s }, { u"d"_s } } };
        // With nothing added, the added part is left out entirely and only "2 nodes removed"
        // remains.
        const SubscriptionNotice removed { u"Airport"_s, { 1, {}, { u"d"_s, u"e"_s } } };
        QTest::newRow("change summary") << both.summary() << u"3 nodes added, 1 removed"_s;
        QTest::newRow("removal summary") << removed.summary() << u"2 nodes removed"_s;
        // A count of one takes the singular "node".
        const SubscriptionNotice one { u"Airport"_s, { 1, { u"a"_s }, {} } };
        QTest::newRow("one node") << one.summary() << u"1 node added"_s;
        QTest::newRow("notification title") << SubscriptionChangeRecord::notificationTitle(both)
                                            << u"Subscription “Airport” updated"_s;
        QTest::newRow("connection close") << LiveData::closeConnectionFailed + u"HTTP 404"_s
                                          << u"Closing the connection failed: HTTP 404"_s;
        // The argument is a number of hours: 48 is a whole number of days and reads "Every 2
        // days", and 1 reads "Every hour".
        QTest::newRow("interval in days") << IntervalChoices::label(48) << u"Every 2 days"_s;
        QTest::newRow("interval of one hour") << IntervalChoices::label(1) << u"Every hour"_s;
        // With iconAndSpeed and the bool set, the label has the state, the mode letter G spelled
        // out as Global, and both speeds. The rows below drop parts: speedOnly leaves out the mode
        // even with the bool set, iconOnly leaves out the speeds, and a false bool leaves out the
        // mode.
        QTest::newRow("tray label, everything")
            << MenuBarLabel::accessibilityLabel(CoreState::running(), true, MenuBarDisplayMode::iconAndSpeed, u"G"_s,
                   u"1 MB/s"_s, u"2 KB/s"_s)
            << u"Palvex, Running, Global, upload 1 MB/s, download 2 KB/s"_s;
        QTest::newRow("tray label, speeds") << MenuBarLabel::accessibilityLabel(CoreState::starting(), true,
                                                   MenuBarDisplayMode::speedOnly, u"D"_s, u"1 MB/s"_s, u"2 KB/s"_s)
                                            << u"Palvex, Starting…, upload 1 MB/s, download 2 KB/s"_s;
        QTest::newRow("tray label, mode") << MenuBarLabel::accessibilityLabel(CoreState::stopped(), true,
                                                 MenuBarDisplayMode::iconOnly, u"R"_s, QString(), QString())
                                          << u"Palvex, Stopped, Rule-Based"_s;
        // A failed state reads as "Error", and its reason "x" is not included.
        QTest::newRow("tray label, state only") << MenuBarLabel::accessibilityLabel(CoreState::failed(u"x"_s), false,
                                                       MenuBarDisplayMode::iconOnly, u"D"_s, QString(), QString())
                                                << u"Palvex, Error"_s;
        // The count picks the singular or the plural form.
        QTest::newRow("logs, one problem") << LogsRules::subtitle(1) << u"Core Output · 1 warning or error"_s;
        QTest::newRow("logs, problems") << LogsRules::subtitle(15) << u"Core Output · 15 warnings or errors"_s;
        // Zero gets its own phrase instead of "0 warnings or errors".
        QTest::newRow("logs, no problem") << LogsRules::subtitle(0) << u"Core Output · No Warnings"_s;
        // The cap of 2000 is part of the text and is not passed in.
        QTest::newRow("logs, footer") << LogsRules::shownText(15, 1500) << u"Showing 15 of 1500 · Up to 2000 kept"_s;
        QTest::newRow("log export failed") << LogsTexts::exportFailedPrefix + u"No such file or directory"_s
                                           << u"Exporting the log failed: No such file or directory"_s;
        // Default rates and a total of zero still give a full sentence with "0 KB/s" and "0 KB",
        // not an empty cell.
        QTest::newRow("active connection, upload cell")
            << ActiveConnectionsRules::trafficAccessibleText(true, DisplayedRates(), 0) << u"Upload, rate 0 KB/s, total 0 KB"_s;
    }
    // The layer is installed for each row, so every row is translated against the same freshly
    // installed table.
    void composedMessages()
    {
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        const EnglishLayer layer;
        QCOMPARE(Localization::translate(chinese), english);
    }

    // Texts a view composes and translates itself.
    void composedByViews()
    {
        // These texts are translated inside the views themselves, so the layer must be installed
        // before each call, not only before a comparison.
        const EnglishLayer layer;
        QCOMPARE(WindowRules::switchingText(u"Work"_s), u"Switching to “Work”…"_s);
        const QList<LogLine> noLines;
        // The header titles do not depend on any rows, so an empty model is enough to read them.
        const LogTableModel logs(noLines);
        QCOMPARE(logs.headerData(LogTableModel::timeColumn, Qt::Horizontal).toString(), u"Time"_s);
        QCOMPARE(logs.headerData(LogTableModel::levelColumn, Qt::Horizontal).toString(), u"Level"_s);
        QCOMPARE(logs.headerData(LogTableModel::messageColumn, Qt::Horizontal).toString(), u"Message"_s);
        MaintenanceCards::UpdateInput input;
        // Both placeholders are translated and joined with " · " in the card's detail.
        input.version = u"开发版本"_s;
        input.channel = u"未配置"_s;
        QCOMPARE(MaintenanceCards::updateCard(input).detail, u"Development Build · Not configured"_s);
    }

    // The tooltip is set by the tray item and not by a translate call in this test, so it checks
    // that the menu bar's own path is translated end to end.
    void trayToolTip()
    {
        const EnglishLayer layer;
        FakedCore faked;
        Core &core = faked.core;
        // The state is injected before the item exists, so the first tooltip the item sets already
        // reflects Running.
        CoreStateInjector(core).setState(CoreState::running());
        auto icon = std::make_unique<FakeTrayIcon>(true);
        FakeTrayIcon *tray = icon.get();
        RecordingActions actions;
        RecordingClipboard clipboard;
        MenuBarStatusItem::Services services;
        services.actions = &actions;
        services.routing = &actions.routing;
        services.latency = &actions.latency;
        services.clipboard = &clipboard;
        MenuBarStatusItem item(core, [] { }, [](std::optional<Pane>) { }, std::move(icon), services);
        // QTRY waits because the tooltip may be set after construction returns.
        QTRY_VERIFY(tray->toolTip.startsWith(u"Palvex, Running"_s));
        QVERIFY2(!holdsHan(tray->toolTip), qPrintable(tray->toolTip));
        // The item's accessibility label and the tray's tooltip must be the same string.
        QCOMPARE(item.accessibilityLabel(), std::optional(tray->toolTip));
    }

    // The application's own log lines are written in the interface's language; the core's lines
    // stay as the core wrote them.
    void appLogLines()
    {
        // Both log calls get the same Chinese line; only the app-log path translates it.
        const EnglishLayer layer;
        FakedCore faked;
        Core &core = faked.core;
        const qsizetype before = core.logs().size();
        const QString line = TakeoverTexts::failedPrefix + TakeoverTexts::readBackMismatch;
        // appendAppLog stores the message in the interface's language, while appendLog with these
        // arguments stores the line exactly as given, as the comparisons below show.
        core.run().appendAppLog(u"ERROR"_s, line);
        core.run().appendLog(std::nullopt, u"ERROR"_s, line, false);
        // Exactly two entries are added, in call order, so the indices before and before + 1 match
        // the two calls.
        QCOMPARE(core.logs().size(), before + 2);
        QCOMPARE(core.logs().at(before).message,
            u"The proxy mode was not switched: The system proxy state does not match the request; check the "
            u"system's network settings"_s);
        QCOMPARE(core.logs().at(before).level, u"ERROR"_s);
        QCOMPARE(core.logs().at(before + 1).message, line);
    }

    // Only the second delivery of the same subscription posts a notification. Its change has n1
    // and n2 added and n0 removed, which the summary reads as "2 nodes added, 1 removed".
    void subscriptionNotification()
    {
        const EnglishLayer layer;
        FakedCore faked;
        Core &core = faked.core;
        SubscriptionStatus status;
        status.group = u"Airport"_s;
        status.url = u"https://s.test/a"_s;
        status.change = SubscriptionStatus::Change { 100, { u"n1"_s }, {} };
        core.config().receiveSubscriptions({ status }); // the first sighting is only noted
        status.change = SubscriptionStatus::Change { 200, { u"n1"_s, u"n2"_s }, { u"n0"_s } };
        core.config().receiveSubscriptions({ status });
        QCOMPARE(faked.fakes.notifier->posted.size(), 1);
        QCOMPARE(faked.fakes.notifier->posted.first(),
            (std::pair { u"Subscription “Airport” updated"_s, u"2 nodes added, 1 removed"_s }));
    }

    void helperAlerts()
    {
        const EnglishLayer layer;
        // The failed status's Chinese reason is translated and appended after a blank line. The
        // Han check also covers the button captions, which the title and text comparisons would
        // not catch.
        const AlertPresenter::Alert repair
            = HelperPrompt::alertFor(HelperStatus::failed(u"辅助程序已注册，但无法连接或启动"_s), std::nullopt);
        QCOMPARE(repair.title, u"The proxy helper needs repair"_s);
        QVERIFY2(repair.text.endsWith(u"\n\nThe helper is registered but cannot be reached or started"_s),
            qPrintable(repair.text));
        QVERIFY2(!holdsHan(repair.text + repair.buttons.join(u' ')), qPrintable(repair.text));

        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        FakeCompatibilityHelper compatibility;
        FakeAlertPresenter presenter;
        // The bundle path is passed twice, and the fakes stand in for the daemon and its
        // installer.
        HelperReadiness readiness { client, service, compatibility, bundle.path(), bundle.path() };
        HelperPrompt prompt;
        prompt.attach(&readiness, &presenter);
        prompt.setDurations({ 20ms });
        // The install fails with the unreadable-file text, so accepting the first prompt must lead
        // to a second alert that carries the failure.
        compatibility.installResult = ServiceError { InstallerTexts::unreadable };
        prompt.ask(HelperStatus::notInstalled(), std::nullopt, [] { });
        // Answering 0 picks the first button of the first alert and starts the install; the
        // resulting failure alert comes later, which is why the count is awaited with QTRY.
        presenter.answer(0);
        QTRY_COMPARE(presenter.alerts.size(), 2);
        QCOMPARE(presenter.alerts[1],
            (AlertPresenter::Alert { u"The helper could not be installed"_s,
                u"The helper's installation file has an invalid signature; reinstall Palvex"_s, { u"OK"_s } }));
    }

    // Tooltips of the settings cards: a status badge and the helper card's main button.
    void cardToolTips()
    {
        // The badge's tooltip takes the translated status text, not the raw Chinese passed to
        // setStatus.
        const EnglishLayer layer;
        FeatureCard card(u"network"_s, u"系统代理"_s, QString(), true);
        card.setStatus(u"未设置为系统代理"_s, false);
        QCOMPARE(card.badge()->toolTip(), u"Not the system proxy"_s);

        FakedCore faked;
        Core &core = faked.core;
        HelperBundle bundle;
        FakeHelperClient client;
        FakeDaemonService service;
        FakeCompatibilityHelper compatibility;
        HelperReadiness readiness { client, service, compatibility, bundle.path(), bundle.path() };
        HelperSettings helper(readiness);
        HelperCardView view(core, helper);
        // The main button is found by its object name. The test checks only that its tooltip is
        // non-empty and translated, not its exact wording.
        const auto *main = view.findChild<CapsuleButton *>(u"helperAction"_s);
        QVERIFY(main);
        QVERIFY(!main->toolTip().isEmpty());
        QVERIFY2(!holdsHan(main->toolTip()), qPrintable(main->toolTip()));
    }

    // With no value and retesting set, both facts are named; a measured value of 86 shows only "86
    // ms", without a retesting note.
    void latencyBadgeName()
    {
        const EnglishLayer layer;
        LatencyBadge badge;
        badge.setLatency(std::nullopt, true);
        QCOMPARE(badge.accessibleName(), u"Not tested, retesting"_s);
        badge.setLatency(86, false);
        QCOMPARE(badge.accessibleName(), u"86 ms"_s);
    }

    // The details under an inline error: our own first line in English, the core's words as they are.
    void errorDetails()
    {
        // Every label of the error block is collected, because the test does not depend on which
        // child holds which text.
        const EnglishLayer layer;
        RecordingClipboard clipboard;
        ErrorText text(clipboard, ConfigOperations::checkFailedHeadline + u"line 3: bad value"_s);
        QStringList shown;
        for (const QLabel *label : text.findChildren<QLabel *>())
            shown << label->text();
        // One label must hold the translated headline and the core's detail together, with the
        // line break between them.
        QVERIFY2(shown.contains(u"The profile failed its check and was not saved\nline 3: bad value"_s),
            qPrintable(shown.join(u" / "_s)));
        // No label, including any others the block adds, may contain untranslated Chinese.
        for (const QString &line : std::as_const(shown))
            QVERIFY2(!holdsHan(line), qPrintable(line));
    }
};

PALVEX_TEST_MAIN(EnglishLayerTest)
#include "tst_englishlayer.moc"
