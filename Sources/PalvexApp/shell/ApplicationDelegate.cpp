/*
 * Connects the application's lifetime to Core. `launch` runs once: it builds the optional tray
 * entry, applies visibility, and then re-applies it after each defaults change. It also watches
 * problem notices so a new one brings the main window forward. Tray-host changes, wake-ups, path
 * reports and show requests from later launches are routed into Core or the window host.
 * `m_launched` and `m_quit` gate what those later events may still do. `quit` runs once, stopping
 * the core before the after-stop step.
 */
#include "shell/ApplicationDelegate.h"

#include "engine/Core.h"
#include "shell/SingleInstance.h"

#include "Platform/Defaults.h"
#include "Platform/TrayHostWatch.h"
#include "Platform/WakeSource.h"

ApplicationDelegate::ApplicationDelegate(Core &core, WindowHost &windows, ActivationPolicy &policy, bool trayAvailable,
    QObject *parent)
    : QObject(parent)
    , m_core(core)
    , m_windows(windows)
    , m_policy(policy)
    , m_trayAvailable(trayAvailable)
{
}

ApplicationDelegate::~ApplicationDelegate() = default;

void ApplicationDelegate::launch(const StatusItemFactory &makeStatusItem)
{
    // A second launch would connect the defaults and notice signals again and build a second tray
    // entry.
    if (m_launched)
        return;
    m_launched = true;
    if (makeStatusItem) {
        // The factory gets callbacks bound to this delegate; an empty factory leaves no tray
        // entry, which is why later code checks `m_statusItem` first.
        m_statusItem = makeStatusItem(
            m_core, [this] { showDashboard(); }, [this](std::optional<Pane> pane) { showWindow(pane); });
    }
    // Applied before the connect so the policy is right at launch even if no defaults change
    // follows.
    applyVisibility();
    connect(&m_core.defaults(), &Defaults::changed, this, &ApplicationDelegate::applyVisibility);
    // The notice present now counts as new, as every later one with another id.
    connect(&m_core, &Core::noticesChanged, this, &ApplicationDelegate::noticeChanged);
    // Called directly so a notice already present at launch opens the window, not just later ones.
    noticeChanged();
    m_windows.activateApplication();
}

void ApplicationDelegate::applyVisibility()
{
    // The tray entry's visibility uses the same rule with the current tray availability, so it is
    // hidden whenever no tray host exists.
    ApplicationVisibility::apply(m_core.defaults(), m_policy, m_trayAvailable);
    if (m_statusItem)
        m_statusItem->setVisible(ApplicationVisibility::read(m_core.defaults(), m_trayAvailable).menuBarIconShown);
}

void ApplicationDelegate::followTrayHost(TrayHostWatch &host)
{
    connect(&host, &TrayHostWatch::availabilityChanged, this, &ApplicationDelegate::setTrayAvailable);
    setTrayAvailable(host.isAvailable());
}

void ApplicationDelegate::setTrayAvailable(bool available)
{
    // Repeated reports of the same state are ignored, so the main window is not reopened for each
    // one.
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    // Before launch or after quit only the flag is kept; launch's own `applyVisibility` reads it
    // later.
    if (!m_launched || m_quit)
        return;
    applyVisibility();
    // The tray entry was the way in: the window is, now.
    if (!available)
        openMainWindow();
}

void ApplicationDelegate::noticeChanged()
{
    const std::optional<ProblemNotice> &notice = m_core.problemNotice();
    // Passive notices, notices without an id, and the one already shown open nothing.
    if (!notice || notice->passive || notice->id.isNull() || notice->id == m_lastNotice)
        return;
    // Remembered across a clearing, so the same notice published again opens nothing.
    m_lastNotice = notice->id;
    openMainWindow();
}

void ApplicationDelegate::followNetwork(WakeSource &wake, PathSource &paths)
{
    // A second call would connect both sources again, and Core would be told twice about every
    // wake-up.
    if (m_followingNetwork)
        return;
    m_followingNetwork = true;
    connect(&wake, &WakeSource::woke, this, [this] { m_core.networkEnvironmentChanged(); });
    connect(&paths, &PathSource::pathReported, this, &ApplicationDelegate::pathReported);
}

void ApplicationDelegate::pathReported(const QString &key, const QString &signature)
{
    // Core hears only when `m_paths` reports a change for that key.
    if (m_paths.record(key, signature))
        m_core.networkEnvironmentChanged();
}

void ApplicationDelegate::acceptShowRequests(SingleInstance &instance)
{
    // Only the first instance is followed; later calls neither reconnect nor call `acceptRequests`
    // again.
    if (m_instance)
        return;
    m_instance = &instance;
    connect(&instance, &SingleInstance::showRequested, this, &ApplicationDelegate::openMainWindow);
    instance.acceptRequests();
}

void ApplicationDelegate::openMainWindow()
{
    m_windows.openWindow(WindowHost::mainWindow);
    m_windows.activateApplication();
}

void ApplicationDelegate::showDashboard()
{
    m_windows.openWindow(WindowHost::dashboardWindow);
    m_windows.activateApplication();
}

void ApplicationDelegate::showWindow(std::optional<Pane> pane)
{
    // The pane is set before the window opens, so it opens on that pane.
    if (pane)
        m_core.setRequestedPane(*pane);
    openMainWindow();
}

void ApplicationDelegate::inspectStatusMenu()
{
    if (m_core.attachment() && m_statusItem)
        m_statusItem->inspectMenu();
}

void ApplicationDelegate::quit()
{
    // Setting `m_quit` also stops `setTrayAvailable` from opening windows during shutdown.
    if (m_quit)
        return;
    m_quit = true;
    // Later launches stop being answered before anything else, so none can reopen a window while
    // the core stops.
    if (m_instance)
        m_instance->stopAnswering();
    Q_EMIT quitting();
    // The core is stopped before the after-stop step, which may install a waiting update.
    m_core.run().stopForQuit();
    if (m_afterCoreStop)
        m_afterCoreStop();
}
