#include "ui/context/CoreWatch.h"

#include "engine/Core.h"

#include "Platform/Defaults.h"


CoreWatch::CoreWatch(Core &core, QObject *parent)
    : QObject(parent)
{
    // Every group's signal: each concern publishes its own values, so Core's properties name only
    // some of them.
    for (const auto group : { &Core::statusChanged, &Core::logsChanged, &Core::takeoverChanged, &Core::profileChanged,
             &Core::trafficChanged, &Core::connectionsChanged, &Core::policiesChanged, &Core::latencyChanged,
             &Core::subscriptionsChanged, &Core::publicIPChanged, &Core::noticesChanged, &Core::requestedPaneChanged,
             &Core::autoStartChanged })
        connect(&core, group, this, &CoreWatch::poke);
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
