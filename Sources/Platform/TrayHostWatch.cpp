#include "TrayHostWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>

StatusNotifierWatch::StatusNotifierWatch(QObject *parent)
    : TrayHostWatch(parent)
{
}

void StatusNotifierWatch::start()
{
    if (m_started)
        return;
    m_started = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    m_watcher = new QDBusServiceWatcher(watcherService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { set(true); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { set(false); });
    // Another panel took the name over at once: another host, which may draw labels or not.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &before, const QString &after) {
            if (!before.isEmpty() && !after.isEmpty())
                readHost();
        });
    // Watching first, then asking: a watcher that comes in between is not missed.
    set(bus.interface()->isServiceRegistered(watcherService).value());
}

const QStringList &StatusNotifierWatch::labelHosts()
{
    static const QStringList hosts { QStringLiteral("indicator-application-service"),
        QStringLiteral("ayatana-indicator-application-service"), QStringLiteral("gnome-shell") };
    return hosts;
}

void StatusNotifierWatch::set(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    Q_EMIT availabilityChanged(available);
    readHost();
}

void StatusNotifierWatch::readHost()
{
    // The watcher's program, by the process that owns its name (the first word of its command
    // line: the name it was started as; the kernel's short name is cut at 15 characters).
    bool draws = false;
    if (m_available) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QDBusReply<uint> pid = bus.interface()->servicePid(watcherService);
        if (pid.isValid() && pid.value() > 0) {
            QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid.value()));
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray first = file.read(4096).split('\0').value(0);
                draws = labelHosts().contains(QFileInfo(QString::fromLocal8Bit(first)).fileName());
            }
        }
    }
    if (draws == m_drawsLabels)
        return;
    m_drawsLabels = draws;
    Q_EMIT labelsChanged(draws);
}
