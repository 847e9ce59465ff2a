/*
 * Hosts the dashboard: a tab strip and a show-main-window button over a slot that holds one page
 * at a time. The tabInfos table drives both the tab-to-text conversions and the strip's options.
 * setTab swaps pages, and build registers or withdraws the active-connections viewer through
 * observe, which acts only on a change of m_observing. closeEvent and the destructor withdraw that
 * registration. The colour scheme comes from the stored appearance, or from the desktop's scheme
 * when that setting is system, and is applied again when the setting changes.
 */
#include "DashboardWindow.h"

#include "DashboardClientsView.h"
#include "DashboardRequestsTab.h"
#include "DashboardTexts.h"
#include "DashboardTrafficView.h"

#include "engine/Core.h"
#include "engine/SharedEnums.h"
#include "shell/WindowHost.h"
#include "ui/kit/AppTexts.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/SettingsKit.h"
#include "ui/context/UiContext.h"
#include "ui/pages/dns/DNSView.h"
#include "ui/pages/logs/LogsView.h"
#include "ui/kit/WindowChrome.h"

#include "Platform/Defaults.h"
#include "Platform/Localization.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// title refers to a DashboardTexts string instead of holding a copy.
struct TabInfo {
    DashboardWindow::Tab tab;
    const char *name;
    const QString &title;
    const char *symbol;
};

// Built once on first use; its order is the order of the segments in the strip.
const std::vector<TabInfo> &tabInfos()
{
    using Tab = DashboardWindow::Tab;
    static const std::vector<TabInfo> infos {
        { Tab::recent, "recent", DashboardTexts::recent, "clock" },
        { Tab::active, "active", DashboardTexts::active, "arrow.up.arrow.down" },
        { Tab::dns, "dns", DashboardTexts::dns, "globe" },
        { Tab::clients, "clients", DashboardTexts::clients, "desktopcomputer" },
        { Tab::traffic, "traffic", DashboardTexts::traffic, "tablecells" },
        { Tab::logs, "logs", DashboardTexts::logs, "list.bullet.rectangle" },
    };
    return infos;
}

// Only these two tabs need the core to report active connections.
bool showsActiveConnections(DashboardWindow::Tab tab)
{
    return tab == DashboardWindow::Tab::active || tab == DashboardWindow::Tab::clients;
}

} // namespace

// A linear search over tabInfos; a value missing from the table gives an empty string.
QString DashboardWindow::toString(Tab tab)
{
    for (const TabInfo &info : tabInfos()) {
        if (info.tab == tab)
            return QString::fromLatin1(info.name);
    }
    return QString();
}

// Matching is exact and case-sensitive: "traffic" gives Tab::traffic, while "Traffic" gives none.
std::optional<DashboardWindow::Tab> DashboardWindow::tabFrom(const QString &text)
{
    for (const TabInfo &info : tabInfos()) {
        if (text == QLatin1StringView(info.name))
            return info.tab;
    }
    return std::nullopt;
}

DashboardWindow::DashboardWindow(UiContext &context, WindowHost &host, AppNames &names, QWidget *parent)
    : QMainWindow(parent), m_context(context), m_host(host), m_names(names)
{
    setObjectName(u"dashboardWindow"_s);
    setWindowTitle(Localization::translateKey(AppTexts::dashboardTitle));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minWidth, minHeight);
    OverlayScrollStyle::install();

    auto *backdrop = new Backdrop(this);
    auto *column = new QVBoxLayout(backdrop);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->setSpacing(16);
    std::vector<Segmented<Tab>::TypedOption> options;
    for (const TabInfo &info : tabInfos())
        options.push_back({ info.tab, info.title, QString::fromLatin1(info.symbol) });
    m_tabs = new Segmented<Tab>(options, backdrop);
    m_tabs->setObjectName(u"dashboardTabs"_s);
    m_tabs->setFixedWidth(tabsWidth);
    // The strip is set before its selectionChanged is connected, so this setValue never reaches
    // setTab.
    m_tabs->setValue(m_tab);
    headerRow->addWidget(m_tabs);
    headerRow->addStretch(1);
    auto *showMain = new RoundIconButton(u"macwindow"_s, false, backdrop);
    showMain->setObjectName(u"dashboardShowMain"_s);
    showMain->setAccessibleName(Localization::translateKey(DashboardTexts::showMainWindow));
    showMain->setToolTip(Localization::translateKey(DashboardTexts::showMainWindow));
    m_showMain = showMain;
    headerRow->addWidget(showMain);
    column->addLayout(headerRow);
    column->addWidget(new InsetDivider(0, 1.0, backdrop));

    m_pageSlot = new QVBoxLayout;
    m_pageSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pageSlot, 1);
    setCentralWidget(backdrop);

    // The first page is built here directly, because setTab returns early when the tab equals
    // m_tab.
    m_page = build(m_tab);
    m_pageSlot->addWidget(m_page);

    // A strip with no selection yields no value and leaves the page as it is.
    connect(m_tabs, &GlassSegmented::selectionChanged, this, [this] {
        if (const std::optional<Tab> chosen = m_tabs->value())
            setTab(*chosen);
    });
    connect(m_showMain, &QAbstractButton::clicked, this, [this] { m_host.openWindow(WindowHost::mainWindow); });
    // The lambda captures the live commands object, not the window, and reports visibility under
    // source.
    new WindowVisibilityObserver(this, [live = &m_context.commands.live](bool visible) {
        live->setWindowVisible(visible, source);
    });
    // Only a change of the appearance key repaints the scheme; other settings are ignored.
    connect(&m_context.core.defaults(), &Defaults::changed, this, [this](const QString &key) {
        if (key == Appearances::storageKey)
            applyScheme();
    });
    applyScheme();
}

