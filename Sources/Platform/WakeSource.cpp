/*
 * Subscribes once, on the given bus, to logind's PrepareForSleep signal; the slot turns its false
 * argument, sent after resume, into woke().
 */
#include "Platform/WakeSource.h"

using namespace Qt::StringLiterals;

WakeSource::WakeSource(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

bool WakeSource::start()
{
    if (m_started)
        return true;
    if (!m_bus.isConnected())
        return false;
    // m_started holds only a subscription that succeeded, so a failed start() may be called again.
    m_started = m_bus.connect(u"org.freedesktop.login1"_s, u"/org/freedesktop/login1"_s,
        u"org.freedesktop.login1.Manager"_s, u"PrepareForSleep"_s, this, SLOT(prepareForSleep(bool)));
    return m_started;
}

void WakeSource::prepareForSleep(bool sleeping)
{
    if (!sleeping)
        Q_EMIT woke();
}
