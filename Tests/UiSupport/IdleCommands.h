// Commands that do nothing, for views that are only drawn or whose test watches something else.
// They live here, in the tests' support, so that nothing linked into the application can fall
// back on a command that does nothing.
#pragma once

#include "engine/EngineCommands.h"
#include "engine/LatencyCommands.h"
#include "engine/LiveCommands.h"
#include "engine/ProfileCommands.h"
#include "engine/ProfileEditCommands.h"
#include "engine/PublicIPCommands.h"
#include "engine/RoutingCommands.h"
#include "engine/RunCommands.h"
#include "engine/SubscriptionCommands.h"
#include "engine/TakeoverCommands.h"

// What the live data's commands do where nobody runs them: nothing; the reads answer empty, and
// the route test fails as without a core.
class IdleLive : public LiveCommands {
public:
    void closeConnection(quint64) override { }
    void clearConnections() override { }
    void observeActiveConnections(bool, const QString &) override { }
    void closeAllConnections() override { }
    void setWindowVisible(bool, const QString &) override { }
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel) override;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) override;
    QCoro::Task<RouteResult> route(QString target) override;
};

// The takeover's and the run's commands where nobody runs them: nothing.
class IdleTakeover final : public TakeoverCommands {
public:
    void setSystemProxy(bool) override { }
    void requestTakeover(TakeoverMode, TakeoverControl, bool) override { }
};

class IdleRun final : public RunCommands {
public:
    void start(bool) override { }
    void stop() override { }
    void restart() override { }
    void clearLogs() override { }
};

// The profile, edit and subscription commands of actions that stand for none of them: each does
// nothing (an edit or update answers no failure). Tests override the few they watch.
class NoConfigCommands : public ProfileCommands, public ProfileEditCommands, public SubscriptionCommands {
public:
    QCoro::Task<> switchProfile(QString name) override;
    QCoro::Task<std::optional<QString>> validate(QString text) override;
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override;
    QCoro::Task<QString> copyDraftAndSwitch(QString target, QString text, DraftCheck check) override;
    QCoro::Task<> renameProfile(QString from, QString to) override;
    void refreshProfiles() override;
    void createProfile(const QString &name, const QString &contents) override;
    void duplicateProfile(const QString &name, const QString &as) override;
    void removeProfile(const QString &name) override;
    QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, std::optional<QString> name) override;
    QCoro::Task<> importProfile(QString name, QString text) override;
    void reload() override;
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override;

    QCoro::Task<std::optional<QString>> addNode(QString input) override;
    QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription) override;
    QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> linkPolicyRule(
        QString group, PolicyGroupUse usage, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected) override;

    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;
    void dismissSubscriptionNotice(const SubscriptionNotice &notice) override;
    QCoro::Task<std::optional<QString>> addSubscription(
        QString name, QString url, QString filter, QString userAgent, qint64 intervalHours) override;
    QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url, QString filter,
        QString userAgent, qint64 intervalHours, std::optional<QString> name,
        std::optional<QString> expectedPath) override;
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override;
    QCoro::Task<> loadNodeCatalog(bool force) override;
};

// The routing, latency and public-address commands where nobody runs them: nothing.
class IdleRouting final : public RoutingCommands {
public:
    void selectOption(const QString &, const QString &) override { }
    void changeMode(const QString &) override { }
    void selectGlobal(const QString &) override { }
};

class IdleLatency final : public LatencyCommands {
public:
    void testAll() override { }
    void testGroup(const QString &) override { }
    void testNode(const QString &) override { }
    void testNodes(const QStringList &) override { }
    void scheduleAutomaticTests(bool) override { }
    void enableAutomaticTests() override { }
};

class IdlePublicIP final : public PublicIPCommands {
public:
    void refreshIPInfo(bool) override { }
};
