// Pictures of the main window: every pane at the opening size, the smallest window, the banners
// and the problem notice sheet, on the showcase Core.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "config/ConfigDraft.h"
#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreStateInjector.h"
#include "engine/LiveData.h"
#include "engine/ProblemReporter.h"
#include "shell/DiagnosticsExporter.h"
#include "system/HelperReadiness.h"
#include "system/ListenConflict.h"
#include "engine/TakeoverOperations.h"
#include "shell/Updater.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/Notices.h"
#include "ui/context/UiContext.h"
#include "ui/shell/ProblemNoticeView.h"
#include "ui/window/MainWindow.h"
#include "ui/window/UpdateAvailableBanner.h"
#include "ui/window/WindowBanners.h"
#include "ui/kit/WindowChrome.h"
#include "IdleUiParts.h"

#include <QVBoxLayout>

namespace {

struct WindowPictures {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    Updater updater { Updater::Options {} };
    Updater downloaded { Updater::Options {} };

    WindowPictures()
    {
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        updater.setAvailableVersion(QStringLiteral("2.1"));
        downloaded.setAvailableVersion(QStringLiteral("2.1"));
        downloaded.setAvailableReady(true);
    }
};

WindowPictures &pictures()
{
    static WindowPictures instance;
    return instance;
}

void embed(QWidget *page, QWidget *window)
{
    window->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(window);
}

MainWindow *mainWindow(QWidget *page, std::optional<Pane> pane)
{
    WindowPictures &p = pictures();
    auto *window = new MainWindow(*p.context, { nullptr, true, {}, &p.updater });
    window->setSystemScheme(DS::scheme(page));
    window->setPane(pane);
    embed(page, window);
    return window;
}

ShowcaseView paneView(Pane pane)
{
    return { QStringLiteral("main-") + Panes::toString(pane), { MainWindow::defaultWidth, MainWindow::defaultHeight },
        [pane](QWidget *page) { mainWindow(page, pane); } };
}

// All seven banners, in their order over the page (the other program's proxy and our own left on
// without a core cannot show at once in one window, so the column is built from the banners).
void banners(QWidget *page)
{
    WindowPictures &p = pictures();
    auto *backdrop = new Backdrop;
    auto *column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    column->addWidget(new ErrorBanner(p.clipboard, QStringLiteral("代理模式没有切换：端口 6252 已被 other(123) 占用")));
    // A problem in the background (a download at the core's start): warned of, never a sheet.
    column->addWidget(WindowBanners::makeProblemBanner(ProblemNotice { QUuid::createUuid(),
        FriendlyError::explain(QStringLiteral("后台更新未完成\nsubscription \"Slow\": download timed out; startup cache refresh failed")),
        true }, [] { }, backdrop));
    // The daemon that held the system proxy is away (an update replacing it): a banner until it answers.
    column->addWidget(WindowBanners::makeProblemBanner(ProblemNotice { QUuid::createUuid(),
        FriendlyError { TakeoverTexts::daemonAwayHeadline, TakeoverTexts::daemonAwayHint,
            TakeoverTexts::proxyLostFailedPrefix + QStringLiteral("helper: no daemon at /run/palvex/helper.sock") },
        true }, [] { }, backdrop));
    column->addWidget(new UpdateAvailableBanner(&p.updater, p.showcase.core->defaults()));
    column->addWidget(new UpdateAvailableBanner(&p.downloaded, p.showcase.core->defaults())); // ready to install
    auto *other = new OtherProxyNotice;
    other->setDescription(QStringLiteral("其他代理 (HTTP 10.0.0.2:3128, SOCKS tool (beta):1080)"));
    column->addWidget(other);
    auto *switching = new SwitchingNotice;
    switching->setProfile(QStringLiteral("Work"));
    column->addWidget(switching);
    column->addWidget(WindowBanners::makeCoreStoppedNotice(*p.context, backdrop));
    column->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(backdrop);
}

// Failures told by their real cause: an action the core's end cut short, the network stack's
// words in the interface's, the daemon nothing starts here, a port another user's core holds.
void causeBanners(QWidget *page)
{
    WindowPictures &p = pictures();
    auto *backdrop = new Backdrop;
    auto *column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 16);
    column->setSpacing(0);
    const QString banners[] = {
        ProblemReporter::cutShort(LiveData::closeAllConnectionsFailed + QStringLiteral("Connection refused")),
        LiveData::closeAllConnectionsFailed + QStringLiteral("Connection refused"),
        DiagnosticsTexts::notWrittenPrefix + QStringLiteral("Connection closed"),
        ReadinessTexts::notRunning + QStringLiteral("\nenv -i PALVEX_HELPER_SOCKET=/run/palvex/helper.sock /opt/palvex/helper/PalvexHelper"),
        *ListenConflict::describe(6252, { { QStringLiteral("palvex"), 812, 1001u, QStringLiteral("bob") } }, 1000),
    };
    for (const QString &message : banners)
        column->addWidget(new ErrorBanner(p.clipboard, message));
    column->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(backdrop);
}

void minimum(QWidget *page)
{
    mainWindow(page, Pane::activity);
}

// The nodes page in the smallest window: its category filter beside the search.
void minimumNodes(QWidget *page)
{
    mainWindow(page, Pane::nodes);
}

// The policies page in the smallest window: the mode segments, "View Rules" and the cards' tests
// inside its right edge.
void minimumPolicy(QWidget *page)
{
    mainWindow(page, Pane::policy);
}

