// What every view is handed: Core to read, the operations views call, and the clipboard.
#pragma once

#include "api/DNSCache.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "config/ConfigGroup.h"
#include "config/PolicyOrganization.h"
#include "config/SubscriptionSource.h"
#include "engine/EngineCommands.h"
#include "engine/LatencyCommands.h"
#include "engine/LiveCommands.h"
#include "engine/LiveTypes.h"
#include "engine/ProfileCommands.h"
#include "engine/ProfileEditCommands.h"
#include "engine/PublicIPCommands.h"
#include "engine/RoutingCommands.h"
#include "engine/SubscriptionCommands.h"
#include "engine/TakeoverCommands.h"
#include "engine/PreparedProfileImport.h"
#include "engine/RunCommands.h"
#include "system/Takeover.h"

#include "Platform/CancelToken.h"
#include "Platform/Clipboard.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Core;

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

// The operations views start, while they move onto the concern objects; production forwards to
// Core (CoreCommands), tests record. The defaults do nothing (and an update answers no failure).
class CoreActions : public ProfileCommands,
                    public ProfileEditCommands,
                    public SubscriptionCommands {
public:
    ~CoreActions() override = default;
    void reload() override;
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override;
    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    QCoro::Task<> switchProfile(QString name) override;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;
    QCoro::Task<std::optional<QString>> validate(QString text) override;
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override;
    QCoro::Task<> copyDraftAndSwitch(QString target, QString text, DraftCheck check) override;
    QCoro::Task<> renameProfile(QString from, QString to) override;
    void refreshProfiles() override;
    void createProfile(const QString &name, const QString &contents) override;
    void duplicateProfile(const QString &name, const QString &as) override;
    void removeProfile(const QString &name) override;
    QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, QString name) override;
    QCoro::Task<> importProfile(QString name, QString text) override;
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override;
    QCoro::Task<> loadNodeCatalog(bool force) override;
    QCoro::Task<std::optional<QString>> saveProxyChain( ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription) override;
    QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> linkPolicyRule( QString group, PolicyGroupUse usage, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url, QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name, std::optional<QString> expectedPath) override;
    void dismissSubscriptionNotice(const SubscriptionNotice &notice) override;

    // All of them as the views take them; the concerns that moved off come from the subclass
    // (the defaults do nothing, a test hands its fakes).
    virtual EngineCommands commands()
    {
        return { takeoverCommands(), routingCommands(), latencyCommands(), publicIPCommands(), liveCommands(),
            *this, *this, *this, runCommands() };
    }
    virtual TakeoverCommands &takeoverCommands() { return m_idleTakeover; }
    virtual LiveCommands &liveCommands() { return m_idleLive; }
    virtual RunCommands &runCommands() { return m_idleRun; }
    virtual RoutingCommands &routingCommands();
    virtual LatencyCommands &latencyCommands();
    virtual PublicIPCommands &publicIPCommands();

private:
    IdleTakeover m_idleTakeover;
    IdleLive m_idleLive;
    IdleRun m_idleRun;
};

// The operations as Core runs them.
class CoreCommands final : public CoreActions {
public:
    explicit CoreCommands(Core &core) : m_core(core) { }
    // The concerns that take their commands themselves are handed out by Core.
    EngineCommands commands() override;
    void reload() override;
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override;
    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    QCoro::Task<> switchProfile(QString name) override;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;
    QCoro::Task<std::optional<QString>> validate(QString text) override;
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override;
    QCoro::Task<> copyDraftAndSwitch(QString target, QString text, DraftCheck check) override;
    QCoro::Task<> renameProfile(QString from, QString to) override;
    void refreshProfiles() override;
    void createProfile(const QString &name, const QString &contents) override;
    void duplicateProfile(const QString &name, const QString &as) override;
    void removeProfile(const QString &name) override;
    QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, QString name) override;
    QCoro::Task<> importProfile(QString name, QString text) override;
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override;
    QCoro::Task<> loadNodeCatalog(bool force) override;
    QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription) override;
    QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> linkPolicyRule(
        QString group, PolicyGroupUse usage, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url,
        QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name,
        std::optional<QString> expectedPath) override;
    void dismissSubscriptionNotice(const SubscriptionNotice &notice) override;

private:
    Core &m_core;
};

// The system clipboard.
class SystemClipboard final : public Clipboard {
public:
    void setText(const QString &text) override;
};

struct UiContext {
    UiContext(Core &core, CoreActions &actions, Clipboard &clipboard)
        : core(core), actions(actions), commands(actions.commands()), clipboard(clipboard) { }
    UiContext(Core &core, CoreActions &actions, EngineCommands commands, Clipboard &clipboard)
        : core(core), actions(actions), commands(commands), clipboard(clipboard) { }

    Core &core;
    CoreActions &actions;
    EngineCommands commands;
    Clipboard &clipboard;
};
