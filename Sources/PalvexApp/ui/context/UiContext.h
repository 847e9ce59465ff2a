// What every view is handed: Core to read, the engine's commands, and the clipboard.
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

#include "Platform/Clipboard.h"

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

// The profile, edit and subscription commands of actions that stand for none of them: each does
// nothing (an edit or update answers no failure). Tests override the few they watch.
class NoConfigCommands : public ProfileCommands, public ProfileEditCommands, public SubscriptionCommands {
public:
    QCoro::Task<> switchProfile(QString name) override;
    QCoro::Task<std::optional<QString>> validate(QString text) override;
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override;
    QCoro::Task<> copyDraftAndSwitch(QString target, QString text, DraftCheck check) override;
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

// Where the views' commands go: Core's concern objects in the application (CoreCommands), a
// test's fakes otherwise. Each default does nothing; a fake overrides the concerns it watches, or
// commands() whole.
class CoreActions {
public:
    virtual ~CoreActions() = default;
    virtual EngineCommands commands();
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

// The commands as Core runs them: its concern objects themselves.
class CoreCommands final : public CoreActions {
public:
    explicit CoreCommands(Core &core) : m_core(core) { }
    EngineCommands commands() override;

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
