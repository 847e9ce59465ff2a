/*
 * Publishes the application's tray entry on the session bus as a StatusNotifierItem object with
 * its menu exported beside it. StatusNotifierTray holds every piece of state: pixmaps, tooltip,
 * label, and the wanted and registered flags. StatusNotifierItemObject is a thin child whose
 * property getters read that state through its tray reference, and whose signals the tray's
 * setters emit so the host reads the properties again. make() returns a tray only after both
 * object paths are exported. setVisible then drives sync(), which claims or gives up the
 * per-instance bus name and registers it with the watcher.
 */
#include "ui/menubar/StatusNotifierTray.h"

#include "ui/menubar/DBusMenuExporter.h"

#include "Platform/TrayHostWatch.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QImage>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace {

// Object path and interface of the watcher's RegisterStatusNotifierItem call; the bus name comes
// from TrayHostWatch::watcherService.
const QString watcherPath = u"/StatusNotifierWatcher"_s;
const QString watcherInterface = u"org.kde.StatusNotifierWatcher"_s;

} // namespace

StatusNotifierItemObject::StatusNotifierItemObject(StatusNotifierTray &tray)
    : QObject(&tray)
    , m_tray(tray)
{
}

QString StatusNotifierItemObject::id() const
{
    return QCoreApplication::applicationName();
}

QString StatusNotifierItemObject::title() const
{
    return QCoreApplication::applicationName();
}

StatusNotifierPixmaps StatusNotifierItemObject::iconPixmap() const
{
    // The pixmaps converted in the last setIcon; empty before any icon is set.
    return m_tray.m_pixmaps;
}

StatusNotifierToolTip StatusNotifierItemObject::toolTip() const
{
    // Only the third field carries the tooltip text; the other fields stay empty.
    return { QString(), {}, m_tray.m_toolTip, QString() };
}

QDBusObjectPath StatusNotifierItemObject::menu() const
{
    // Must match the path exportObjects registered the DBusMenuExporter under.
    return QDBusObjectPath(StatusNotifierTray::menuPath);
}

QString StatusNotifierItemObject::label() const
{
    return m_tray.m_label;
}

QString StatusNotifierItemObject::labelGuide() const
{
    return m_tray.m_labelGuide;
}

void StatusNotifierItemObject::Activate(int, int)
{
    Q_EMIT m_tray.activated();
}

// Secondary clicks are accepted and ignored, as are scrolls below.
void StatusNotifierItemObject::SecondaryActivate(int, int) { }

void StatusNotifierItemObject::ContextMenu(int, int)
{
    // A host that does not draw the exported menu asks the item to show its own.
    Q_EMIT m_tray.activated();
}

void StatusNotifierItemObject::Scroll(int, const QString &) { }

std::unique_ptr<StatusNotifierTray> StatusNotifierTray::make(TrayHostWatch *host, QObject *parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no connected bus or no bus interface, names cannot be claimed, so null lets
    // makeTrayIcon fall back to Qt's icon.
    if (!bus.isConnected() || !bus.interface())
        return nullptr;
    // The constructor is private, hence new rather than make_unique.
    std::unique_ptr<StatusNotifierTray> tray(new StatusNotifierTray(host, bus, parent));
    // If export fails, the unique_ptr goes out of scope here and destroys the half-built tray.
    if (!tray->exportObjects())
        return nullptr;
    return tray;
}

StatusNotifierTray::StatusNotifierTray(TrayHostWatch *host, QDBusConnection bus, QObject *parent)
    : TrayIcon(parent)
    , m_host(host)
    , m_bus(std::move(bus))
{
    TrayBusTypes::registerAll();
    static int count = 0;
    // The static counter is shared by all trays in the process and never reset, so each tray gets
    // its own name; e.g. pid 4242 and a second tray give org.kde.StatusNotifierItem-4242-2.
    m_service = u"org.kde.StatusNotifierItem-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++count);
    // Both objects are QObject children of the tray and are deleted with it.
    m_item = new StatusNotifierItemObject(*this);
    m_menu = new DBusMenuExporter(this);
    if (m_host) {
        // Only a tray that holds its name re-announces; a hidden tray waits for setVisible(true)
        // instead.
        connect(m_host, &TrayHostWatch::availabilityChanged, this, [this](bool available) {
            // A new watcher knows nothing of the item: tell it.
            if (available && m_registered)
                registerWithWatcher();
        });
    }
}

