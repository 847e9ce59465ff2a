// The main window on the showcase Core: sizes, panes and their shortcuts, the sidebar's highlight,
// hover and dashboard button, the footer, the banners and the pill as Core's state changes, the
// appearance setting, the problem notice sheet, the update banner, the visibility report and the
// backdrop's wash.
#include "IdleUiParts.h"
#include "ScriptedTakeover.h"
#include "ui/window/MainWindow.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/LiveData.h"
#include "ui/window/Sidebar.h"
#include "ui/window/StatusFooter.h"
#include "ui/window/ToolbarPills.h"
#include "ui/window/UpdateAvailableBanner.h"
#include "ui/window/WindowBanners.h"
#include "ui/kit/WindowChrome.h"

#include "engine/CoreStateInjector.h"
#include "shell/LocalizationSetup.h"
#include "shell/Localizer.h"
#include "shell/Updater.h"
#include "ui/kit/Buttons.h"
#include "ui/context/UiContext.h"
#include "ui/shell/ProblemNoticeView.h"

#include "Platform/Localization.h"

#include "MainWindowFixture.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QEnterEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;
using Kind = CoreState::Kind;

// Registers the optional pending takeover as a metatype, so the banners and pill data tables can
// use it as a column type with QTest::addColumn and read it back with QFETCH.
Q_DECLARE_METATYPE(std::optional<PendingTakeover>)

namespace {

// Core actions that keep each system proxy request in call order. Tests can then check exactly
// which on and off values the window's buttons sent. Its takeover commands object is built over
// this object and is what takeoverCommands() returns.
struct RecordingActions : IdleCoreActions {
    // One entry per setSystemProxy call. banners() expects {false, true} after its two buttons are
    // clicked, and pill() expects a single entry that is the opposite of the pill's shown state.
    // init() empties it before each test.
    QList<bool> systemProxy;
    TakeoverCommandsOf<RecordingActions> takeover { *this };
    TakeoverCommands &takeoverCommands() override { return takeover; }
    void setSystemProxy(bool on) { systemProxy << on; }
    // Takeover requests are accepted and ignored; only system proxy requests are recorded.
    void requestTakeover(TakeoverMode, TakeoverControl, bool) { }
};

// Builds a notice whose error is explained from the raw text. The sheet tests rely on the id: a
// repeated id keeps the shown sheet, and a fresh id replaces it.
ProblemNotice notice(const QUuid &id, const QString &raw)
{
    return ProblemNotice { id, FriendlyError::explain(raw) };
}

// Searches every descendant push button of root and returns the first whose text matches exactly,
// or null when none does. It lets a test find a button by its shown label, for example the logs
// button on the notice sheet.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Each call takes a fresh id, so two pending takeovers built here never share one. The control
// defaults to the system proxy, and the last field is always false.
PendingTakeover pendingTo(TakeoverMode target, TakeoverControl control = TakeoverControl::systemProxy)
{
    return PendingTakeover { QUuid::createUuid(), control, target, false };
}

} // namespace

// Each test gets a fixture-built window over the recording actions. The helpers below give a state
// injector into the fixture's core and make the window active for keyboard shortcuts.
class MainWindowTest : public QObject, MainWindowFixture {
    Q_OBJECT

    RecordingActions m_actions;

    // Returns a new injector over the fixture's core on every call. Tests that set several parts
    // of state in a row keep one in a local instead.
    CoreStateInjector inject() { return CoreStateInjector(core()); }