// m_observing is false after an accepted close, so the withdrawal is sent only once.
DashboardWindow::~DashboardWindow()
{
    // A window deleted without a close (the application quitting) withdraws its viewer as well.
    if (m_observing)
        m_context.commands.live.observeActiveConnections(false, source);
}

// Recent and active share one page maker, which is told through its last argument whether to show
// active connections.
QWidget *DashboardWindow::build(Tab tab)
{
    QWidget *page = nullptr;
    switch (tab) {
    case Tab::recent: page = makeDashboardRequestsTab(m_context, m_names, false); break;
    case Tab::active: page = makeDashboardRequestsTab(m_context, m_names, true); break;
    case Tab::dns: page = new DNSView(m_context, { true }); break;
    case Tab::clients: page = new DashboardClientsView(m_context.core); break;
    case Tab::traffic: page = new DashboardTrafficView(m_context.core); break;
    case Tab::logs: page = new LogsView(m_context, true); break;
    }
    // Runs after the page is made. Going from active to clients keeps the registration; going from
    // active to dns withdraws it.
    observe(showsActiveConnections(tab));
    return page;
}

void DashboardWindow::setTab(Tab tab)
{
    // Choosing the current tab again keeps its page instead of rebuilding it.
    if (tab == m_tab)
        return;
    m_tab = tab;
    // The strip is only set when the change came from outside it, such as from tabFrom's result.
    if (m_tabs->value() != tab)
        m_tabs->setValue(tab);
    QWidget *old = m_page;
    if (old) {
        // Hidden first, so the page lets go of its loops and registrations now.
        old->hide();
        m_pageSlot->removeWidget(old);
        // Deletion waits for the event loop; the page is already out of the layout and hidden.
        old->deleteLater();
    }
    m_page = build(tab);
    m_pageSlot->addWidget(m_page);
}

void DashboardWindow::observe(bool on)
{
    // Repeated calls with the same state send nothing to the core.
    if (on == m_observing)
        return;
    m_observing = on;
    m_context.commands.live.observeActiveConnections(on, source);
}

void DashboardWindow::closeEvent(QCloseEvent *event)
{
    // The base class decides acceptance; an ignored close keeps both visibility and the viewer
    // registration.
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    m_context.commands.live.setWindowVisible(false, source);
    // Cleared first so that the destructor does not withdraw a second time.
    m_observing = false;
    m_context.commands.live.observeActiveConnections(false, source);
}

void DashboardWindow::setSystemScheme(DS::Scheme scheme)
{
    // Stored even when the appearance setting overrides it, so it applies once the setting returns
    // to system.
    m_systemScheme = scheme;
    applyScheme();
}

DS::Scheme DashboardWindow::effectiveScheme() const
{
    // Light or dark overrides the desktop; system falls through to the last scheme passed to
    // setSystemScheme.
    switch (Appearances::stored(m_context.core.defaults())) {
    case Appearance::light:
        return DS::Scheme::light;
    case Appearance::dark:
        return DS::Scheme::dark;
    case Appearance::system:
        break;
    }
    return m_systemScheme;
}

void DashboardWindow::applyScheme()
{
    DS::applyScheme(this, effectiveScheme());
}
