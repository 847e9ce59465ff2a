/*
 * Folds Core's property notifications, its profile and subscription signals and its defaults'
 * changes into one changed() signal, emitted once per pass of the event loop however many sources
 * fired.
 */
#include "ui/kit/CoreWatch.h"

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
    // Several properties may share one notify signal; the set connects each signal once, so one
    // change pokes once.
    QSet<int> connected;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.hasNotifySignal() || connected.contains(property.notifySignalIndex()))
            continue;
        connected.insert(property.notifySignalIndex());
        connect(&core, property.notifySignal(), this, slot);
    }
    // The profile and subscription groups are read on ConfigOperations: no property of Core
    // announces them, their group signals do.
    connect(&core, &Core::profileChanged, this, &CoreWatch::poke);
    connect(&core, &Core::subscriptionsChanged, this, &CoreWatch::poke);
    connect(&core.defaults(), &Defaults::changed, this, &CoreWatch::poke);
}

void CoreWatch::poke()
{
    // Pokes before the queued call runs are absorbed; the flag clears before emitting, so a poke
    // from a changed() handler starts a new round.
    if (m_queued)
        return;
    m_queued = true;
    QMetaObject::invokeMethod(this, [this] {
        m_queued = false;
        Q_EMIT changed();
    }, Qt::QueuedConnection);
}
