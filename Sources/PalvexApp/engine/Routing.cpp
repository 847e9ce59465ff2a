#include "engine/Routing.h"

#include "engine/ConfigOperations.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/TakeoverState.h"
#include "engine/SettingsKeys.h"

Routing::Routing(ChangeBatcher &batcher, QObject *parent)
    : QObject(parent)
    , m_changes(batcher, [this] { Q_EMIT changed(); })
{
}

void Routing::adoptCoreMode(const QString &mode)
{
    // While a change of mode or profile is under way the report may already be out of date.
    if (!isMode(mode) || !canChangeRouting() || mode == m_mode)
        return;
    // Remembered too, so that the next start of this profile asks for what the core runs now.
    const ChangeBatch batch(*m_changes.batcher());
    setMode(mode);
    SettingsKeys::routingMode(m_config->configPath()).write(*m_defaults, mode);
}

void Routing::adoptCoreGlobalRoute(GlobalRoute route)
{
    if (!canChangeRouting() || m_globalRoute == route)
        return;
    const ChangeBatch batch(*m_changes.batcher());
    // Another exit than the one shown is what the core uses now: the next start asks for it.
    if (m_globalRoute && m_globalRoute->selected != route.selected)
        SettingsKeys::routingGlobal(m_config->configPath()).write(*m_defaults, route.selected);
    setGlobalRoute(std::move(route));
}
