// Pictures of the settings page on the showcase Core: the window's detail column, a narrow one
// with the icons-only jump bar, the whole column at its own height, and the language change's
// confirmation under the title bar a window manager gives it.
#include "ShowcaseViews.h"

#include "Showcase.h"

#include "ui/context/UiContext.h"
#include "ui/kit/NamedTitle.h"
#include "ui/kit/SettingsKit.h"
#include "ui/window/OverviewView.h"
#include "ui/window/SettingsSection.h"
#include "ui/window/ToolbarPills.h"
#include "ui/window/settings/AppearanceCards.h"
#include "ui/window/settings/MenuBarSettingsCard.h"
#include "ui/window/settings/ProxyCards.h"

#include "shell/DiagnosticsExporter.h"
#include "shell/Updater.h"

#include "Platform/FileReveal.h"
#include "Platform/LoginItem.h"
#include "Platform/ToolRunner.h"
#include "Platform/TrayHostWatch.h"

#include "system/HelperReadiness.h"
#include "system/HelperSettings.h"

#include "SystemFakes.h"
#include "IdleUiParts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

struct SettingsPictures {
    Showcase::ShowcaseCore showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    struct NoReveal : FileReveal {
        void reveal(const QString &) override { }
    };
    // Registered: the picture shows the switch on.
    struct OnLoginItem : LoginItemService {
        Status status() const override { return Status::enabled; }
        std::optional<QString> registerItem() override { return std::nullopt; }
        std::optional<QString> unregisterItem() override { return std::nullopt; }
    };
    FakeDaemonService daemon;
    FakeCompatibilityHelper compatibility;
    std::unique_ptr<HelperReadiness> readiness;
    std::unique_ptr<HelperSettings> helperSettings;
    std::unique_ptr<DiagnosticsExporter> diagnostics;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<UiContext> context;

    SettingsPictures()
    {
        context = std::make_unique<UiContext>(UiContext { *showcase.core, actions, clipboard });
        readiness = std::make_unique<HelperReadiness>(*showcase.fakes.helper, daemon, compatibility,
            QStringLiteral("/nonexistent/bundle"), QStringLiteral("/opt/palvex"));
        helperSettings = std::make_unique<HelperSettings>(*readiness);
        diagnostics = std::make_unique<DiagnosticsExporter>(
            QStringLiteral("/home/user/.local/state/Palvex/logs"), std::make_shared<ProcessToolRunner>());
        updater = std::make_unique<Updater>(Updater::Options {});
        showcase.core->setAutoStart(true);
    }

    SettingsPageServices services()
    {
        SettingsPageServices s;
        s.helperSettings = helperSettings.get();
        s.trayAvailable = true;
        s.diagnostics = diagnostics.get();
        s.reveal = std::make_shared<NoReveal>();
        s.updater = updater.get();
        s.loginItem = std::make_shared<OnLoginItem>();
        s.applyLanguage = [](AppLanguage) { };
        return s;
    }
};

SettingsPictures &pictures()
{
    static SettingsPictures instance;
    return instance;
}

OverviewView *place(QWidget *page)
{
    auto *view = new OverviewView(*pictures().context, pictures().services(), page);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    return view;
}

void settings(QWidget *page)
{
    place(page);
}

// The whole column: the page grows until nothing is left to scroll.
void settingsFull(QWidget *page)
{
    OverviewView *view = place(page);
    page->show();
    QApplication::processEvents();
    QScrollArea *scroll = view->scrollArea();
    const int content = scroll->widget()->heightForWidth(scroll->viewport()->width());
    const int height = page->height() - scroll->viewport()->height()
        + (content > 0 ? content : scroll->widget()->sizeHint().height());
    page->resize(page->width(), height);
    QApplication::processEvents();
}

// The tray card under a host that draws icons only: the speed modes are disabled and the row
// says why.
void trayCardIconsOnly(QWidget *page)
{
    static FixedTrayHost host(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    auto *group = new SettingsGroup(SettingsSections::info(SettingsSection::menuBar).groupTitle, page);
    group->addRow(new MenuBarSettingsCard(pictures().showcase.core->defaults(), &host, group));
    layout->addWidget(group);
    layout->addStretch(1);
}

// A desktop without a system proxy setting (Xfce): the toolbar's pills and the proxy card say
// so, never that the proxy is taken over, and the card copies the terminal proxy command.
void proxyNoDesktop(QWidget *page)
{
    static Showcase::ShowcaseCore xfce(true);
    static UiContext context { *xfce.core, pictures().actions, pictures().clipboard };
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto *pills = new ToolbarPills(context, page);
    layout->addWidget(pills, 0, Qt::AlignLeft);
    auto *group = new SettingsGroup(SettingsSections::info(SettingsSection::network).groupTitle, page);
    group->addRow(new SystemProxyCard(context, group));
    layout->addWidget(group);
    layout->addStretch(1);
}

// A window manager's title bar over a box of its width: the title in bold, cut where the bar's
// controls begin (what a title too long for the box loses).
class TitleBarStandIn : public QWidget {
public:
    explicit TitleBarStandIn(QMessageBox *box, QWidget *parent) : QWidget(parent), m_box(box) { }
    QSize sizeHint() const override { return { m_box->sizeHint().width(), 28 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Mid));
        QFont bold = m_box->font();
        bold.setBold(true);
        painter.setFont(bold);
        painter.setPen(palette().color(QPalette::WindowText));
        const int room = width() - NamedTitle::titleBarControls;
        const QString shown = m_box->windowTitle();
        painter.save();
        painter.setClipRect(QRect(0, 0, NamedTitle::titleBarControls / 2 + room, height()));
        painter.drawText(QRect(NamedTitle::titleBarControls / 2, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        painter.restore();
        painter.drawText(QRect(width() - NamedTitle::titleBarControls / 2, 0, NamedTitle::titleBarControls / 2 - 10, height()),
            Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("–  □  ✕"));
    }

private:
    QMessageBox *m_box;
};

// The language change's confirmation, drawn inside the page at the size it takes when shown.
void languageConfirmation(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    QMessageBox *box = LanguageCard::makeConfirmation(nullptr);
    box->setParent(page, Qt::Widget);
    box->setAutoFillBackground(true);
    auto *bar = new TitleBarStandIn(box, page);
    layout->addWidget(bar, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(box, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    page->show();
    QApplication::processEvents();
    bar->setFixedWidth(box->width());
}

} // namespace

std::vector<ShowcaseView> settingsViews()
{
    return {
        { QStringLiteral("settings"), { 908, 860 }, settings },
        { QStringLiteral("settings-narrow"), { 688, 640 }, settings },
        { QStringLiteral("settings-full"), { 908, 0 }, settingsFull },
        { QStringLiteral("settings-tray-icons-only"), { 908, 328 }, trayCardIconsOnly },
        { QStringLiteral("settings-proxy-no-desktop"), { 908, 260 }, proxyNoDesktop },
        { QStringLiteral("settings-language-confirmation"), { 560, 260 }, languageConfirmation },
    };
}