    // Key shortcuts reach only the active window. This helper asks for activation and then waits
    // until the platform reports the window active.
    void activate()
    {
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

private Q_SLOTS:
    void initTestCase() { setUpTestCase(); }

    void init()
    {
        // Each test starts without motion, whatever an earlier one left behind.
        DS::setReduceMotion(true);
        // Recorded proxy requests from the previous test are dropped before a new window is built.
        m_actions.systemProxy.clear();
        setUp(m_actions);
    }

    void cleanup() { tearDown(); }
    void cleanupTestCase() { tearDownTestCase(); }

    // The window opens at its designed size, the sidebar sits at its narrowest width, and each row
    // and the dashboard button are 44 pixels high.
    void opensAtTheDesignedSizes()
    {
        MainWindow &w = window();
        QCOMPARE(w.size(), QSize(1120, 860));
        QCOMPARE(w.minimumSize(), QSize(900, 640));
        QCOMPARE(w.sidebar()->minimumWidth(), 212);
        QCOMPARE(w.sidebar()->maximumWidth(), 252);
        QCOMPARE(w.sidebar()->width(), 212);
        for (Pane pane : Panes::ordered())
            QCOMPARE(w.sidebar()->row(pane)->height(), 44);
        QCOMPARE(w.sidebar()->dashboardButton()->height(), 44);
        // The smallest window keeps every part usable.
        w.resize(400, 300);
        // A resize below the minimum size is clamped: asking for 400×300 leaves the window at
        // 900×640.
        QCOMPARE(w.size(), QSize(900, 640));
        // At 900 pixels wide, what the sidebar leaves for the detail column is still more than 600
        // pixels.
        QVERIFY(w.detailColumn()->width() > 600);
        // A transient hint of 1 means the application style draws scroll bars over the content.
        // overlayScrollBarsLieOverTheContent depends on this.
        QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ScrollBar_Transient), 1);
    }

    // A pane requested while the window is hidden waits in the core until the window is shown.
    // After that, each new request is taken at once and cleared from the core.
    void requestedPaneBeforeAndWhileShown()
    {
        core().setRequestedPane(Pane::dns);
        // Passing false builds the window without showing it; the next check shows it still on
        // activity.
        MainWindow &w = window(false);
        QCOMPARE(w.pane(), std::optional(Pane::activity)); // not taken while hidden
        QCOMPARE(core().requestedPane(), std::optional(Pane::dns));
        w.show();
        QCOMPARE(w.pane(), std::optional(Pane::dns));
        // Taking the request also clears it in the core, so it is applied only once.
        QCOMPARE(core().requestedPane(), std::nullopt);
        QCOMPARE(w.page()->objectName(), u"dnsView"_s);

        core().setRequestedPane(Pane::policy);
        QCOMPARE(w.pane(), std::optional(Pane::policy));
        QCOMPARE(core().requestedPane(), std::nullopt);
        // A change to none does nothing.
        core().setRequestedPane(std::nullopt);
        // Clearing the request leaves the current pane as it is.
        QCOMPARE(w.pane(), std::optional(Pane::policy));
    }

    // Each row pairs a key, pressed with Ctrl in the test, with the pane it should select. The key
    // is kept as an int and cast back to Qt::Key.
    void shortcutsSelectPanes_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Pane>("pane");
        QTest::newRow("Ctrl+1") << int(Qt::Key_1) << Pane::activity;
        QTest::newRow("Ctrl+2") << int(Qt::Key_2) << Pane::requests;
        QTest::newRow("Ctrl+5") << int(Qt::Key_5) << Pane::nodes;
        QTest::newRow("Ctrl+8") << int(Qt::Key_8) << Pane::dns;
        QTest::newRow("Ctrl+9") << int(Qt::Key_9) << Pane::profile;
        QTest::newRow("Ctrl+,") << int(Qt::Key_Comma) << Pane::overview;
    }
    void shortcutsSelectPanes()
    {
        QFETCH(int, key);
        QFETCH(Pane, pane);
        MainWindow &w = window();
        // The test starts on a different pane so the shortcut has to change something. For the
        // activity row it starts on logs, because activity is already the window's first pane.
        w.setPane(pane == Pane::activity ? Pane::logs : Pane::activity);
        activate();
        // The shortcut is sent to the window, not to a focused child, once the window is active.
        QTest::keyClick(&w, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(w.pane(), std::optional(pane));
        // The sidebar must report the same pane, so its highlight follows a keyboard selection
        // too.
        QCOMPARE(w.sidebar()->pane(), std::optional(pane));
        // Maps each pane in the table to the object name of the page built for it. Only nodes
        // falls through to the last branch.
        const QString built = pane == Pane::overview ? u"overviewView"_s
            : pane == Pane::profile                  ? u"configView"_s
            : pane == Pane::requests                 ? u"requestsView"_s
            : pane == Pane::activity                 ? u"activityView"_s
            : pane == Pane::dns                      ? u"dnsView"_s
                                                     : u"nodesView"_s;
        QCOMPARE(w.page()->objectName(), built);
    }

    // Every change builds a new page; coming back to a pane builds it again.
    void eachPaneChangeBuildsANewPage()
    {
        MainWindow &w = window();
        w.setPane(Pane::overview);
        // The QPointer turns null when the page is destroyed; that is how the test sees the old
        // page go.
        QPointer<QWidget> first = w.page();
        w.setPane(Pane::overview);
        // Selecting the pane already shown keeps its page instead of building a new one.
        QCOMPARE(w.page(), first.data());
        w.setPane(Pane::logs);
        // The check polls, because the old page need not be gone at the moment the pane changes.
        QTRY_VERIFY(!first);
        w.setPane(Pane::overview);
        QVERIFY(w.page());
        QCOMPARE(w.page()->objectName(), u"overviewView"_s);
        // Exactly one overview page sits under the detail column, so a rebuilt page does not pile
        // up beside an old one.
        QCOMPARE(w.detailColumn()->findChildren<QWidget *>(u"overviewView"_s).size(), 1);
    }

    void noPaneShowsActivityWithoutHighlight()
    {
        MainWindow &w = window();
        // With no pane, the activity page is shown but no sidebar row is highlighted.
        w.setPane(std::nullopt);
        QCOMPARE(w.page()->objectName(), u"activityView"_s);
        QCOMPARE(w.sidebar()->highlightRect(), std::nullopt);
        w.setPane(Pane::rule);
        // The expected highlight is the rule row's rectangle mapped into the sidebar's
        // coordinates.
        const QRectF row(QRect(w.sidebar()->row(Pane::rule)->mapTo(w.sidebar(), QPoint()), w.sidebar()->row(Pane::rule)->size()));
        QCOMPARE(w.sidebar()->highlightRect(), std::optional(row));
    }

    void highlightGlidesBetweenRows()
    {
        MainWindow &w = window();
        const bool reduce = DS::reduceMotion();
        // The guard puts back the reduce-motion setting on every way out of the test, including a
        // failed check.
        const auto restore = qScopeGuard([reduce] { DS::setReduceMotion(reduce); });
        // Motion is switched on so the pane change animates instead of jumping.
        DS::setReduceMotion(false);
        Sidebar *sidebar = w.sidebar();
        const auto rowRect = [sidebar](Pane pane) {
            SidebarRow *row = sidebar->row(pane);
            return QRectF(QRect(row->mapTo(sidebar, QPoint()), row->size()));
        };
        w.setPane(Pane::overview);
        // The window starts on activity, so the glide runs from the activity row to the overview
        // row.
        QVERIFY(sidebar->gliding());
        const QRectF from = rowRect(Pane::activity);
        const QRectF to = rowRect(Pane::overview);
        // Driven by the animation's clock, not the wall's: mid-way it lies between the rows.
        QVariantAnimation *glide = sidebar->glide();
        // Setting the time by hand drives the animation without waiting. At a quarter of its
        // duration, the highlight's top lies strictly between the two rows' tops, with the
        // activity row above the overview row.
        glide->setCurrentTime(glide->duration() / 4);
        QVERIFY(sidebar->highlightRect()->top() > from.top() && sidebar->highlightRect()->top() < to.top());
        // At the full duration the glide has ended and the highlight sits exactly on the overview
        // row.
        glide->setCurrentTime(glide->duration());
        QVERIFY(!sidebar->gliding());
        QCOMPARE(*sidebar->highlightRect(), to);
        // With motion reduced, a pane change starts no glide and the highlight lands on the new
        // row at once.
        DS::setReduceMotion(true);
        w.setPane(Pane::nodes);
        QVERIFY(!sidebar->gliding());
        QCOMPARE(*sidebar->highlightRect(), rowRect(Pane::nodes));
    }

    // The old row's leave arriving after the new row's entry keeps the new row marked.
    void hoverSurvivesALateLeave()
    {
        Sidebar *sidebar = window().sidebar();
        // The sequence is: enter requests, enter policy, then receive requests' late leave. That
        // leave must not clear policy's mark, because requests is no longer the hovered row.
        hover(sidebar->row(Pane::requests), true);
        QCOMPARE(sidebar->hovered(), std::optional(Pane::requests));
        hover(sidebar->row(Pane::policy), true);
        hover(sidebar->row(Pane::requests), false);
        QCOMPARE(sidebar->hovered(), std::optional(Pane::policy));
        // Leaving the row that is actually marked clears the hover.
        hover(sidebar->row(Pane::policy), false);
        QCOMPARE(sidebar->hovered(), std::nullopt);
    }

    void rowsCarryTheirHelp()
    {
        Sidebar *sidebar = window().sidebar();
        // A tooltip is the row's title, two spaces, then its shortcut.
        QCOMPARE(sidebar->row(Pane::dns)->toolTip(), u"DNS 缓存  Ctrl+8"_s);
        QCOMPARE(sidebar->row(Pane::overview)->toolTip(), u"设置  Ctrl+,"_s);
        QCOMPARE(sidebar->row(Pane::activity)->toolTip(), u"活动  Ctrl+1"_s);
        // A mouse click on a row selects its pane, just as a shortcut does.
        QTest::mouseClick(sidebar->row(Pane::subscriptions), Qt::LeftButton);
        QCOMPARE(window().pane(), std::optional(Pane::subscriptions));
    }

    void dashboardButtonKeepsThePane()
    {
        MainWindow &w = window();
        w.setPane(Pane::rule);
        // The spy counts emissions. The dashboard click must emit exactly once and leave the rule
        // pane shown.
        QSignalSpy requested(&w, &MainWindow::dashboardRequested);
        QTest::mouseClick(w.sidebar()->dashboardButton(), Qt::LeftButton);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(w.pane(), std::optional(Pane::rule));
    }

    // A failed state shows the same short footer text whatever its message says.
    void footerFollowsTheShownState_data()
    {
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("stopped") << CoreState::stopped() << u"已停止"_s;
        QTest::newRow("starting") << CoreState::starting() << u"启动中…"_s;
        QTest::newRow("running") << CoreState::running() << u"运行中"_s;
        QTest::newRow("failed, any message") << CoreState::failed(u"内核启动失败：端口被占用"_s) << u"出错"_s;
    }
    void footerFollowsTheShownState()
    {
        QFETCH(CoreState, state);
        QFETCH(QString, text);
        StatusFooter *footer = window().sidebar()->footer();
        inject().setState(state);
        QCOMPARE(footer->stateText(), text);
        // Without an enhanced-mode switch pending, the badge stays hidden in every state.
        QVERIFY(!footer->enhancedBadgeShown());
        // A pending switch shows its target at once: the core on, enhanced mode on.
        inject().setPendingTakeover(pendingTo(TakeoverMode::enhanced, TakeoverControl::enhancedMode));
        // The pending switch's target overrides the injected state, even a stopped or failed one,
        // so the footer shows running.
        QCOMPARE(footer->stateText(), u"运行中"_s);
        QVERIFY(footer->enhancedBadgeShown());
    }

    // Expected results across the rows: the other-proxy banner shows only while our proxy is off
    // and no switch to on is waiting. The core-stopped banner shows only while the proxy is on,
    // the core is stopped or failed, nothing is being set and no request is waiting.
    void banners_data()
    {
        QTest::addColumn<bool>("proxyOn");
        QTest::addColumn<std::optional<PendingTakeover>>("pending");
        QTest::addColumn<bool>("settingProxy");
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<std::optional<QString>>("other");
        QTest::addColumn<std::optional<QString>>("switching");
        QTest::addColumn<QString>("otherShown"); // the detail, empty when hidden
        QTest::addColumn<QString>("switchingShown");
        QTest::addColumn<bool>("coreStopped");
        // Empty optionals for rows with no pending takeover and no banner text.
        const std::optional<PendingTakeover> none;
        const std::optional<QString> nothing;
        const auto running = CoreState::running();
        // The banner's detail is the text inside the outer parentheses, with the inner "(beta)"
        // pair kept, as the "other proxy" row expects.
        const auto other = std::optional(u"其他代理 (HTTP 10.0.0.2:3128, SOCKS tool (beta):1080)"_s);
        QTest::newRow("quiet") << false << none << false << running << nothing << nothing << QString() << QString() << false;
        QTest::newRow("other proxy") << false << none << false << running << other << nothing
                                     << u"HTTP 10.0.0.2:3128, SOCKS tool (beta):1080"_s << QString() << false;
        // A waiting switch to on hides the other-proxy banner, though ours is still reported off.
        QTest::newRow("other proxy, switch to on pending")
            << false << std::optional(pendingTo(TakeoverMode::system)) << false << running << other << nothing << QString()
            << QString() << false;
        // With our proxy on, another proxy's settings are not reported.
        QTest::newRow("other proxy, ours on") << true << none << false << running << other << nothing << QString() << QString()
                                              << false;
        QTest::newRow("switching") << false << none << false << running << nothing << std::optional(u"Work"_s) << QString()
                                   << u"正在切换到「Work」…"_s << false;
        QTest::newRow("proxy on, core stopped") << true << none << false << CoreState::stopped() << nothing << nothing
                                                << QString() << QString() << true;
        // A failed core counts as stopped for this banner.
        QTest::newRow("proxy on, core failed") << true << none << false << CoreState::failed(u"x"_s) << nothing << nothing
                                               << QString() << QString() << true;
        // A starting core does not raise the banner.
        QTest::newRow("proxy on, core starting") << true << none << false << CoreState::starting() << nothing << nothing
                                                 << QString() << QString() << false;
        // While the system proxy is being set, the stopped core raises no banner.
        QTest::newRow("proxy on, core stopped, proxy being set")
            << true << none << true << CoreState::stopped() << nothing << nothing << QString() << QString() << false;
        // A takeover request still waiting suppresses the banner too.
        QTest::newRow("proxy on, core stopped, request waiting")
            << true << std::optional(pendingTo(TakeoverMode::off)) << false << CoreState::stopped() << nothing << nothing
            << QString() << QString() << false;
    }
    void banners()
    {
        QFETCH(bool, proxyOn);
        QFETCH(std::optional<PendingTakeover>, pending);
        QFETCH(bool, settingProxy);
        QFETCH(CoreState, state);
        QFETCH(std::optional<QString>, other);
        QFETCH(std::optional<QString>, switching);
        QFETCH(QString, otherShown);
        QFETCH(QString, switchingShown);
        QFETCH(bool, coreStopped);
        WindowBanners *banners = window().banners();
        // A single injector is used for all six settings, applied in a fixed order before any
        // check.
        CoreStateInjector in = inject();
        in.setState(state);
        in.setSystemProxyOn(proxyOn);
        in.setPendingTakeover(pending);
        in.setSettingSystemProxy(settingProxy);
        in.setOtherSystemProxy(other);
        in.setSwitchingProfile(switching);
        // A hidden banner compares as an empty string, so rows with no banner expect QString().
        QCOMPARE(banners->otherProxyNotice() ? banners->otherProxyNotice()->detail() : QString(), otherShown);
        QCOMPARE(banners->switchingNotice() ? banners->switchingNotice()->text() : QString(), switchingShown);
        QCOMPARE(banners->coreStoppedNotice() != nullptr, coreStopped);
        // Only rows that raise the core-stopped banner go on to click its buttons.
        if (!coreStopped)
            return;
        // Its buttons ask for the proxy off and on again, once a failure's sheet is answered.
        if (window().noticeSheet())
            core().setProblemNotice(std::nullopt);
        // Turning the proxy off and then on again records false, then true.
        QTest::mouseClick(banners->coreStoppedNotice()->findChild<CapsuleButton *>(u"turnProxyOff"_s), Qt::LeftButton);
        QTest::mouseClick(banners->coreStoppedNotice()->findChild<CapsuleButton *>(u"turnProxyOnAgain"_s), Qt::LeftButton);
        QCOMPARE(m_actions.systemProxy, (QList<bool> { false, true }));
        // Gone as soon as the core runs again.
        in.setState(CoreState::running());
        // Once the core runs again, the banner goes at once, with no polling.
        QCOMPARE(banners->coreStoppedNotice(), nullptr);
    }

    void errorBannerDismisses()
    {
        WindowBanners *banners = window().banners();
        QCOMPARE(banners->errorBanner(), nullptr);
        // Setting an action error in the core is enough to raise the error banner.
        core().setLastActionError(u"代理模式没有切换：x"_s);
        QVERIFY(banners->errorBanner());
        // Emitting the signal directly stands in for the banner's own close, and it must clear the
        // core's error as well as the banner.
        Q_EMIT banners->errorBanner()->dismissRequested();
        QCOMPARE(core().lastActionError(), std::nullopt);
        QCOMPARE(banners->errorBanner(), nullptr);
    }

    // The shown state follows a pending target over the proxy flag. The warning tint shows only
    // when the proxy is on, the core is stopped and nothing is pending. The help text warns
    // whenever the proxy is on and the core is not running, including while it is starting.
    void pill_data()
    {
        QTest::addColumn<bool>("proxyOn");
        QTest::addColumn<std::optional<PendingTakeover>>("pending");
        QTest::addColumn<CoreState>("state");
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("warning");
        QTest::addColumn<QString>("help");
        const std::optional<PendingTakeover> none;
        const QString plain = u"把系统的 HTTP/HTTPS/SOCKS 代理指向 Palvex"_s;
        const QString failing = u"系统代理已开启，但内核未运行：网络请求会失败"_s;
        QTest::newRow("off") << false << none << CoreState::running() << false << false << plain;
        QTest::newRow("on") << true << none << CoreState::running() << true << false << plain;
        QTest::newRow("on, stopped") << true << none << CoreState::stopped() << true << true << failing;
        // Starting: the help text warns, but the tint does not.
        QTest::newRow("on, starting") << true << none << CoreState::starting() << true << false << failing;
        // A waiting switch to on shows the pill on without a warning, even with the core stopped.
        QTest::newRow("switch to on waiting") << false << std::optional(pendingTo(TakeoverMode::system))
                                              << CoreState::stopped() << true << false << plain;
        // A waiting switch to off shows the pill off and plain, though the proxy is still reported
        // on.
        QTest::newRow("switch to off waiting") << true << std::optional(pendingTo(TakeoverMode::off)) << CoreState::stopped()
                                               << false << false << plain;
    }
    void pill()
    {
        QFETCH(bool, proxyOn);
        QFETCH(std::optional<PendingTakeover>, pending);
        QFETCH(CoreState, state);
        QFETCH(bool, on);
        QFETCH(bool, warning);
        QFETCH(QString, help);
        SystemProxyPill *pill = window().pills()->systemProxy();
        CoreStateInjector in = inject();
        in.setState(state);
        in.setSystemProxyOn(proxyOn);
        in.setPendingTakeover(pending);
        QCOMPARE(pill->isOn(), on);
        // The tint is checked against the same rule the kit uses, fed with the expected on and
        // warning values.
        QCOMPARE(pill->tint(), KitRules::pillTint(on, warning));
        QCOMPARE(pill->toolTip(), help);
        // The expected enabled state is read from the core's own rule: the pill is enabled if a
        // takeover can be toggled or a worker is running.
        QCOMPARE(pill->isEnabled(), core().takeoverOperations().canToggleTakeover() || core().takeover().workerRunning());
        // Only an enabled pill is clicked. The click asks once for the opposite of the shown
        // state, not of the raw proxy flag.
        if (pill->isEnabled()) {
            QTest::mouseClick(pill, Qt::LeftButton);
            QCOMPARE(m_actions.systemProxy, QList<bool> { !on });
        }
    }

    void pillNeedsAListener()
    {
        SystemProxyPill *pill = window().pills()->systemProxy();
        QVERIFY(pill->isEnabled());
        // A summary with only an api-listen line disables the pill.
        inject().setSummary(ConfigSummary::fromText(u"[General]\napi-listen = 127.0.0.1:6170\n"_s));
        QVERIFY(!pill->isEnabled());
        // A summary with a socks5-listen line enables the pill again.
        inject().setSummary(ConfigSummary::fromText(u"[General]\nsocks5-listen = 127.0.0.1:6253\n"_s));
        QVERIFY(pill->isEnabled());
    }

    void appearanceForcesTheScheme()
    {
        MainWindow &w = window();
        // The system scheme is set to light first, so each later switch of the appearance setting
        // is visible.
        w.setSystemScheme(DS::Scheme::light);
        QCOMPARE(DS::scheme(&w), DS::Scheme::light);
        core().defaults().setString(u"appearance"_s, u"dark"_s);
        QCOMPARE(DS::scheme(&w), DS::Scheme::dark);
        // Child widgets follow the forced scheme, not only the window.
        QCOMPARE(DS::scheme(w.sidebar()->row(Pane::dns)), DS::Scheme::dark);
        w.setSystemScheme(DS::Scheme::light);
        // While the appearance forces dark, a change of the system scheme is ignored.
        QCOMPARE(DS::scheme(&w), DS::Scheme::dark);
        core().defaults().setString(u"appearance"_s, u"system"_s);
        QCOMPARE(DS::scheme(&w), DS::Scheme::light);
        w.setSystemScheme(DS::Scheme::dark);
        QCOMPARE(DS::scheme(&w), DS::Scheme::dark);
        core().defaults().setString(u"appearance"_s, u"light"_s);
        QCOMPARE(DS::scheme(&w), DS::Scheme::light);
        // A value that matches none exactly, here differing only in case, falls back to the system
        // scheme, which was set to dark just before.
        core().defaults().setString(u"appearance"_s, u"Dark"_s); // not a value: the system's
        QCOMPARE(DS::scheme(&w), DS::Scheme::dark);
    }

    void problemNoticeSheet()
    {
        MainWindow &w = window();
        const QUuid id = QUuid::createUuid();
        core().setProblemNotice(notice(id, u"boom"_s));
        // The QPointer lets later checks see the sheet being destroyed.
        QPointer<ProblemNoticeView> sheet = w.noticeSheet();
        QVERIFY(sheet && sheet->isVisible());
        // The window's own sheet: over the whole window, its panel at the ideal width while it fits
        // and as tall as what it says (a headline alone leaves no empty body under it).
        QVERIFY(sheet->blocksWindow());
        QCOMPARE(sheet->parentWidget(), &w);
        // The sheet covers the window's whole rectangle as its child.
        QCOMPARE(sheet->geometry(), w.rect());
        const QSize fitted = sheet->panel()->size();
        // At the default window size the panel gets its full 600-pixel width.
        QCOMPARE(fitted.width(), 600);
        // A short message that yields only a headline keeps the panel below the ideal height.
        QVERIFY(fitted.height() < ProblemNoticeView::idealHeight);
        // At the smallest window the sheet still covers everything. The panel stays at least 460
        // wide and no shorter than before.
        w.resize(MainWindow::minWidth, MainWindow::minHeight);
        QCOMPARE(sheet->geometry(), w.rect());
        QVERIFY(sheet->panel()->width() >= 460 && sheet->panel()->height() >= fitted.height());
        // One sheet per notice: the same id keeps it, another replaces it.
        core().setProblemNotice(notice(id, u"another boom"_s));
        QCOMPARE(w.noticeSheet(), sheet.data());
        // A fresh id replaces the sheet. The old one may be destroyed later, hence the polled
        // check after it.
        core().setProblemNotice(notice(QUuid::createUuid(), u"boom"_s));
        QVERIFY(w.noticeSheet() != sheet.data());
        QTRY_VERIFY(!sheet);
        sheet = w.noticeSheet();

        // The test moves to another pane first, so the logs button's switch to logs can be seen.
        w.setPane(Pane::policy);
        QPushButton *logs = buttonNamed(sheet, u"查看日志"_s);
        QVERIFY(logs);
        // The logs button clears the notice in the core, switches to logs and closes the sheet.
        logs->click();
        QCOMPARE(core().problemNotice(), std::nullopt);
        QCOMPARE(w.pane(), std::optional(Pane::logs));
        QTRY_VERIFY(!sheet);
    }

    // A problem no action of the user's led to (a download failing at the core's start) shows as
    // a banner over the page: no sheet, nothing modal, and its close button clears it. A later
    // notice of an action replaces it with the sheet.
    void passiveNoticeIsABanner()
    {
        MainWindow &w = window();
        const QUuid id = QUuid::createUuid();
        ProblemNotice background = notice(id, u"后台更新未完成\nsubscription \"Slow\": download timed out; startup cache refresh failed"_s);
        // Marking the notice passive is what turns it into a banner instead of a sheet.
        background.passive = true;
        core().setProblemNotice(background);
        QVERIFY(!w.noticeSheet());
        // No modal widget is open, so the rest of the window stays usable.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QWidget *banner = w.banners()->problemBanner();
        QVERIFY(banner);
        // The check polls until the banner is visible, as it need not show at once.
        QTRY_VERIFY(banner->isVisible());
        QStringList texts;
        for (TokenLabel *label : banner->findChildren<TokenLabel *>())
            texts << label->text();
        // The headline must be among the banner's labels. On failure, all label texts are printed
        // joined by '|'.
        QVERIFY2(texts.contains(Localization::translate(background.error.headline)), qPrintable(texts.join(u'|')));
        auto *close = banner->findChild<QAbstractButton *>(u"closeBanner"_s);
        QVERIFY(close);
        // The close button clears the notice in the core, and the banner then goes.
        close->click();
        QCOMPARE(core().problemNotice(), std::nullopt);
        QTRY_VERIFY(!w.banners()->problemBanner());

        core().setProblemNotice(background);
        QVERIFY(w.banners()->problemBanner());
        // A notice that is not passive, even with the same id, replaces the banner with a sheet
        // that blocks the window.
        core().setProblemNotice(notice(id, u"boom"_s));
        QTRY_VERIFY(!w.banners()->problemBanner());
        QVERIFY(w.noticeSheet() && w.noticeSheet()->blocksWindow());
        core().setProblemNotice(std::nullopt);
    }

    void updateBanner()
    {
        UpdateAvailableBanner *banner = window().banners()->updateBanner();
        QVERIFY(banner->isHidden());
        // Setting an available version reveals the banner. Marking it ready changes both the
        // message and the action button's text.
        m_updater->setAvailableVersion(u"2.1"_s);
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->look()->message, u"Palvex 2.1 已发布"_s);
        QCOMPARE(banner->actionButton()->text(), u"查看更新"_s);
        QCOMPARE(banner->closeButton()->toolTip(), u"暂不提示这个版本"_s);
        m_updater->setAvailableReady(true);
        QCOMPARE(banner->look()->message, u"Palvex 2.1 已下载，退出时自动安装"_s);
        QCOMPARE(banner->actionButton()->text(), u"立即安装"_s);

        // Closing stores the dismissed version in the defaults and hides the banner.
        QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
        QCOMPARE(core().defaults().string(u"update.dismissedVersion"_s), std::optional(u"2.1"_s));
        QVERIFY(banner->isHidden());
        m_updater->setAvailableReady(false);
        // A different version shows the banner again despite the earlier dismissal.
        m_updater->setAvailableVersion(u"2.2"_s);
        QVERIFY(!banner->isHidden());
        QCOMPARE(banner->look()->message, u"Palvex 2.2 已发布"_s);
        // With no version available the banner hides.
        m_updater->setAvailableVersion(std::nullopt);
        QVERIFY(banner->isHidden());
    }

    // Show, minimise, restore, close; every report is passed on, repeats included.
    void visibilityReports()
    {
        QWidget target;
        target.resize(300, 200);
        QList<bool> reports;
        // The observer reports each visibility change of the target through the lambda. The test
        // keeps no pointer to it.
        new WindowVisibilityObserver(&target, [&reports](bool visible) { reports << visible; });
        // The first report, false, arrives before the window has ever been shown.
        QTRY_COMPARE(reports, QList<bool> { false }); // the first report, before any show
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        // Showing adds at least one report, and the last one says visible.
        QTRY_VERIFY(reports.size() >= 2 && reports.last());
        // Minimising reports the window as not visible.
        target.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(!reports.last());
        target.setWindowState(Qt::WindowNoState);
        target.show();
        QTRY_VERIFY(reports.last());
        const qsizetype before = reports.size();
        // A further show changes nothing, but a show event sent by hand must still produce a new
        // report, and it must say visible.
        target.show(); // no change, yet the window is exposed again: reported again
        QEvent expose(QEvent::Show);
        QApplication::sendEvent(&target, &expose);
        QTRY_VERIFY(reports.size() > before);
        QVERIFY(reports.last());
        const qsizetype beforeClose = reports.size();
        target.close();
        // The first report after close is false and comes synchronously, at the index where the
        // list ended before closing.
        QCOMPARE(reports.at(beforeClose), false); // at once, before any queued report
        // Any reports queued earlier that arrive later must still leave the list ending on false.
        QTRY_VERIFY(!reports.last());
    }

    void windowReportsUnderMain()
    {
        MainWindow &w = window();
        // The check polls until the window's visibility has reached the core's live data.
        QTRY_VERIFY(core().live().windowVisible());
        w.close();
        // Closing the window marks the core's live data as not visible at once.
        QVERIFY(!core().live().windowVisible());
    }

    // The top-centre pixel of the backdrop: DS.page under the accent wash.
    void backdropWash_data()
    {
        QTest::addColumn<DS::Scheme>("scheme");
        QTest::addColumn<double>("opacity");
        QTest::newRow("light") << DS::Scheme::light << 0.02;
        QTest::newRow("dark") << DS::Scheme::dark << 0.035;
    }
    void backdropWash()
    {
        QFETCH(DS::Scheme, scheme);
        QFETCH(double, opacity);
        // The backdrop's own table must give the opacity listed for the scheme.
        QCOMPARE(Backdrop::washOpacity(scheme), opacity);
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(scheme, QSize(400, 300)));
        auto *backdrop = new Backdrop(page.get());
        backdrop->resize(400, 300);
        backdrop->show();
        const QImage image = UiTestSupport::render(backdrop);
        const QColor page0 = DS::color(DS::ColorToken::page, scheme);
        // The expected top pixel is the accent at that opacity laid over the page colour; in the
        // light scheme that is 2% accent.
        const QColor expected = UiTestSupport::blend(DS::color(DS::ColorToken::accent, scheme), opacity, page0);
        // The sample is the top-centre pixel of the 400-wide picture.
        const QColor top = image.pixelColor(200, 0);
        // The match allows a tolerance of 2, and on failure both colours are printed.
        QVERIFY2(UiTestSupport::near(top, expected, 2),
            qPrintable(UiTestSupport::describe(top) + u" vs "_s + UiTestSupport::describe(expected)));
        // Far from the centre the wash is gone: the bottom corner is the deep page colour.
        QVERIFY(UiTestSupport::near(image.pixelColor(0, 299), DS::color(DS::ColorToken::pageDeep, scheme), 3));
    }

    // A sidebar too short for every pane even with compact rows (shorter than the smallest
    // window) shows that the list goes on below; scrolled to its end, or tall enough, it does not.
    void sidebarShowsItGoesOnBelow()
    {
        // A page 420 pixels high holds the sidebar, too short for every row even at compact
        // height.
        std::unique_ptr<QWidget> page(UiTestSupport::makePage(DS::Scheme::light, { Sidebar::minWidth, 420 }));
        auto *sidebar = new Sidebar(core(), page.get());
        sidebar->setGeometry(0, 0, Sidebar::minWidth, 420);
        page->show();
        ScrollCue *cue = sidebar->scrollCue();
        auto *list = sidebar->findChild<QScrollArea *>(u"sidebarList"_s);
        QCoreApplication::processEvents();
        // At this height the rows are already compact and the list still needs to scroll.
        QCOMPARE(sidebar->rowHeightNow(), SidebarRow::compactRowHeight);
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QVERIFY(cue->isVisible());
        // QRect::bottom() is inclusive, so a value of height − 1 puts the cue on the list's last
        // pixel row.
        QCOMPARE(cue->geometry().bottom(), list->height() - 1);
        // The picture is kept so the test can check that scrolling changes what is drawn.
        const QImage shown = sidebar->grab().toImage();
        // Scrolled to its end, the list hides the cue; scrolled back to the top, the cue shows
        // again.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QVERIFY(!cue->isVisible());
        QVERIFY(sidebar->grab().toImage() != shown);
        list->verticalScrollBar()->setValue(0);
        QVERIFY(cue->isVisible());
        // At the default window height the list fits: the cue hides and the rows get their full
        // height back.
        page->resize(Sidebar::minWidth, MainWindow::defaultHeight);
        sidebar->setGeometry(0, 0, Sidebar::minWidth, MainWindow::defaultHeight);
        QCoreApplication::processEvents();
        QVERIFY(!cue->isVisible());
        QCOMPARE(sidebar->rowHeightNow(), SidebarRow::rowHeight);
    }

    void smallestWindowShowsEveryRow_data()
    {
        QTest::addColumn<bool>("english");
        QTest::newRow("Chinese") << false;
        QTest::newRow("English") << true;
    }

    // The smallest window shows every pane's row whole, above a foot that stays whole, in a wide
    // face and in both languages: the rows give up some height rather than hide the last ones
    // below the list's edge ("Profile" was out of sight there).
    void smallestWindowShowsEveryRow()
    {
        QFETCH(bool, english);
        // For the English row, a localizer is installed that reads its table from the bundle's
        // resources.
        if (english)
            Localization::install(std::make_shared<Localizer>(true,
                LocalizationSetup::readTable(LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"))),
                PlatformWords(u"/opt/palvex"_s)));
        // Fonts are pinned to one known family, so text widths are the same on any machine.
        DS::pinFontFamilies(u"DejaVu Sans"_s, u"DejaVu Sans Mono"_s);
        // The guard unpins the fonts and removes the localizer on every way out of the test.
        const auto restore = qScopeGuard([] {
            DS::pinFontFamilies({}, {});
            Localization::install(nullptr);
        });
        MainWindow &w = window();
        w.resize(MainWindow::minWidth, MainWindow::minHeight);
        QCoreApplication::processEvents();
        Sidebar *sidebar = w.sidebar();
        auto *list = sidebar->findChild<QScrollArea *>(u"sidebarList"_s);
        // The check polls until the list no longer has any room to scroll.
        QTRY_COMPARE(list->verticalScrollBar()->maximum(), 0);
        QVERIFY(!sidebar->scrollCue()->isVisible());
        QVERIFY(sidebar->rowHeightNow() >= SidebarRow::compactRowHeight);
        const QRect viewport(list->viewport()->mapTo(sidebar, QPoint()), list->viewport()->size());
        for (Pane pane : Panes::ordered()) {
            SidebarRow *row = sidebar->row(pane);
            const QRect at(row->mapTo(sidebar, QPoint()), row->size());
            QVERIFY2(sidebar->rect().contains(at), qPrintable(Panes::toString(pane)));
            // The overview row is checked only against the sidebar, not the list's viewport, so it
            // may sit outside the scrolling list.
            if (pane != Pane::overview)
                QVERIFY2(viewport.contains(at), qPrintable(Panes::toString(pane)));
            // Every row shares the sidebar's current row height.
            QCOMPARE(row->height(), sidebar->rowHeightNow());
        }
        const QRect foot(sidebar->footer()->mapTo(sidebar, QPoint()), sidebar->footer()->size());
        QVERIFY(sidebar->rect().contains(foot));
        // The foot is never squeezed below its size hint.
        QVERIFY(foot.height() >= sidebar->footer()->sizeHint().height());
        // A taller window gives the rows their full height back.
        w.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
        QCoreApplication::processEvents();
        QCOMPARE(sidebar->rowHeightNow(), SidebarRow::rowHeight);
    }

    void overlayScrollBarsLieOverTheContent()
    {
        window();
        QScrollArea area;
        auto *content = new QWidget;
        content->setMinimumSize(200, 2000);
        area.setWidget(content);
        area.resize(300, 300);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // The viewport keeps the area's whole width apart from the frame on both sides. A
        // 2000-high content needs a vertical bar, but that bar takes no width from the viewport.
        QCOMPARE(area.viewport()->width(), area.width() - 2 * area.frameWidth());
    }
};

PALVEX_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
