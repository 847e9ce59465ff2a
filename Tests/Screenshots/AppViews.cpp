// Pictures of the application's windows and its tray entry's menu, on the showcase Core.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "ui/app/DashboardPlaceholder.h"
#include "ui/app/MainWindowPlaceholder.h"
#include "ui/kit/UiContext.h"
#include "ui/menubar/TrayStatusItem.h"

#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"

#include "SystemFakes.h"

#include <QVBoxLayout>

namespace {

struct AppPictures {
    Showcase::ShowcaseCore showcase;
    struct NoActions : CoreActions {
        void setSystemProxy(bool) override { }
        void requestTakeover(TakeoverMode, TakeoverControl, bool) override { }
        void testAll() override { }
        void selectOption(const QString &, const QString &) override { }
        void testGroup(const QString &) override { }
        void testNode(const QString &) override { }
    } actions;
    struct NoClipboard : Clipboard {
        void setText(const QString &) override { }
    } clipboard;
    FakeDaemonService daemon;
    FakeCompatibilityHelper compatibility;
    std::unique_ptr<HelperReadiness> readiness;
    std::unique_ptr<HelperSettings> helperSettings;
    std::unique_ptr<UiContext> context;

    AppPictures()
    {
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        // A daemon that is not installed yet: the card offers the installation.
        readiness = std::make_unique<HelperReadiness>(*showcase.fakes.helper, daemon, compatibility,
            QStringLiteral("/nonexistent/bundle"), QStringLiteral("/opt/palvex"));
        helperSettings = std::make_unique<HelperSettings>(*readiness);
        showcase.core->setLastActionError(QStringLiteral("代理模式没有切换：端口 6252 已被 other(123) 占用"));
    }
};

AppPictures &pictures()
{
    static AppPictures instance;
    return instance;
}

// A window drawn inside the picture's page.
void embed(QWidget *page, QWidget *window)
{
    window->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(window);
}

void mainWindow(QWidget *page)
{
    AppPictures &p = pictures();
    embed(page, new MainWindowPlaceholder(*p.context, p.helperSettings.get(), true));
}

void dashboard(QWidget *page)
{
    embed(page, new DashboardPlaceholder(*pictures().showcase.core));
}

void trayMenu(QWidget *page)
{
    auto *item = new TrayStatusItem(
        *pictures().showcase.core, [] { }, [](std::optional<Pane>) { }, QIcon(), page);
    QMenu *menu = item->menu();
    menu->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(menu);
    layout->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> appViews()
{
    return {
        { QStringLiteral("app-main"), { MainWindowPlaceholder::defaultWidth, MainWindowPlaceholder::defaultHeight }, mainWindow },
        { QStringLiteral("app-dashboard"), { DashboardPlaceholder::defaultWidth, DashboardPlaceholder::defaultHeight }, dashboard },
        { QStringLiteral("app-tray-menu"), { 320, 200 }, trayMenu },
    };
}