StatusNotifierTray::~StatusNotifierTray()
{
    // Giving up the name first lets the host drop the item before its objects disappear.
    if (m_registered)
        m_bus.unregisterService(m_service);
    m_bus.unregisterObject(itemPath);
    m_bus.unregisterObject(menuPath);
}

bool StatusNotifierTray::exportObjects()
{
    // All slots, signals and properties are exported so the host can read IconPixmap and the
    // others and call Activate.
    const auto flags = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
    if (!m_bus.registerObject(itemPath, m_item, flags))
        return false;
    if (!m_bus.registerObject(menuPath, m_menu, flags)) {
        // Rolls back the item path so a failed export leaves neither object registered.
        m_bus.unregisterObject(itemPath);
        return false;
    }
    return true;
}

bool StatusNotifierTray::isAvailable() const
{
    return m_host && m_host->isAvailable();
}

bool StatusNotifierTray::showsLabel() const
{
    return m_host && m_host->isAvailable() && m_host->drawsLabels();
}

void StatusNotifierTray::setIcon(const QIcon &icon)
{
    m_icon = icon;
    // Rebuilds the pixmap list from each size the icon reports; an icon that reports no sizes
    // yields an empty list.
    m_pixmaps.clear();
    const QList<QSize> sizes = icon.availableSizes();
    for (const QSize &size : sizes)
        m_pixmaps << StatusNotifierPixmap::fromImage(icon.pixmap(size).toImage());
    // Emitted even when the icon did not change, unlike the tooltip and label setters.
    Q_EMIT m_item->NewIcon();
}

void StatusNotifierTray::setToolTip(const QString &text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    Q_EMIT m_item->NewToolTip();
}

void StatusNotifierTray::setLabel(const QString &label, const QString &guide)
{
    if (label == m_label && guide == m_labelGuide)
        return;
    m_label = label;
    m_labelGuide = guide;
    Q_EMIT m_item->XAyatanaNewLabel(m_label, m_labelGuide);
}

void StatusNotifierTray::setVisible(bool visible)
{
    m_wanted = visible;
    sync();
}

void StatusNotifierTray::setContextMenu(QMenu *menu)
{
    m_menu->setMenu(menu);
}

void StatusNotifierTray::sync()
{
    // Already matching, so repeated setVisible(true) calls do not register again.
    if (m_wanted == m_registered)
        return;
    if (m_wanted) {
        // If the name cannot be claimed, m_registered stays false, so the next sync tries again.
        if (!m_bus.registerService(m_service))
            return;
        m_registered = true;
        // Skipped inside when no watcher is available; the constructor's availability handler
        // completes it later.
        registerWithWatcher();
    } else {
        // Giving the name up is how the host learns the item is gone.
        m_bus.unregisterService(m_service);
        m_registered = false;
    }
}

void StatusNotifierTray::registerWithWatcher()
{
    if (!isAvailable())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        TrayHostWatch::watcherService, watcherPath, watcherInterface, u"RegisterStatusNotifierItem"_s);
    call.setArguments({ m_service });
    // The reply is not awaited, so a slow or failing watcher does not block the caller.
    m_bus.asyncCall(call);
}

std::unique_ptr<TrayIcon> makeTrayIcon(TrayHostWatch *host, QObject *parent)
{
    if (std::unique_ptr<StatusNotifierTray> own = StatusNotifierTray::make(host, parent))
        return own;
    // Reached when make() returned null: no session bus, or the object paths could not be
    // registered.
    return std::make_unique<SystemTrayIcon>(host, parent);
}
