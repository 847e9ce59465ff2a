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
#include "system/Takeover.h"

#include "Platform/CancelToken.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Core;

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

// The operations views start, while they move onto the concern objects; production forwards to
// Core (CoreCommands), tests record. The defaults do nothing (and an update answers no failure).
class CoreActions : public TakeoverCommands,
                    public RoutingCommands,
                    public LatencyCommands,
                    public PublicIPCommands,
                    public LiveCommands {
public:
    ~CoreActions() override = default;
    void setMode(const QString &mode) override;
    void selectGlobal(const QString &option) override;
    void testNodes(const QStringList &nodes) override;
    void refreshIPInfo(bool force) override;
    void scheduleAutomaticLatencyTests(bool force) override;
    void enableAutomaticLatencyTesting() override;
    void clearLogs() override;
    void closeConnection(quint64 id) override;
    void clearConnections() override;
    void observeActiveConnections(bool on, const QString &source) override;
    void closeAllConnections() override;
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel) override;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) override;
    void setWindowVisible(bool visible, const QString &source) override;
    QCoro::Task<RouteResult> route(QString target) override;

    // All of them as the views take them. The profile, edit and subscription commands are the
    // concern's own (CoreCommands) or a test's fakes; here they do nothing.
    virtual EngineCommands commands();
};

// The operations as Core runs them.
class CoreCommands final : public CoreActions {
public:
    explicit CoreCommands(Core &core) : m_core(core) { }
    EngineCommands commands() override;
    void setSystemProxy(bool on) override;
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) override;
    void testAll() override;
    void selectOption(const QString &group, const QString &option) override;
    void testGroup(const QString &group) override;
    void testNode(const QString &node) override;
    void setMode(const QString &mode) override;
    void selectGlobal(const QString &option) override;
    void testNodes(const QStringList &nodes) override;
    void refreshIPInfo(bool force) override;
    void scheduleAutomaticLatencyTests(bool force) override;
    void enableAutomaticLatencyTesting() override;
    void clearLogs() override;
    void closeConnection(quint64 id) override;
    void clearConnections() override;
    void observeActiveConnections(bool on, const QString &source) override;
    void closeAllConnections() override;
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel) override;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) override;
    void setWindowVisible(bool visible, const QString &source) override;
    QCoro::Task<RouteResult> route(QString target) override;

private:
    Core &m_core;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Empties the clipboard, then puts the text on it as plain text.
    virtual void setText(const QString &text) = 0;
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
