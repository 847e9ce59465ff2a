/*
 * Bodies of the do-nothing commands that are coroutines, plus the empty synchronous profile
 * commands of NoConfigCommands. Each task completes without waiting on anything. It answers a
 * default-constructed value, std::nullopt (no failure) or nothing. The one exception is
 * IdleLive::route, which fails with the not-running error.
 */
#include "IdleCommands.h"

#include "api/APIError.h"
#include "engine/ConfigOperations.h"

// The cancel token is ignored, and the answer is an empty cache.
QCoro::Task<DNSCache> IdleLive::dnsCache(CancelToken)
{
    co_return DNSCache {};
}

QCoro::Task<DNSFlushResult> IdleLive::flushDNS(CancelToken)
{
    co_return DNSFlushResult {};
}

// Throws the message the configuration operations use for a core that is not running, so a view
// asking for a route sees the same error it would get with no core.
QCoro::Task<RouteResult> IdleLive::route(QString)
{
    throw APIError { ConfigOperations::notRunningMessage, std::nullopt };
    // This co_return is never reached, but it makes route() a coroutine, so the throw above
    // travels through the task to whoever awaits it instead of leaving route() directly.
    co_return RouteResult {};
}

QCoro::Task<> NoConfigCommands::switchProfile(QString)
{
    co_return;
}

// Answering std::nullopt means "no failure" for every optional-string command in this class.
QCoro::Task<std::optional<QString>> NoConfigCommands::validate(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> NoConfigCommands::saveConfig(QString, std::optional<QString>)
{
    co_return std::nullopt;
}

// The draft check is never called, and the answer is an empty string.
QCoro::Task<QString> NoConfigCommands::copyDraftAndSwitch(QString, QString, DraftCheck)
{
    co_return QString();
}

QCoro::Task<> NoConfigCommands::renameProfile(QString, QString)
{
    co_return;
}

// The synchronous profile commands neither record the call nor throw.
void NoConfigCommands::refreshProfiles() { }
void NoConfigCommands::createProfile(const QString &, const QString &) { }
void NoConfigCommands::duplicateProfile(const QString &, const QString &) { }
void NoConfigCommands::removeProfile(const QString &) { }

// The import preview is a default-constructed PreparedProfileImport.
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
