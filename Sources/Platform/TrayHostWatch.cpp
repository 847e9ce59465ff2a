#include "TrayHostWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>

StatusNotifierWatch::StatusNotifierWatch(QObject *parent)
    : TrayHostWatch(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    m_watcher = new QDBusServiceWatcher(watcherService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { set(true); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { set(false); });
    // Watching first, then asking: a watcher that comes in between is not missed.
    m_available = bus.interface()->isServiceRegistered(watcherService).value();
}

void StatusNotifierWatch::set(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    Q_EMIT availabilityChanged(available);
}
