#include "ui/menubar/MenuBarStatusItem.h"

#include "Platform/Localization.h"

#include "ui/context/CoreWatch.h"
#include "ui/context/UiContext.h"

#include "engine/Core.h"
#include "engine/Latency.h"
#include "engine/LiveData.h"
#include "engine/LiveFeed.h"
#include "engine/Routing.h"
#include "engine/TakeoverOperations.h"
#include "shell/DiagnosticsExporter.h"

#include "Platform/Defaults.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>

using namespace Qt::StringLiterals;

MenuBarStatusItem::MenuBarStatusItem(Core &core, ShowDashboard showDashboard, ShowWindow showWindow,
    std::unique_ptr<TrayIcon> tray, Services services, QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_showDashboard(std::move(showDashboard))
    , m_showWindow(std::move(showWindow))
    , m_tray(std::move(tray))
    , m_services(std::move(services))
    , m_menuModel(core, [exporter = QPointer<DiagnosticsExporter>(m_services.diagnostics)] {
        return exporter && exporter->state().kind == DiagnosticsExportState::Kind::exporting;
    })
{
    Q_ASSERT(m_services.actions && m_services.clipboard);
    Q_ASSERT(m_services.routing && m_services.latency);
    m_settings = MenuBarSettings::read(m_core.defaults());
    m_layout = MenuBarLayout::make(m_settings.mode, MenuBarSettings::speedFont(m_settings.fontSize));

    m_menu.setObjectName(u"statusMenu"_s);
    m_menuModel.trackRootMenu(&m_menu);
    // Filled just before it shows: by Qt for a click, by the host over D-Bus for an exported menu.
    connect(&m_menu, &QMenu::aboutToShow, this, [this] {
        menuNeedsUpdate(&m_menu);
        menuWillOpen();
    });
    connect(&m_menu, &QMenu::aboutToHide, this, &MenuBarStatusItem::menuDidClose);
    m_tray->setContextMenu(&m_menu);
    connect(m_tray.get(), &TrayIcon::activated, this, [this] { popUpCopy(QCursor::pos()); });

    refreshSettings();
    m_services.latency->enableAutomaticTests();
    // The image shows the speeds: it follows every change of Core, the traffic's too.
    connect(new CoreWatch(core, this), &CoreWatch::changed, this, &MenuBarStatusItem::scheduleRefresh);
    connect(&m_core.defaults(), &Defaults::changed, this, &MenuBarStatusItem::refreshSettings);
    if (m_services.diagnostics)
        m_menuModel.watch().watch(m_services.diagnostics, &DiagnosticsExporter::stateChanged);
    // The exported menu follows the snapshot, published only when what it shows changed. While a
    // menu freezes the snapshot, it follows Core itself: its host may show it without asking.
    connect(&m_menuModel, &MenuBarModel::valueChanged, this, &MenuBarStatusItem::followState, Qt::QueuedConnection);
    connect(&m_menuModel.watch(), &CoreWatch::changed, this, [this] {
        if (m_menuModel.frozen())
            followState();
    });
    // A host that draws the exported menu itself may read it once, without AboutToShow, and
    // treat an item with no rows as having no menu (xfce4-panel then shows its own on a right
    // click): the menu holds its rows from the start, and each opening fills it afresh. The first
    // image too, so the host never shows an empty entry. A host reads both over D-Bus, through
    // this thread's event queue, after the registration that follows this constructor: a fill
    // queued here still comes first.
    const auto fill = [this] {
        menuNeedsUpdate(&m_menu);
        refreshImage();
    };
    if (m_services.fillOnFirstPass)
        QMetaObject::invokeMethod(this, fill, Qt::QueuedConnection);
    else
        fill();

    // Nowhere to click: the window is the way in.
    if (!m_tray->isAvailable() && m_showWindow && !m_services.windowShown)
        m_showWindow(std::nullopt);
}

MenuBarStatusItem::~MenuBarStatusItem()
{
    m_core.feed().watchRates(false, rateWatcher);
    m_tray->setVisible(false);
    m_tray->setContextMenu(nullptr);
    if (m_popped)
        delete m_popped.data();
}

void MenuBarStatusItem::setVisible(bool visible)
{
    m_shown = visible;
    m_tray->setVisible(visible);
    followRates();
    // After a first fill left to the event loop.
    QMetaObject::invokeMethod(this, &MenuBarStatusItem::followState, Qt::QueuedConnection);
}

void MenuBarStatusItem::followRates()
{
    // The speeds the entry shows (in its tooltip) stay live while the window is hidden.
    m_core.feed().watchRates(m_shown && m_tray->isAvailable() && m_layout.mode != MenuBarDisplayMode::iconOnly, rateWatcher);
}

void MenuBarStatusItem::refreshSettings()
{
    const MenuBarSettings next = MenuBarSettings::read(m_core.defaults());
    const QFont font = MenuBarSettings::speedFont(next.fontSize);
    if (next.mode != m_layout.mode || font != m_layout.font)
        m_layout = MenuBarLayout::make(next.mode, font);
    m_settings = next;
    followRates();
    scheduleRefresh();
}

void MenuBarStatusItem::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_refreshPending = false;
            refreshImage();
        },
        Qt::QueuedConnection);
}

