#include "ui/context/CoreWatch.h"

#include "engine/Core.h"

#include "Platform/Defaults.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>

CoreWatch::CoreWatch(Core &core, QObject *parent)
    : QObject(parent)
{
    const QMetaObject *meta = core.metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("poke()"));
    QSet<int> connected;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal() || connected.contains(property.notifySignalIndex()))
            continue;
        connected.insert(property.notifySignalIndex());
        connect(&core, property.notifySignal(), this, slot);
    }
    // The groups whose values the live data and the takeover publish themselves.
    for (const auto signal : { &Core::takeoverChanged, &Core::trafficChanged, &Core::connectionsChanged })
        connect(&core, signal, this, &CoreWatch::poke);
    connect(&core.defaults(), &Defaults::changed, this, &CoreWatch::poke);
}

void CoreWatch::poke()
{
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_queued = false;
        Q_EMIT changed();
    }, Qt::QueuedConnection);
}
