#include "ui/context/UiContext.h"

#include "api/APIError.h"
#include "engine/ConfigOperations.h"
#include "engine/Core.h"

#include <QClipboard>
#include <QGuiApplication>

void SystemClipboard::setText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QCoro::Task<> NoConfigCommands::switchProfile(QString)
{
    co_return;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::validate(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::saveConfig(QString, std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<> NoConfigCommands::copyDraftAndSwitch(QString, QString, DraftCheck)
{
    co_return;
}

QCoro::Task<> NoConfigCommands::renameProfile(QString, QString)
{
    co_return;
}

void NoConfigCommands::refreshProfiles() { }
void NoConfigCommands::createProfile(const QString &, const QString &) { }
void NoConfigCommands::duplicateProfile(const QString &, const QString &) { }
void NoConfigCommands::removeProfile(const QString &) { }

QCoro::Task<PreparedProfileImport> NoConfigCommands::prepareProfileImport(QString, std::optional<QString>)
{
    co_return PreparedProfileImport {};
}

QCoro::Task<> NoConfigCommands::importProfile(QString, QString)
{
    co_return;
}

void NoConfigCommands::reload() { }

QCoro::Task<std::optional<QString>> NoConfigCommands::setIPv6(bool)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::addNode(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::removeEntry(QString, bool)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::makeDefaultPolicy(QString, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::linkPolicyRule(QString, PolicyGroupUse, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::saveProxyChain(ConfigGroup, std::optional<QString>, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::deleteProxyChain(QString, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::updateSubscriptions()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::resetSubscriptionTraffic()
{
    co_return std::nullopt;
}

void NoConfigCommands::dismissSubscriptionNotice(const SubscriptionNotice &) { }

QCoro::Task<std::optional<QString>> NoConfigCommands::addSubscription(QString, QString, QString, QString, qint64)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::editSubscription(
    SubscriptionSource, QString, QString, QString, qint64, std::optional<QString>, std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<SubscriptionCatalog> NoConfigCommands::subscriptionCatalog(QString)
{
    co_return SubscriptionCatalog {};
}

QCoro::Task<> NoConfigCommands::loadNodeCatalog(bool)
{
    co_return;
}

EngineCommands CoreActions::commands()
{
    static NoConfigCommands none;
    return { *this, *this, *this, *this, *this, none, none, none };
}

EngineCommands CoreCommands::commands()
{
    return m_core.commands(CoreActions::commands());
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

void CoreActions::setMode(const QString &) { }
void CoreActions::selectGlobal(const QString &) { }
void CoreActions::testNodes(const QStringList &) { }
void CoreActions::refreshIPInfo(bool) { }

void CoreActions::scheduleAutomaticLatencyTests(bool) { }
void CoreActions::enableAutomaticLatencyTesting() { }
void CoreActions::clearLogs() { }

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

void CoreCommands::refreshIPInfo(bool force)
{
    // Core applies each answer itself; nothing waits for the task.
    m_core.refreshIPInfo(force);
}

void CoreCommands::scheduleAutomaticLatencyTests(bool force)
{
    m_core.scheduleAutomaticLatencyTests(force);
}

void CoreCommands::enableAutomaticLatencyTesting()
{
    m_core.enableAutomaticLatencyTesting();
}

void CoreCommands::clearLogs()
{
    m_core.clearLogs();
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

QCoro::Task<DNSCache> CoreActions::dnsCache(CancelToken)
{
    co_return DNSCache {};
}

QCoro::Task<DNSFlushResult> CoreActions::flushDNS(CancelToken)
{
    co_return DNSFlushResult {};
}

void CoreActions::setWindowVisible(bool, const QString &) { }

QCoro::Task<DNSCache> CoreCommands::dnsCache(CancelToken cancel)
{
    const std::optional<APIClient> api = m_core.api();
    if (!api)
        throw APIError { ConfigOperations::noControlAPIMessage, std::nullopt };
    co_return co_await api->dnsCache(std::move(cancel));
}

QCoro::Task<DNSFlushResult> CoreCommands::flushDNS(CancelToken cancel)
{
    const std::optional<APIClient> api = m_core.api();
    if (!api)
        throw APIError { ConfigOperations::noControlAPIMessage, std::nullopt };
    co_return co_await api->flushDNS(std::move(cancel));
}

void CoreCommands::setWindowVisible(bool visible, const QString &source)
{
    m_core.setWindowVisible(visible, source);
}

QCoro::Task<RouteResult> CoreActions::route(QString)
{
    throw APIError { ConfigOperations::notRunningMessage, std::nullopt };
    co_return RouteResult {};
}

QCoro::Task<RouteResult> CoreCommands::route(QString target)
{
    return m_core.config().route(std::move(target));
}