void problemNotice(QWidget *page)
{
    auto *sheet = new ProblemNoticeView(ProblemNotice { QUuid::createUuid(),
        FriendlyError::explain(QStringLiteral("listen tcp 127.0.0.1:6252: bind: address already in use")) });
    embed(page, sheet);
}

// A sentence of ours that says all there is: no hint to look in the log.
void problemNoticeAlone(QWidget *page)
{
    auto *sheet = new ProblemNoticeView(ProblemNotice { QUuid::createUuid(),
        FriendlyError::explain(QStringLiteral("配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改")) });
    embed(page, sheet);
}

// The sheet as the main window shows it: over the window, under its scrim.
void mainWithProblemNotice(QWidget *page)
{
    MainWindow *window = mainWindow(page, Pane::activity);
    auto *sheet = new ProblemNoticeView(ProblemNotice { QUuid::createUuid(),
        FriendlyError::explain(QStringLiteral("listen tcp 127.0.0.1:6252: bind: address already in use")) }, window);
    sheet->open();
}

// The activity page in the smallest window on a desktop without a system proxy setting (Xfce),
// the proxy off (the window's read of such a desktop finds it so): the route row's cells whole,
// the outbound mode's title among them. The proxy turned on there is tst_minimumwindowwords'.
void minimumNoDesktopProxy(QWidget *page)
{
    static Showcase::ShowcaseCore xfce(true);
    static UiContext context { *xfce.core, pictures().actions, pictures().clipboard };
    auto *window = new MainWindow(context, { nullptr, true, {}, &pictures().updater });
    window->setSystemScheme(DS::scheme(page));
    window->setPane(Pane::activity);
    embed(page, window);
}

// The settings page in the smallest window: each card's status badge beside its controls.
void minimumSettings(QWidget *page)
{
    mainWindow(page, Pane::overview);
}

// The configuration page in the smallest window after a save the file's outside change refused:
// the notice of the change and the refusal with its two ways on, each readable whole.
void minimumConfigConflict(QWidget *page)
{
    MainWindow *window = mainWindow(page, Pane::profile);
    ConfigDraft &draft = window->configDraft();
    const QString older = draft.text().replace(QStringLiteral("loglevel = info"), QStringLiteral("loglevel = warning"));
    draft.setSaved(older);
    draft.setText(older + QStringLiteral("\n# 公司网络\n"));
    draft.setChangedOnDisk(true);
    draft.setMessage(ConfigDraft::Message { ConfigOperations::changedOnDiskMessage, false });
}

} // namespace

// A sentence that says all there is, over the window: the sheet is as tall as the sentence and
// its buttons.
void mainWithShortProblemNotice(QWidget *page)
{
    MainWindow *window = mainWindow(page, Pane::activity);
    auto *sheet = new ProblemNoticeView(
        ProblemNotice { QUuid::createUuid(), FriendlyError::explain(QStringLiteral("内核被信号 9 (SIGKILL) 终止")) }, window);
    sheet->open();
}

// The core's end during an action, once it was started again: the end is the problem, the action
// it cut short is named, and when the core ran again.
void problemNoticeCoreEnd(QWidget *page)
{
    FriendlyError error = ProblemReporter::runEndCut(
        CoreRun::killedBySignalMessage(9), LiveData::closeAllConnectionsFailed + QStringLiteral("Connection refused"));
    error.hint = *error.hint + u'\n' + QString(ProblemTexts::startedAgain).replace(QStringLiteral("%@"), QStringLiteral("21:17:05"));
    MainWindow *window = mainWindow(page, Pane::activity);
    auto *sheet = new ProblemNoticeView(ProblemNotice { QUuid::createUuid(), error }, window);
    sheet->open();
}

std::vector<ShowcaseView> windowViews()
{
    std::vector<ShowcaseView> views;
    for (Pane pane : Panes::ordered())
        views.push_back(paneView(pane));
    views.push_back({ QStringLiteral("main-banners"), { 900, 680 }, banners });
    views.push_back({ QStringLiteral("main-banners-causes"), { 900, 520 }, causeBanners });
    views.push_back({ QStringLiteral("main-problem-notice-core-end"), { MainWindow::defaultWidth, MainWindow::defaultHeight },
        problemNoticeCoreEnd });
    views.push_back({ QStringLiteral("main-minimum"), { MainWindow::minWidth, MainWindow::minHeight }, minimum });
    views.push_back({ QStringLiteral("main-minimum-nodes"), { MainWindow::minWidth, MainWindow::minHeight }, minimumNodes });
    views.push_back({ QStringLiteral("main-minimum-no-desktop-proxy"), { MainWindow::minWidth, MainWindow::minHeight },
        minimumNoDesktopProxy });
    views.push_back({ QStringLiteral("main-minimum-settings"), { MainWindow::minWidth, MainWindow::minHeight }, minimumSettings });
    views.push_back({ QStringLiteral("main-minimum-config-conflict"), { MainWindow::minWidth, MainWindow::minHeight },
        minimumConfigConflict });
    views.push_back({ QStringLiteral("main-minimum-policy"), { MainWindow::minWidth, MainWindow::minHeight }, minimumPolicy });
    views.push_back({ QStringLiteral("problem-notice"), { 600, 460 }, problemNotice });
    views.push_back({ QStringLiteral("problem-notice-alone"), { 600, 460 }, problemNoticeAlone });
    views.push_back({ QStringLiteral("main-problem-notice"), { MainWindow::defaultWidth, MainWindow::defaultHeight },
        mainWithProblemNotice });
    views.push_back({ QStringLiteral("main-problem-notice-short"), { MainWindow::defaultWidth, MainWindow::defaultHeight },
        mainWithShortProblemNotice });
    return views;
}
