/*
 * Forwards each CoreActions operation unchanged to the Core held by reference. The coroutine
 * operations hand back Core's own task, so the caller awaits Core's work directly, and the results
 * and errors come from Core.
 */
#include "ui/app/CoreCommandActions.h"

#include "engine/Core.h"

void CoreCommandActions::setSystemProxy(bool on)
{
    m_core.setSystemProxy(on);
}

void CoreCommandActions::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
{
    m_core.requestTakeover(target, control, keepCoreOnDisable);
}

void CoreCommandActions::testAll()
{
    m_core.testAll();
}

void CoreCommandActions::selectOption(const QString &group, const QString &option)
{
    // The interface's selectOption maps onto Core::select, whose name differs.
    m_core.select(group, option);
}

void CoreCommandActions::testGroup(const QString &group)
{
    m_core.testGroup(group);
}

void CoreCommandActions::testNode(const QString &node)
{
    m_core.testNode(node);
}

void CoreCommandActions::setMode(const QString &mode)
{
    m_core.setMode(mode);
}

void CoreCommandActions::selectGlobal(const QString &option)
{
    m_core.selectGlobal(option);
}

void CoreCommandActions::testNodes(const QStringList &nodes)
{
    m_core.testNodes(nodes);
}

void CoreCommandActions::reload()
{
    m_core.reload();
}

void CoreCommandActions::scheduleAutomaticLatencyTests(bool force)
{
    m_core.scheduleAutomaticLatencyTests(force);
}

void CoreCommandActions::enableAutomaticLatencyTesting()
{
    m_core.enableAutomaticLatencyTesting();
}

QCoro::Task<std::optional<QString>> CoreCommandActions::updateSubscriptions()
{
    // The optional message is passed through exactly as Core produces it; nothing is added here.
    return m_core.updateSubscriptions();
}

QCoro::Task<> CoreCommandActions::switchProfile(QString name)
{
    // The name is taken by value and moved into Core's call.
    return m_core.switchProfile(std::move(name));
}

QCoro::Task<std::optional<QString>> CoreCommandActions::resetSubscriptionTraffic()
{
    return m_core.resetSubscriptionTraffic();
}
