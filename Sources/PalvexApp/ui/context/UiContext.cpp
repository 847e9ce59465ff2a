#include "ui/context/UiContext.h"

#include "api/APIError.h"
#include "config/ProfileStore.h"
#include "engine/Core.h"
#include "engine/LiveFeed.h"
#include "engine/TakeoverOperations.h"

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

EngineCommands CoreCommands::commands()
{
    return m_core.commands(CoreActions::commands());
}

void CoreActions::reload() { }

QCoro::Task<std::optional<QString>> CoreActions::setIPv6(bool)
{
    co_return std::nullopt;
}


QCoro::Task<std::optional<QString>> CoreActions::updateSubscriptions()
{
    co_return std::nullopt;
}

QCoro::Task<> CoreActions::switchProfile(QString)
{
    co_return;
}


void CoreCommands::reload()
{
    m_core.reload();
}

QCoro::Task<std::optional<QString>> CoreCommands::setIPv6(bool on)
{
    return m_core.setIPv6(on);
}

QCoro::Task<std::optional<QString>> CoreCommands::updateSubscriptions()
{
    return m_core.updateSubscriptions();
}

QCoro::Task<> CoreCommands::switchProfile(QString name)
{
    return m_core.switchProfile(std::move(name));
}

QCoro::Task<std::optional<QString>> CoreActions::resetSubscriptionTraffic()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreCommands::resetSubscriptionTraffic()
{
    return m_core.resetSubscriptionTraffic();
}

QCoro::Task<std::optional<QString>> CoreActions::validate(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreActions::saveConfig(QString, std::optional<QString>)
{
    co_return std::nullopt;
}

QCoro::Task<> CoreActions::copyDraftAndSwitch(QString, QString, DraftCheck)
{
    co_return;
}

QCoro::Task<> CoreActions::renameProfile(QString, QString)
{
    co_return;
}

void CoreActions::refreshProfiles() { }

QCoro::Task<PreparedProfileImport> CoreActions::prepareProfileImport(QString, QString)
{
    co_return PreparedProfileImport {};
}

QCoro::Task<> CoreActions::importProfile(QString, QString)
{
    co_return;
}

QCoro::Task<PreparedProfileImport> CoreCommands::prepareProfileImport(QString source, QString name)
{
    return m_core.prepareProfileImport(std::move(source), std::move(name));
}

QCoro::Task<> CoreCommands::importProfile(QString name, QString text)
{
    return m_core.importProfile(std::move(name), std::move(text));
}
void CoreActions::createProfile(const QString &, const QString &) { }
void CoreActions::duplicateProfile(const QString &, const QString &) { }
void CoreActions::removeProfile(const QString &) { }

QCoro::Task<std::optional<QString>> CoreCommands::validate(QString text)
{
    return m_core.validate(std::move(text));
}

QCoro::Task<std::optional<QString>> CoreCommands::saveConfig(QString text, std::optional<QString> expected)
{
    return m_core.saveConfig(std::move(text), std::move(expected));
}

QCoro::Task<> CoreCommands::copyDraftAndSwitch(QString target, QString text, DraftCheck check)
{
    return m_core.copyDraftAndSwitch(std::move(target), std::move(text), std::move(check));
}

QCoro::Task<> CoreCommands::renameProfile(QString from, QString to)
{
    return m_core.renameProfile(std::move(from), std::move(to));
}

void CoreCommands::refreshProfiles()
{
    m_core.refreshProfiles();
}

namespace {

ProfileStore &storeOf(const Core &core)
{
    if (ProfileStore *store = core.profileStore())
        return *store;
    throw APIError { ConfigOperations::noProfileStoreMessage, std::nullopt };
}

} // namespace

void CoreCommands::createProfile(const QString &name, const QString &contents)
{
    storeOf(m_core).create(name, contents);
}

void CoreCommands::duplicateProfile(const QString &name, const QString &as)
{
    storeOf(m_core).duplicate(name, as);
}

void CoreCommands::removeProfile(const QString &name)
{
    storeOf(m_core).remove(name);
}

QCoro::Task<SubscriptionCatalog> CoreActions::subscriptionCatalog(QString)
{
    co_return SubscriptionCatalog {};
}

QCoro::Task<> CoreActions::loadNodeCatalog(bool)
{
    co_return;
}

QCoro::Task<SubscriptionCatalog> CoreCommands::subscriptionCatalog(QString text)
{
    return m_core.config().subscriptionCatalog(std::move(text));
}

QCoro::Task<> CoreCommands::loadNodeCatalog(bool force)
{
    return m_core.loadNodeCatalog(force);
}

QCoro::Task<DNSCache> IdleLive::dnsCache(CancelToken)
{
    co_return DNSCache {};
}

QCoro::Task<DNSFlushResult> IdleLive::flushDNS(CancelToken)
{
    co_return DNSFlushResult {};
}

QCoro::Task<std::optional<QString>> CoreActions::saveProxyChain(ConfigGroup, std::optional<QString>, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreCommands::saveProxyChain(
    ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected)
{
    return m_core.saveProxyChain(std::move(chain), std::move(originalName), std::move(path), std::move(expected));
}

QCoro::Task<RouteResult> IdleLive::route(QString)
{
    throw APIError { ConfigOperations::notRunningMessage, std::nullopt };
    co_return RouteResult {};
}

QCoro::Task<std::optional<QString>> CoreActions::removeEntry(QString, bool)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreActions::makeDefaultPolicy(QString, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreActions::linkPolicyRule(QString, PolicyGroupUse, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreActions::deleteProxyChain(QString, QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CoreActions::editSubscription(
    SubscriptionSource, QString, QString, QString, qint64, std::optional<QString>, std::optional<QString>)
{
    co_return std::nullopt;
}

void CoreActions::dismissSubscriptionNotice(const SubscriptionNotice &) { }

QCoro::Task<std::optional<QString>> CoreCommands::removeEntry(QString name, bool isSubscription)
{
    return m_core.removeEntry(std::move(name), isSubscription);
}

QCoro::Task<std::optional<QString>> CoreCommands::makeDefaultPolicy(QString group, QString path, QString expected)
{
    return m_core.makeDefaultPolicy(std::move(group), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> CoreCommands::linkPolicyRule(
    QString group, PolicyGroupUse usage, QString path, QString expected)
{
    return m_core.linkPolicyRule(std::move(group), std::move(usage), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> CoreCommands::deleteProxyChain(QString name, QString path, QString expected)
{
    return m_core.deleteProxyChain(std::move(name), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> CoreCommands::editSubscription(SubscriptionSource source, QString url,
    QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name,
    std::optional<QString> expectedPath)
{
    return m_core.editSubscription(std::move(source), std::move(url), std::move(filter), std::move(userAgent),
        intervalHours, std::move(name), std::move(expectedPath));
}

void CoreCommands::dismissSubscriptionNotice(const SubscriptionNotice &notice)
{
    m_core.dismissSubscriptionNotice(notice);
}
