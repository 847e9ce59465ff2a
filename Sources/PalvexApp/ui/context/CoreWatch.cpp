/*
 * Coalesces Core's change signals into one notification: each watched signal calls poke, which
 * queues a single changed() per turn of the event loop.
 */
#include "ui/context/CoreWatch.h"

#include "engine/Core.h"

#include "Platform/Defaults.h"

// Every group's signal: each concern publishes its own values, so Core's properties name only some
// of them.
CoreWatch::CoreWatch(Core &core, QObject *parent)
    : CoreWatch(core,
          { &Core::statusChanged, &Core::logsChanged, &Core::takeoverChanged, &Core::profileChanged,
              &Core::trafficChanged, &Core::connectionsChanged, &Core::policiesChanged, &Core::latencyChanged,
              &Core::subscriptionsChanged, &Core::publicIPChanged, &Core::noticesChanged, &Core::requestedPaneChanged,
              &Core::autoStartChanged },
          parent)
{
}

CoreWatch::CoreWatch(Core &core, const QList<Group> &groups, QObject *parent)
    : QObject(parent)
{
    for (const Group group : groups)
        connect(&core, group, this, &CoreWatch::poke);
    // The settings are always watched, even when the group list is empty.
    connect(&core.defaults(), &Defaults::changed, this, &CoreWatch::poke);
}

void CoreWatch::poke()
{
    // m_queued stays true from the first poke until the queued call runs, so later pokes in the
    // same burst add nothing.
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before the emit, so a change made by a changed() handler queues a fresh call
        // instead of being lost.
        m_queued = false;
        Q_EMIT changed();
    }, Qt::QueuedConnection);
}
