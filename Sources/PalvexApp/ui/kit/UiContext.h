// What every view is handed: Core to read, the operations views call, and the clipboard.
#pragma once

#include "api/DNSCache.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "config/ConfigGroup.h"
#include "config/PolicyOrganization.h"
#include "config/SubscriptionSource.h"
#include "engine/LiveTypes.h"
#include "engine/PreparedProfileImport.h"
#include "system/Takeover.h"

#include "Platform/CancelToken.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Core;

// The operations views start; each returns at once and Core publishes the outcome. Later views
// add theirs. Production forwards to Core (CoreCommands); tests record.
class CoreActions {
public:
    virtual ~CoreActions() = default;
    virtual void setSystemProxy(bool on) = 0;
    virtual void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) = 0;
    virtual void testAll() = 0;
    virtual void selectOption(const QString &group, const QString &option) = 0;
    virtual void testGroup(const QString &group) = 0;
    virtual void testNode(const QString &node) = 0;

    // The tray menu's operations. Views that never start them need not override: the defaults
    // do nothing (and the update answers no failure).
    virtual void setMode(const QString &mode);
    virtual void selectGlobal(const QString &option);
    virtual void testNodes(const QStringList &nodes);
    virtual void reload();
    // Looks up the exit addresses that are due (every enabled family with `force`).
    virtual void refreshIPInfo(bool force);
    // Turns IPv6 on or off in the active profile; a failure's message.
    virtual QCoro::Task<std::optional<QString>> setIPv6(bool on);
    virtual void scheduleAutomaticLatencyTests(bool force);
    virtual void enableAutomaticLatencyTesting();
    // Fetches every subscription again; a failure's message.
    virtual QCoro::Task<std::optional<QString>> updateSubscriptions();
    // Makes a stored profile the active one; throws APIError, or a daemon problem's ServiceError.
    virtual QCoro::Task<> switchProfile(QString name);
    // Empties the log, lines waiting to be shown included.
    virtual void clearLogs();
    // Starts the subscription traffic counting again; a failure's message.
    virtual QCoro::Task<std::optional<QString>> resetSubscriptionTraffic();

    // The request lists' operations.
    virtual void closeConnection(quint64 id);

    // The configuration page's operations. The check and the save answer none or a finished
    // message; the rest throw APIError, or a store failure that ProfileStore::messageOf reads.
    using DraftCheck = std::function<QCoro::Task<std::optional<QString>>(QString)>;
    virtual QCoro::Task<std::optional<QString>> validate(QString text);
    virtual QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected);
    virtual QCoro::Task<> copyDraftAndSwitch(QString target, QString text, DraftCheck check);
    virtual QCoro::Task<> renameProfile(QString from, QString to);
    virtual void refreshProfiles();
    // Core::profileStore()'s: without a store, APIError "配置目录不可用，请检查权限后重新打开应用".
    virtual void createProfile(const QString &name, const QString &contents);
    virtual void duplicateProfile(const QString &name, const QString &as);
    virtual void removeProfile(const QString &name);
    // A new profile from an address or a file: the checked text with its figures, then stored.
    virtual QCoro::Task<PreparedProfileImport> prepareProfileImport(QString source, QString name);
    virtual QCoro::Task<> importProfile(QString name, QString text);
    // Empties the recent requests; they stay hidden when the core lists them again.
    virtual void clearConnections();
    // A view of the active connections comes (true) or goes, per source ("main", "dashboard").
    virtual void observeActiveConnections(bool on, const QString &source);
    // Closes every open connection of the core.
    virtual void closeAllConnections();

    // The editors' node lists. What a profile text (not necessarily the active one) offers from
    // its subscriptions; throws APIError. Loads the active profile's node catalogue (again with
    // `force`); Core publishes it.
    virtual QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text);
    virtual QCoro::Task<> loadNodeCatalog(bool force);

    // The DNS page's reads and flushes through the control API (15 s each); throw APIError
    // ("未配置控制 API" without a client), or Cancelled once `cancel` trips (the reply is aborted).
    virtual QCoro::Task<DNSCache> dnsCache(CancelToken cancel);
    virtual QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel);
    // A window tells whether it can be seen, per source ("main", "dashboard").
    virtual void setWindowVisible(bool visible, const QString &source);
    // Writes a proxy chain over the text its editor started from (a new one without
    // originalName); none on success, else the message to show.
    virtual QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected);
    // The rules page's route test: the running core's answer for a target; throws APIError
    // ("Palvex 未运行" by default and while no core runs).
    virtual QCoro::Task<RouteResult> route(QString target);

    // Edits of the active profile by the policies, subscriptions and nodes pages; each answers
    // none on success, else the message to show. The guarded ones write only over `expected`,
    // the text read from `path` when the edit began.
    virtual QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription);
    virtual QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected);
    virtual QCoro::Task<std::optional<QString>> linkPolicyRule(
        QString group, PolicyGroupUse usage, QString path, QString expected);
    virtual QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected);
    // Changes a subscription's address, filter, agent, interval and, with `name`, its name (every
    // reference follows); `expectedPath` refuses the edit once another profile is active.
    virtual QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url,
        QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name,
        std::optional<QString> expectedPath);
    // Hides a subscription's change notice for good.
    virtual void dismissSubscriptionNotice(const SubscriptionNotice &notice);
};

// The operations as Core runs them.
class CoreCommands final : public CoreActions {
public:
    explicit CoreCommands(Core &core) : m_core(core) { }
    void setSystemProxy(bool on) override;
    void requestTakeover(TakeoverMode target, TakeoverControl control, bool keepCoreOnDisable) override;
    void testAll() override;
    void selectOption(const QString &group, const QString &option) override;
    void testGroup(const QString &group) override;
    void testNode(const QString &node) override;
    void setMode(const QString &mode) override;
    void selectGlobal(const QString &option) override;
    void testNodes(const QStringList &nodes) override;
    void reload() override;
    void refreshIPInfo(bool force) override;
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override;
    void scheduleAutomaticLatencyTests(bool force) override;
    void enableAutomaticLatencyTesting() override;
    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    QCoro::Task<> switchProfile(QString name) override;
    void clearLogs() override;
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;
    void closeConnection(quint64 id) override;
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
    void clearConnections() override;
    void observeActiveConnections(bool on, const QString &source) override;
    void closeAllConnections() override;
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override;
    QCoro::Task<> loadNodeCatalog(bool force) override;
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel) override;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel) override;
    void setWindowVisible(bool visible, const QString &source) override;
    QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) override;
    QCoro::Task<RouteResult> route(QString target) override;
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
    Core &core;
    CoreActions &actions;
    Clipboard &clipboard;
};
