// The two windows: created on demand and once, rebuilt after a close, sized as designed, the
// shared Ctrl+D in both, "检查更新…" bound to the updater, and the main window's notice sheet and
// error banner bound to Core.
#include "ui/pages/dashboard/DashboardWindow.h"
#include "ui/app/ResidentTrim.h"
#include "ui/app/UpdateMenuBinding.h"
#include "ui/app/WidgetWindowHost.h"
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"
#include "ui/context/UiContext.h"
#include "ui/shell/ApplicationVisibilityCard.h"
#include "ui/shell/ProblemNoticeView.h"
#include "ui/shell/WidgetActivationPolicy.h"
#include "ui/window/MainWindow.h"

#include "engine/LiveData.h"
#include "shell/Updater.h"

#include "../shell/UpdateFakes.h"
#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Builds a notice from raw error text explained by FriendlyError; reusing the same id marks it as
// the same notice, which noticeSheetFollowsCore relies on to keep one sheet.
ProblemNotice notice(const QUuid &id, const QString &raw)
{
    return ProblemNotice { id, FriendlyError::explain(raw) };
}

// Searches every QPushButton under root, at any depth, for an exact text match and returns the
// first one found, or null when none matches.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The action of that name in the window's menu bar, where the user finds it.
QAction *menuAction(QMainWindow *window, const QString &name)
{
    // Only the submenus of top-level bar entries are searched, matched by objectName and not by
    // the visible label; bar entries without a menu are skipped.
    for (QAction *entry : window->menuBar()->actions()) {
        if (!entry->menu())
            continue;
        for (QAction *action : entry->menu()->actions()) {
            if (action->objectName() == name)
                return action;
        }
    }
    return nullptr;
}

} // namespace

// init builds a fresh home, showcase core, context and host for each test, and cleanup tears them
// down again, so windows and Core state never leak between tests.
class WindowHostTest : public QObject {
    Q_OBJECT
private:
    // A temporary home directory, replaced for each test.
    std::unique_ptr<TestSupport::TempHome> m_home;
    // Supplies the Core that the context and every window read from.
    std::unique_ptr<Showcase::ShowcaseCore> m_showcase;
    // Passed into UiContext by reference, so as members they outlive the context that holds them.
    IdleCoreActions m_actions;
    IdleClipboard m_clipboard;
    std::unique_ptr<UiContext> m_context;
    // The host keeps a reference to this policy, so it must live as long as the host.
    WidgetActivationPolicy m_policy;
    std::unique_ptr<WidgetWindowHost> m_host;