void MenuBarStatusItem::refreshImage()
{
    ++m_refreshCount;
    const bool dark = m_services.darkPanel && m_services.darkPanel();
    const CoreState state = m_core.displayedCoreState();
    const bool failed = state.isFailed();
    const bool dimmed
        = m_settings.dimWhenNotProxying && !m_core.takeoverOperations().displayedSystemProxyOn() && !m_core.takeoverOperations().displayedEnhancedModeOn();
    MenuBarImageKey key;
    key.mode = m_layout.mode;
    key.font = m_layout.font;
    const bool showsSpeeds = m_layout.mode != MenuBarDisplayMode::iconOnly;
    key.upload = showsSpeeds ? m_core.live().displayedRates().up.menuText : QString();
    key.download = showsSpeeds ? m_core.live().displayedRates().down.menuText : QString();
    const QString letter = MenuBarLabel::modeLetter(m_core.routing().mode());
    key.modeMark = m_settings.showsMode && m_layout.mode != MenuBarDisplayMode::speedOnly ? letter : QString();
    key.showsMode = m_settings.showsMode;
    key.dark = dark;
    key.ink = MenuBarLabel::ink(failed, dark, dimmed);
    key.failed = failed;

    if (key != m_imageCache.lastKey) {
        m_imageCache.lastKey = key;
        m_image = MenuBarLabel::image(
            m_layout, key.upload, key.download, key.modeMark, key.showsMode, key.dark, key.ink, key.failed, 2);
        ++m_imageCount;
        // The host's icon is the mark alone: only its own parts redraw it.
        MenuBarImageKey trayKey = key;
        trayKey.mode = MenuBarDisplayMode::iconOnly;
        trayKey.upload.clear();
        trayKey.download.clear();
        if (trayKey != m_trayKey) {
            m_trayKey = trayKey;
            QIcon icon;
            icon.addPixmap(QPixmap::fromImage(MenuBarLabel::trayImage(trayKey, 22)));
            icon.addPixmap(QPixmap::fromImage(MenuBarLabel::trayImage(trayKey, 44)));
            m_trayIcon = icon;
            m_tray->setIcon(icon);
        }
        Q_EMIT imageChanged();
    }

    // Hosts that draw text beside the icon get the speeds there too.
    m_tray->setLabel(MenuBarLabel::trayText(m_layout.mode, key.upload, key.download), MenuBarLabel::trayTextGuide(m_layout.mode));

    const QString label = Localization::translate(MenuBarLabel::accessibilityLabel(
        state, m_settings.showsMode, m_layout.mode, letter, key.upload, key.download));
    if (label != m_accessibilityLabel) {
        m_accessibilityLabel = label;
        m_tray->setToolTip(label);
    }
}

bool MenuBarStatusItem::diagnosticsExporting() const
{
    return m_services.diagnostics && m_services.diagnostics->state().kind == DiagnosticsExportState::Kind::exporting;
}

void MenuBarStatusItem::followState()
{
    // Only while a host has the entry. A menu Qt draws keeps its rows while it is shown (the
    // updaters change them); it catches up when it closes. The rebuild keeps the exported ids,
    // so the host hears only what changed.
    if (!m_shown || m_menu.isVisible() || (m_popped && m_popped->isVisible()))
        return;
    // The model's snapshot is current unless a menu freezes it.
    const bool same = m_menuModel.frozen() ? MenuBarState::make(m_core, diagnosticsExporting()) == m_exportedState
                                           : m_menuModel.value() == m_exportedState;
    if (same)
        return;
    build(&m_menu);
}

PolicyLatencyLookup MenuBarStatusItem::lookup() const
{
    QSet<QString> tested;
    const Latency::NodeTestMap &tests = m_core.latency().nodeTests();
    for (auto it = tests.cbegin(); it != tests.cend(); ++it)
        tested.insert(it.key());
    return PolicyLatencyLookup(m_core.routing().policyGroups(), m_core.latency().nodeLatencies(), tested);
}

void MenuBarStatusItem::refreshMeasurements()
{
    const PolicyLatencyLookup fresh = lookup();
    // An updater may be replaced by a rebuild it causes: call a copy of the list.
    const QList<Refresher> refreshers = m_measurementRefreshers;
    for (const Refresher &refresher : refreshers)
        refresher(fresh);
}

void MenuBarStatusItem::menuWillOpen()
{
    m_menuIsTracking = true;
    if (!m_menuTimer) {
        m_menuTimer = new QTimer(this);
        m_menuTimer->setInterval(menuTick);
        connect(m_menuTimer, &QTimer::timeout, this, &MenuBarStatusItem::refreshMeasurements);
    }
    m_menuTimer->start();
}

void MenuBarStatusItem::menuDidClose()
{
    m_menuIsTracking = false;
    if (m_menuTimer)
        m_menuTimer->stop();
    // Still shown until this returns.
    QMetaObject::invokeMethod(this, &MenuBarStatusItem::followState, Qt::QueuedConnection);
}

bool MenuBarStatusItem::menuTimerRunning() const
{
    return m_menuTimer && m_menuTimer->isActive();
}

QMenu *MenuBarStatusItem::newMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(u"statusMenuCopy"_s);
    connect(menu, &QMenu::aboutToHide, this, &MenuBarStatusItem::menuDidClose);
    return menu;
}

void MenuBarStatusItem::popUpCopy(const QPoint &at)
{
    if (m_popped && m_popped->isVisible())
        return;
    QMenu *menu = newMenu(nullptr);
    m_popped = menu;
    menuNeedsUpdate(menu);
    menuWillOpen();
    menu->popup(at);
}

void MenuBarStatusItem::inspectMenu()
{
    QTimer::singleShot(0, this, [this] {
        QWidget *window = QApplication::activeWindow();
        if (!window)
            return;
        // 20 from the right edge, 30 from the top.
        popUpCopy(window->mapToGlobal(QPoint(window->width() - 20, 30)));
    });
}
