/*
 * Implements the system clipboard and two layers of CoreActions. The base class's optional
 * operations do nothing, and the ones that return a task answer no failure. CoreCommands forwards
 * each call unchanged to the Core it holds by reference. Task-returning commands give back Core's
 * own task, so callers await Core's work directly.
 */
#include "UiContext.h"

#include "engine/Core.h"

#include <QClipboard>
#include <QGuiApplication>

void SystemClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void CoreCommands::setSystemProxy(bool on)
{
    m_core.setSystemProxy(on);
}

void CoreCommands::requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable)
{
    m_core.requestTakeover(target, control, keepCoreOnDisable);
}

void CoreCommands::testAll()
{
    m_core.testAll();
}

void CoreCommands::selectOption(const QString &group, const QString &option)
{
    m_core.select(group, option);
}

void CoreCommands::testGroup(const QString &group)
{
    m_core.testGroup(group);
}

void CoreCommands::testNode(const QString &node)
{
    m_core.testNode(node);
}

// These bodies are empty so that recorders and views that never start these operations need not
// override them.
void CoreActions::setMode(const QString &) { }
void CoreActions::selectGlobal(const QString &) { }
void CoreActions::testNodes(const QStringList &) { }
void CoreActions::reload() { }
void CoreActions::refreshIPInfo(bool) { }

// An empty optional is the "no failure" answer.
QCoro::Task<std::optional<QString>> CoreActions::setIPv6(bool)
{
    co_return std::nullopt;
}

void CoreActions::scheduleAutomaticLatencyTests(bool) { }
void CoreActions::enableAutomaticLatencyTesting() { }
void CoreActions::clearLogs() { }

QCoro::Task<std::optional<QString>> CoreActions::updateSubscriptions()
{
    co_return std::nullopt;
}

// The default finishes at once and never throws.
QCoro::Task<> CoreActions::switchProfile(QString)
{
    co_return;
}

void CoreActions::closeConnection(quint64) { }
void CoreActions::clearConnections() { }
void CoreActions::observeActiveConnections(bool, const QString &) { }
void CoreActions::closeAllConnections() { }

void CoreCommands::setMode(const QString &mode)
{
    m_core.setMode(mode);
}

void CoreCommands::selectGlobal(const QString &option)
{
    m_core.selectGlobal(option);
}

void CoreCommands::testNodes(const QStringList &nodes)
{
    m_core.testNodes(nodes);
}

void CoreCommands::reload()
{
    m_core.reload();
}

void CoreCommands::refreshIPInfo(bool force)
{
    // Core applies each answer itself; nothing waits for the task.
    m_core.refreshIPInfo(force);
}

// This is not a coroutine: it returns Core's task itself, so a caller's co_await receives Core's
// result or exception.
QCoro::Task<std::optional<QString>> CoreCommands::setIPv6(bool on)
{
    return m_core.setIPv6(on);
}

void CoreCommands::scheduleAutomaticLatencyTests(bool force)
{
    m_core.scheduleAutomaticLatencyTests(force);
}

void CoreCommands::enableAutomaticLatencyTesting()
{
    m_core.enableAutomaticLatencyTesting();
}

QCoro::Task<std::optional<QString>> CoreCommands::updateSubscriptions()
{
    return m_core.updateSubscriptions();
}

// The name is taken by value, so it is moved into Core instead of being copied again.
QCoro::Task<> CoreCommands::switchProfile(QString name)
{
    return m_core.switchProfile(std::move(name));
}

void CoreCommands::clearLogs()
{
    m_core.clearLogs();
}

// Like the other defaults, this answers no failure without doing anything.
QCoro::Task<std::optional<QString>> CoreActions::resetSubscriptionTraffic()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreCommands::resetSubscriptionTraffic()
{
    return m_core.resetSubscriptionTraffic();
}

void CoreCommands::closeConnection(quint64 id)
{
    m_core.closeConnection(id);
}

void CoreCommands::clearConnections()
{
    m_core.clearConnections();
}

void CoreCommands::observeActiveConnections(bool on, const QString &source)
{
    m_core.observeActiveConnections(on, source);
}

void CoreCommands::closeAllConnections()
{
    m_core.closeAllConnections();
}
