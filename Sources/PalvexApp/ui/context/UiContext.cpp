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

namespace {

struct IdleRouting final : RoutingCommands {
    void selectOption(const QString &, const QString &) override { }
    void changeMode(const QString &) override { }
    void selectGlobal(const QString &) override { }
};

struct IdleLatency final : LatencyCommands {
    void testAll() override { }
    void testGroup(const QString &) override { }
    void testNode(const QString &) override { }
    void testNodes(const QStringList &) override { }
    void scheduleAutomaticTests(bool) override { }
    void enableAutomaticTests() override { }
};

struct IdlePublicIP final : PublicIPCommands {
    void refreshIPInfo(bool) override { }
};

} // namespace

RoutingCommands &CoreActions::routingCommands()
{
    static IdleRouting idle;
    return idle;
}

LatencyCommands &CoreActions::latencyCommands()
{
    static IdleLatency idle;
    return idle;
}

PublicIPCommands &CoreActions::publicIPCommands()
{
    static IdlePublicIP idle;
    return idle;
}

EngineCommands CoreActions::commands()
{
    static NoConfigCommands none;
    return { takeoverCommands(), routingCommands(), latencyCommands(), publicIPCommands(), liveCommands(), none, none,
        none, runCommands() };
}

EngineCommands CoreCommands::commands()
{
    return m_core.commands();
}

QCoro::Task<DNSCache> IdleLive::dnsCache(CancelToken)
{
    co_return DNSCache {};
}

QCoro::Task<DNSFlushResult> IdleLive::flushDNS(CancelToken)
{
    co_return DNSFlushResult {};
}

QCoro::Task<RouteResult> IdleLive::route(QString)
{
    throw APIError { ConfigOperations::notRunningMessage, std::nullopt };
    co_return RouteResult {};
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
