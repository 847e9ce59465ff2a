// Pictures of the application's windows and maintenance cards, on the showcase Core.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "engine/AppNames.h"
#include "shell/WindowHost.h"
#include "ui/pages/dashboard/DashboardWindow.h"
#include "ui/context/UiContext.h"
#include "ui/shell/MaintenanceCardViews.h"

#include "shell/DiagnosticsExporter.h"

#include "api/APIError.h"

#include "Platform/FileReveal.h"
#include "Platform/PrivilegedRunner.h"
#include "Platform/ToolRunner.h"

#include <qcoro/qcorotask.h>

#include "system/HelperPrompt.h"
#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"
#include "ui/kit/MessageBoxAlertPresenter.h"

#include "SystemFakes.h"
#include "IdleUiParts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

struct AppPictures {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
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

struct NoWindows : WindowHost {
    void openWindow(const QString &) override { }
    void activateApplication() override { }
};

void dashboard(QWidget *page)
{
    static NoWindows host;
    auto *window = new DashboardWindow(*pictures().context, host, AppNames::shared());
    embed(page, window);
    window->setSystemScheme(DS::scheme(page));
}

struct NoReveal : FileReveal {
    void reveal(const QString &) override { }
};

// An exporter that ends in `state` at once.
DiagnosticsExporter *exporterIn(const DiagnosticsExportState &state, QObject *owner)
{
    auto *exporter = new DiagnosticsExporter(QStringLiteral("/home/user/.local/state/Palvex/logs"),
        std::make_shared<ProcessToolRunner>(), std::chrono::milliseconds(1000), owner);
    exporter->setWrite([state](std::optional<APIClient>, std::optional<QString>, QString, QString) -> QCoro::Task<QString> {
        if (state.kind == DiagnosticsExportState::Kind::failed)
            throw APIError { state.value, std::nullopt };
        co_return state.value;
    });
    QCoro::waitFor(exporter->exportArchive(std::nullopt, std::nullopt, QString()));
    return exporter;
}

// The three maintenance cards: an update found, the daemon not installed, an export done and one
// that failed.
void maintenanceCards(QWidget *page)
{
    AppPictures &p = pictures();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto *update = new UpdateCardView([] {
        MaintenanceCards::UpdateInput input;
        input.availableVersion = QStringLiteral("1.5.0");
        input.canCheck = true;
        input.configured = true;
        input.automaticUpdates = true;
        input.lastCheck = QDateTime(QDate(2026, 3, 4), QTime(9, 30), QTimeZone::utc());
        input.version = QStringLiteral("1.4.2");
        input.channel = QStringLiteral("正式版");
        return input;
    }, page);
    layout->addWidget(update);
    layout->addWidget(new HelperCardView(*p.showcase.core, *p.helperSettings, page));
    auto reveal = std::make_shared<NoReveal>();
    layout->addWidget(new DiagnosticsCardView(*p.showcase.core,
        *exporterIn(DiagnosticsExportState::exported(
                        QStringLiteral("/home/user/.local/state/Palvex/logs/Palvex-diag-2026-03-04T09-30-00Z-3F9A1C.zip")),
            page),
        reveal, page));
    layout->addWidget(new DiagnosticsCardView(*p.showcase.core,
        *exporterIn(DiagnosticsExportState::failed(QStringLiteral("诊断导出失败（退出码 3）")), page), reveal, page));
    layout->addStretch(1);
}

// Failed actions of the maintenance cards: an uninstall without a polkit authority leaves the
// daemon's badge as the daemon is (ready), with the failure only as the message under it; an
// export the core's end cut short says so in the interface's words.
void maintenanceCardsFailed(QWidget *page)
{
    AppPictures &p = pictures();
    static FakeDaemonService daemon;
    static FakeCompatibilityHelper installed;
    installed.isInstalled = true;
    installed.uninstallResult = ServiceError { PrivilegedRunner::noAuthorityMessage };
    static HelperReadiness readiness(*p.showcase.fakes.helper, daemon, installed, QStringLiteral("/nonexistent/bundle"),
        QStringLiteral("/opt/palvex"));
    static HelperSettings settings(readiness);
    settings.uninstall();
    QDeadlineTimer settled(5000);
    while (settings.busy() && !settled.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(new HelperCardView(*p.showcase.core, settings, page));
    layout->addWidget(new DiagnosticsCardView(*p.showcase.core,
        *exporterIn(DiagnosticsExportState::failed(DiagnosticsTexts::notWrittenPrefix + QStringLiteral("Connection refused")), page),
        std::make_shared<NoReveal>(), page));
    layout->addStretch(1);
}

// The daemon installed where no systemd starts it, and nothing runs it: the card's chip says it
// is not running, with the start command under the row, and the prompt a switch brings up gives
// the same command, wrapped within the sheet, its long pin included.
void helperNotRunning(QWidget *page)
{
    AppPictures &p = pictures();
    const QString command = QStringLiteral("env -i PALVEX_HELPER_CORE=/opt/palvex/helper/palvex "
                                           "PALVEX_HELPER_CLIENT=/opt/palvex/bin/Palvex "
                                           "PALVEX_HELPER_CLIENT_CDHASH=3f9a1c27d04be58a6c19f0e2b7d4a83c5e6f1029 "
                                           "PALVEX_HELPER_PROXY_BACKEND=gnome /opt/palvex/helper/PalvexHelper");
    static FakeHelperClient silent;
    silent.readyResult = ServiceError { QStringLiteral("helper: no daemon at /run/palvex/helper.sock"), HelperIssue::missing };
    static FakeDaemonService daemon;
    static FakeCompatibilityHelper installed;
    installed.isInstalled = true;
    installed.isManaged = false;
    installed.handStart = command;
    static HelperReadiness readiness(silent, daemon, installed, QStringLiteral("/nonexistent/bundle"),
        QStringLiteral("/opt/palvex"));
    static HelperSettings settings(readiness);
    settings.refresh();
    QDeadlineTimer settled(5000);
    while (settings.busy() && !settled.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(new HelperCardView(*p.showcase.core, settings, page));
    // The sheet drawn inside the page, at the size it takes when shown.
    QMessageBox *box = MessageBoxAlertPresenter::makeBox(
        HelperPrompt::alertFor(HelperStatus::notRunning(command), std::nullopt), nullptr);
    box->setParent(page, Qt::Widget);
    box->setAutoFillBackground(true);
    layout->addWidget(box, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
}

} // namespace

std::vector<ShowcaseView> appViews()
{
    return {
        { QStringLiteral("app-dashboard"), { DashboardWindow::defaultWidth, DashboardWindow::defaultHeight }, dashboard },
        { QStringLiteral("maintenance-cards"), { 820, 720 }, maintenanceCards },
        { QStringLiteral("maintenance-cards-failed"), { 820, 440 }, maintenanceCardsFailed },
        { QStringLiteral("maintenance-helper-not-running"), { 820, 620 }, helperNotRunning },
    };
}