    // Valid only between init and cleanup, while the showcase exists.
    Core &core() { return *m_showcase->core; }

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        // Tests close every window again and again, and with the default setting, closing the last
        // one would quit the application in the middle of a test.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        m_home = std::make_unique<TestSupport::TempHome>();
        m_showcase = std::make_unique<Showcase::ShowcaseCore>();
        m_context = std::make_unique<UiContext>(UiContext { core(), m_actions, m_clipboard });
        // Default options: no preview menus, which previewAddsTheInspectionMenu relies on by
        // contrast.
        m_host = std::make_unique<WidgetWindowHost>(*m_context, m_policy, WindowHostOptions {});
    }

    void cleanup()
    {
        // Reset in the reverse order of init, because the host refers to the context and the
        // context refers to the showcase's Core.
        m_host.reset();
        m_context.reset();
        m_showcase.reset();
        m_home.reset();
    }

    void windowsAreMadeOnceAndRebuiltAfterAClose()
    {
        // The spy records each windowOpened signal along with the window name as its first
        // argument.
        QSignalSpy opened(m_host.get(), &WidgetWindowHost::windowOpened);
        m_host->openWindow(u"main"_s);
        QPointer<QMainWindow> main = m_host->window(u"main"_s);
        QVERIFY(qobject_cast<MainWindow *>(main));
        QCOMPARE(main->windowTitle(), u"Palvex"_s);
        QCOMPARE(main->size(), QSize(1120, 860));
        QCOMPARE(main->minimumSize(), QSize(900, 640));
        // Core learns of the window becoming visible only after events are processed, so the check
        // polls.
        QTRY_VERIFY(core().live().windowVisible());
        // Opening an open window reuses it but still emits windowOpened, which brings the count to
        // 2.
        m_host->openWindow(u"main"_s);
        QCOMPARE(m_host->window(u"main"_s), main.data());
        QCOMPARE(opened.size(), 2);

        m_host->openWindow(u"dashboard"_s);
        QPointer<QMainWindow> dashboard = m_host->window(u"dashboard"_s);
        QVERIFY(qobject_cast<DashboardWindow *>(dashboard));
        QCOMPARE(dashboard->windowTitle(), u"Palvex 面板"_s);
        QCOMPARE(dashboard->size(), QSize(1320, 820));
        QCOMPARE(dashboard->minimumSize(), QSize(960, 560));

        // Closing ends a window; the visibility follows; opening builds it again.
        QVERIFY(main->close());
        // Closing deletes the window, which the QPointer sees as null; the check polls because the
        // deletion may happen on a later event-loop pass.
        QTRY_VERIFY(!main);
        QVERIFY(dashboard->close());
        QTRY_VERIFY(!dashboard);
        // Visibility turns false once both windows have gone.
        QVERIFY(!core().live().windowVisible());
        QVERIFY(!m_host->window(u"main"_s));
        m_host->openWindow(u"main"_s);
        QVERIFY(m_host->window(u"main"_s));
        QTRY_VERIFY(core().live().windowVisible());
        // Reopening main leaves the dashboard unbuilt until it is asked for.
        QVERIFY(!m_host->window(u"dashboard"_s));
    }

    // Closed to the tray, a window's memory goes back (the pixmap cache with it); an open window
    // keeps what it draws from, whatever page it shows.
    void closingAWindowGivesItsMemoryBack()
    {
        // The trim signals "released" each time a closed window's memory is handed back.
        QSignalSpy released(m_host->residentTrim(), &ResidentTrim::released);
        m_host->openWindow(u"main"_s);
        QPointer<MainWindow> main = qobject_cast<MainWindow *>(m_host->window(u"main"_s));
        QVERIFY(main);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QPixmap drawn(16, 16);
        drawn.fill(Qt::red);
        // An entry in the global pixmap cache stands in for what the window draws; it must survive
        // page switches and vanish on close.
        const QPixmapCache::Key key = QPixmapCache::insert(drawn);
        main->setPane(Pane::rule);
        main->setPane(Pane::overview);
        QCoreApplication::processEvents();
        // Switching panes in an open window must not release anything.
        QVERIFY(released.isEmpty());
        QPixmap found;
        QVERIFY(QPixmapCache::find(key, &found));

        QVERIFY(main->close());
        QTRY_VERIFY(!main);
        // Exactly one release for one close, and it clears the pixmap cache, so the key no longer
        // finds its entry.
        QTRY_COMPARE(released.size(), 1);
        QVERIFY(!QPixmapCache::find(key, &found));

        // The dashboard too, each closing once.
        m_host->openWindow(u"dashboard"_s);
        QPointer<QMainWindow> dashboard = m_host->window(u"dashboard"_s);
        QVERIFY(dashboard && dashboard->close());
        // The dashboard's close is the second release; each close counts once.
        QTRY_COMPARE(released.size(), 2);
    }

    void ctrlDOpensTheDashboardFromBothWindows()
    {
        QSignalSpy opened(m_host.get(), &WidgetWindowHost::windowOpened);
        m_host->openWindow(u"main"_s);
        QMainWindow *main = m_host->window(u"main"_s);
        // Key events go to the active window, so the test waits for activation before pressing
        // Ctrl+D.
        QApplication::setActiveWindow(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        QTest::keyClick(main, Qt::Key_D, Qt::ControlModifier);
        QCOMPARE(opened.last().at(0).toString(), u"dashboard"_s);
        QMainWindow *dashboard = m_host->window(u"dashboard"_s);
        QVERIFY(dashboard && dashboard->isVisible());
        QApplication::setActiveWindow(dashboard);
        QVERIFY(QTest::qWaitForWindowActive(dashboard));
        const int before = opened.size();
        QTest::keyClick(dashboard, Qt::Key_D, Qt::ControlModifier);
        // Pressing Ctrl+D in the dashboard, which is already open, still emits windowOpened once
        // more.
        QCOMPARE(opened.size(), before + 1);
        QCOMPARE(opened.last().at(0).toString(), u"dashboard"_s);
        // One shared action, in the menus of both windows; the inspection command only in preview.
        QCOMPARE(m_host->openDashboardAction()->shortcut(), QKeySequence(u"Ctrl+D"_s));
        // The application-wide context lets the single shared action fire in whichever window is
        // active.
        QCOMPARE(m_host->openDashboardAction()->shortcutContext(), Qt::ApplicationShortcut);
        // The inspection action exists only in a preview host, and this host is not one.
        QVERIFY(!m_host->inspectStatusMenuAction());
        for (QMainWindow *window : { main, dashboard }) {
            QStringList titles;
            for (QAction *menu : window->menuBar()->actions())
                titles << menu->text();
            QCOMPARE(titles, (QStringList { u"Palvex"_s, u"窗口"_s }));
            // Without a global menu the bar stays out of the window; the shortcuts above still work.
            QVERIFY(!window->menuBar()->isNativeMenuBar());
            QVERIFY(!window->menuBar()->isVisible());
            QCOMPARE(window->centralWidget()->y(), 0);
        }
    }

    void checkForUpdatesFollowsTheUpdater()
    {
        m_host->openWindow(u"main"_s);
        // The bar is made on the event loop's next pass.
        QTRY_VERIFY(menuAction(m_host->window(u"main"_s), u"checkForUpdates"_s));
        auto *action = menuAction(m_host->window(u"main"_s), u"checkForUpdates"_s);
        QVERIFY(!action->isEnabled()); // nobody answers it yet

        FakeUpdateEngine *engine = nullptr;
        Updater::Options options;
        // A feed makes the Updater create an engine, and a one-hour background delay is far longer
        // than the test runs.
        options.feed = u"https://palvex.dev/downloads/appcast.xml"_s;
        options.backgroundDelay = std::chrono::hours(1);
        // The factory hands ownership to the updater but keeps a raw pointer so the test can drive
        // the fake; the pointer stays valid only while the updater lives.
        options.makeEngine = [&engine](const QString &) {
            auto made = std::make_unique<FakeUpdateEngine>();
            engine = made.get();
            return made;
        };
        Updater updater(options);
        // Binding connects the existing menu action to the updater, which enables it at once.
        UpdateMenuBinding::bind(*m_host, updater);
        QVERIFY(action->isEnabled());
        action->trigger();
        // Triggering the action starts exactly one user-initiated check on the engine.
        QCOMPARE(engine->userChecks, 1);
        engine->setCheckable(false); // a session runs
        QVERIFY(!action->isEnabled());
        // The action follows the engine's checkable state both ways, with no need to rebind.
        engine->setCheckable(true);
        QVERIFY(action->isEnabled());

        // Without a feed there is no engine: the command stays off.
        Updater unconfigured(Updater::Options {});
        // A second host, so the unconfigured updater is bound before its window exists.
        WidgetWindowHost other(*m_context, m_policy, WindowHostOptions {});
        UpdateMenuBinding::bind(other, unconfigured);
        other.openWindow(u"main"_s);
        QTRY_VERIFY(menuAction(other.window(u"main"_s), u"checkForUpdates"_s));
        QVERIFY(!menuAction(other.window(u"main"_s), u"checkForUpdates"_s)->isEnabled());
    }

    void previewAddsTheInspectionMenu()
    {
        // Built with these options instead of the default ones, the host adds the inspection menu
        // that this test expects.
        WidgetWindowHost preview(*m_context, m_policy, WindowHostOptions { nullptr, false, true });
        QSignalSpy inspect(&preview, &WidgetWindowHost::inspectStatusMenuRequested);
        preview.openWindow(u"main"_s);
        QMainWindow *main = preview.window(u"main"_s);
        const auto titles = [main] {
            QStringList texts;
            for (QAction *menu : main->menuBar()->actions())
                texts << menu->text();
            return texts;
        };
        // The bar is built on the event loop's next pass, so the titles are polled.
        QTRY_COMPARE(titles(), (QStringList { u"Palvex"_s, u"窗口"_s, u"界面检查"_s }));
        QCOMPARE(preview.inspectStatusMenuAction()->text(), u"打开菜单栏菜单"_s);
        QApplication::setActiveWindow(main);
        QVERIFY(QTest::qWaitForWindowActive(main));
        // Ctrl+Alt+Shift+P on the active window asks exactly once for the status menu to open.
        QTest::keyClick(main, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(inspect.size(), 1);
    }

    void noticeSheetFollowsCore()
    {
        m_host->openWindow(u"main"_s);
        auto *main = qobject_cast<MainWindow *>(m_host->window(u"main"_s));
        // Without a notice in Core, no sheet exists.
        QVERIFY(!main->noticeSheet());
        const QUuid id = QUuid::createUuid();
        // Setting the notice creates and shows the sheet as a window-blocking child of main in the
        // same call.
        core().setProblemNotice(notice(id, u"boom"_s));
        QPointer<ProblemNoticeView> sheet = main->noticeSheet();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(sheet->blocksWindow());
        QCOMPARE(sheet->parentWidget(), main);
        // A new explanation of the same notice keeps the sheet.
        core().setProblemNotice(notice(id, u"another boom"_s));
        // Same id, so the sheet object is kept and only its explanation is replaced.
        QCOMPARE(main->noticeSheet(), sheet.data());
        QCOMPARE(sheet->notice().error, FriendlyError::explain(u"another boom"_s));
        // "知道了" clears the notice, which closes the sheet.
        QPushButton *dismiss = buttonNamed(sheet, u"知道了"_s);
        QVERIFY(dismiss);
        dismiss->click();
        // The click clears Core's notice at once; the sheet goes away later, which is why the next
        // check polls.
        QCOMPARE(core().problemNotice(), std::nullopt);
        QTRY_VERIFY(!sheet);

        // "查看日志" clears it and leads to the log.
        core().setProblemNotice(notice(QUuid::createUuid(), u"boom"_s));
        sheet = main->noticeSheet();
        QVERIFY(sheet);
        QPushButton *logs = buttonNamed(sheet, u"查看日志"_s);
        QVERIFY(logs);
        logs->click();
        QCOMPARE(core().problemNotice(), std::nullopt);
        // The log request has been used up: Core's requested pane is back to nullopt and the
        // window shows the logs pane.
        QCOMPARE(core().requestedPane(), std::nullopt);
        QCOMPARE(main->pane(), std::optional(Pane::logs));
        QTRY_VERIFY(!sheet);
    }

    void aNoticeOfAClosedWindowShowsWhenItOpens()
    {
        // A notice set while no window exists is shown as soon as main is built.
        core().setProblemNotice(notice(QUuid::createUuid(), u"boom"_s));
        m_host->openWindow(u"main"_s);
        auto *main = qobject_cast<MainWindow *>(m_host->window(u"main"_s));
        QVERIFY(main->noticeSheet());
    }

    void errorBannerFollowsCore()
    {
        m_host->openWindow(u"main"_s);
        QMainWindow *main = m_host->window(u"main"_s);
        QVERIFY(!main->findChild<ErrorBanner *>());
        core().setLastActionError(u"代理模式没有切换：x"_s);
        auto *banner = main->findChild<ErrorBanner *>();
        QVERIFY(banner);
        // Emitting the signal directly stands in for the dismiss click; it clears Core's error
        // synchronously, and the banner is removed afterwards.
        Q_EMIT banner->dismissRequested();
        QCOMPARE(core().lastActionError(), std::nullopt);
        QTRY_VERIFY(!main->findChild<ErrorBanner *>());
    }

    void theEntryCardFollowsATrayHostThatComesAndGoes()
    {
        m_host->openWindow(u"main"_s);
        auto *main = qobject_cast<MainWindow *>(m_host->window(u"main"_s));
        main->setPane(Pane::overview);
        // The card is looked up on each call because switching panes rebuilds the page and its
        // card.
        const auto menuBarSwitch = [main] {
            auto *card = main->findChild<ApplicationVisibilityCard *>();
            return card ? card->menuBarSwitch() : nullptr;
        };
        QVERIFY(menuBarSwitch());
        QVERIFY(!menuBarSwitch()->isEnabled()); // no tray host yet
        // A panel starts after the application: the shown card offers the tray entry at once.
        m_host->setTrayAvailable(true);
        QVERIFY(menuBarSwitch()->isEnabled());
        QVERIFY(menuBarSwitch()->isChecked());
        // A page built later knows it too; the panel quitting takes the offer back.
        main->setPane(Pane::logs);
        main->setPane(Pane::overview);
        QVERIFY(menuBarSwitch()->isEnabled());
        m_host->setTrayAvailable(false);
        QVERIFY(!menuBarSwitch()->isEnabled());
    }
};

PALVEX_TEST_MAIN(WindowHostTest)
#include "tst_windowhost.moc"
