// Configuration operations: the active profile and the profile list (saves, switching, reloads,
// edits of the profile's settings) and the subscriptions (their nodes and groups, updates, change
// notices, counted traffic). Core owns one; its groups are "profile" and "subscriptions". It is
// what views send their profile, edit and subscription commands to.
#pragma once

#include "Platform/ToolRunner.h"
#include "api/PolicyGroup.h"
#include "api/RouteModels.h"
#include "api/SubscriptionModels.h"
#include "api/APIClient.h"
#include "config/ConfigGroup.h"
#include "config/ConfigSummary.h"
#include "config/PolicyOrganization.h"
#include "config/SubscriptionSource.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/LiveTypes.h"
#include "engine/PreparedProfileImport.h"
#include "engine/ProfileCommands.h"
#include "engine/ProfileEditCommands.h"
#include "engine/SubscriptionCommands.h"
#include "engine/SubscriptionTrafficLedger.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class CoreRun;
class RunHelpers;
class TakeoverOperations;
class TakeoverState;
struct CoreServices;
class Defaults;
class Latency;
class Routing;

class ConfigOperations : public QObject,
                         public ProfileCommands,
                         public ProfileEditCommands,
                         public SubscriptionCommands {
    Q_OBJECT

public:
    // `defaults` receives configPath on every assignment.
    ConfigOperations(ChangeBatcher &batcher, Defaults &defaults, QObject *parent = nullptr);

    // Profile group.
    const ConfigSummary &summary() const { return m_summary; }
    const QString &configPath() const { return m_configPath; }
    const QStringList &profileNames() const { return m_profileNames; }
    const std::optional<QString> &switchingProfile() const { return m_switchingProfile; }
    bool reloading() const { return m_reloading; }
    bool updatingProxyChain() const { return m_updatingProxyChain; }
    bool settingIPv6() const { return m_settingIPv6; }

    // Subscriptions group.
    const QList<SubscriptionNode> &catalogNodes() const { return m_catalogNodes; }
    const QList<PolicyGroup> &catalogGroups() const { return m_catalogGroups; }
    const std::optional<QString> &catalogError() const { return m_catalogError; }
    // The core could not read the active profile's catalog at all (catalogError says why), as
    // opposed to a catalog read with warnings.
    bool catalogUnreadable() const { return m_catalogUnreadable; }
    bool loadingCatalog() const { return m_loadingCatalog; }
    const QList<SubscriptionStatus> &subscriptions() const { return m_subscriptions; }
    const QList<SubscriptionNotice> &subscriptionNotices() const { return m_subscriptionNotices; }
    bool updatingSubscriptions() const { return m_updatingSubscriptions; }
    const SubscriptionTrafficLedger &subscriptionTraffic() const { return m_subscriptionTraffic; }
    bool resettingSubscriptionTraffic() const { return m_resettingSubscriptionTraffic; }
    // Replaced by every reset of the ledger: a statistics refresh that began under another revision
    // must not record into it.
    const QUuid &subscriptionTrafficRevision() const { return m_subscriptionTrafficRevision; }

    // Credits a statistics snapshot to the ledger and saves it when that changed anything; skipped
    // while a reset runs or after one ran since `revision` was read.
    void recordSubscriptionTraffic(
        const QList<TrafficStatsEntry> &nodes, const QString &run, const QDateTime &now, const QUuid &revision);
    // Moves a subscription's counted traffic and its shown status to its new name, and saves.
    void renameSubscriptionTraffic(const QString &oldName, const QString &newName);
    // A reset of the ledger: begin answers false while one runs already; finish starts the ledger
    // afresh from `baseline` (the core's current node totals, when it gave them), keeping the
    // aliases; abandon leaves the ledger as it was. Both end the reset.
    bool beginSubscriptionTrafficReset();
    void finishSubscriptionTrafficReset(
        const std::optional<QList<TrafficStatsEntry>> &baseline, const QString &run, const QDateTime &now);
    void abandonSubscriptionTrafficReset() { setResettingSubscriptionTraffic(false); }
    // Writes the ledger to the settings as JSON.
    void saveSubscriptionTraffic();
    // Starts the ledger afresh from the running core's node totals;
    // none at once while a reset runs, a failure's message, or subscriptionTrafficStateChanged
    // when the run changed meanwhile.
    QCoro::Task<std::optional<QString>> resetSubscriptionTraffic() override;
    // Which run the ledger's samples belong to: the core's pid, else the poll run's identity.
    static QString trafficRunIdentity(const CoreRun &run);

    // The concerns the operations read and write; Core calls this once, before any operation.
    void attach(CoreRun &run, Latency &latency, Routing &routing, const TakeoverState &takeover, RunHelpers &runHelpers,
        TakeoverOperations &takeoverOps, const CoreServices &services, CoreAccess core, CoreHooks hooks, RunControl commands,
        ErrorSink errors);

    // Reload: re-reads the active profile and has the running core take it, or restarts the core
    // when listeners, the API address or the enhanced-mode settings changed. Throws APIError.
    QCoro::Task<> reloadAndWait();
    // The same without waiting, while a core runs and no reload or takeover is under way; a
    // failure goes to lastActionError, a success clears it.
    void reload() override;
    // Runs `catalog <profile>` unless one runs or (without `force`) one is younger than 300 s, and
    // publishes the nodes and groups. Never throws.
    QCoro::Task<> loadNodeCatalog(bool force) override;
    // A core tool whose downloads go through the running core's HTTP listener; `input` goes to its
    // standard input (an import's source).
    QCoro::Task<ToolResult> runDownloadTool(QString binary, QStringList arguments,
        std::optional<std::chrono::milliseconds> timeout, std::optional<QByteArray> input = std::nullopt) const;

    // Has the core check a complete profile text; none when it passes. A pass is remembered for
    // 300 s per profile and text (whatever its enhanced-mode value). Nothing is downloaded: a
    // source without a cached copy counts as not downloaded yet, so no save waits on the network.
    QCoro::Task<std::optional<QString>> validate(QString text) override;
    // Checks the text, then writes it over the active profile if that is still the profile it was
    // made for and (with `expected`) still holds `expected`, and has a running core take it. The
    // file is compared with `expected` before the check too, so a conflict is reported first.
    QCoro::Task<std::optional<QString>> saveConfig(QString text, std::optional<QString> expected) override;
    // As validate, and with `fetch` the core also downloads the sources it has no copy of (adding
    // a subscription: a bad address is caught there). A fetching check consults no earlier pass.
    QCoro::Task<std::optional<QString>> checkText(QString text, bool fetch);
    // The write-and-apply half of a save, for `destination` as the caller read it. With
    // `rollbackOnFailure` a refused reload puts `expected` back, and the message begins with
    // `restoreNotice`.
    QCoro::Task<std::optional<QString>> persistConfig(QString text, QString destination,
        std::optional<QString> expected, bool rollbackOnFailure, QString restoreNotice);
    // A save's message under the operation's own headline; "配置已保存…" passes unchanged.
    static std::optional<QString> explain(const std::optional<QString> &error, const QString &headline);

    // Profile switching. The gate: no start, check, reload, restart, takeover, chain, mode or exit
    // change is under way. switchProfile makes the stored profile `name` active and brings the
    // running core in line; it throws APIError with the message to show, or the ServiceError of a
    // daemon problem (for the daemon prompt) when the new mode's daemon is not ready; readConfig is the active
    // profile's text, empty when it cannot be read.
    bool canChangeProfile() const;
    QCoro::Task<> switchProfile(QString name) override;
    // The running core serves `served`, another stored profile than the active one (a switch whose
    // reply was lost and that the core carried out later): it becomes the active profile. Nothing
    // happens while the profile gate is closed or for a file outside the store.
    QCoro::Task<> adoptServedProfile(QString served, APIClient api);
    // Two paths of one file.
    static bool samePath(const QString &a, const QString &b);
    QString readConfig() const;
    // The active profile's text as strict UTF-8; throws FileError (missing, unreadable, undecodable).
    QString readActiveProfile() const;
    static inline const QString profileBusyMessage = QStringLiteral("内核正在启动或应用配置，请稍后再试");
    // The sentence of a failure of the profile store or the file system.
    static QString failureMessage(const std::exception_ptr &failure);
    static inline const QString noProfileStoreMessage = QStringLiteral("配置目录不可用，请检查权限后重新打开应用");

    // Profiles made or changed other than by editing the active text; each throws APIError with
    // the message to show. prepareProfileImport has the core build a new profile from a web,
    // file:// or local source and checks it, writing nothing; importProfile stores such a text under
    // a new name; renameProfile renames a stored profile, and a running core follows the active
    // one; copyDraftAndSwitch writes a draft into another profile (only over the text it read
    // there, and only once that file is kept beside it as <file>.previous, whose path it answers)
    // and switches to it, putting that text back when the switch fails.
    QCoro::Task<PreparedProfileImport> prepareProfileImport(
        QString source, std::optional<QString> name = std::nullopt) override;
    QCoro::Task<> importProfile(QString name, QString text) override;
    QCoro::Task<> renameProfile(QString from, QString to) override;
    QCoro::Task<QString> copyDraftAndSwitch(QString target, QString text, DraftCheck check) override;
    // The profile store's list and its plain file operations (create, duplicate, remove); a
    // refresh publishes the names, its failure goes to lastActionError, the others throw.
    void refreshProfiles() override;
    void createProfile(const QString &name, const QString &contents) override;
    void duplicateProfile(const QString &name, const QString &as) override;
    void removeProfile(const QString &name) override;
    static inline const QString badImportSourceMessage
        = QStringLiteral("请填写 HTTP/HTTPS、file:// 地址，或选择本地配置文件");
    static inline const QString importProfileSwitchedMessage = QStringLiteral("当前配置已切换，请重新准备导入");
    // An import refused for the download's own faults: the source's name goes between the two
    // parts, the faults follow a line each, numbered by the download's lines.
    static inline const QString importSourceFaultsHead = QStringLiteral("导入来源「");
    static inline const QString importSourceFaultsTail = QStringLiteral("」中的配置有错误，没有导入");
    // The import tool's failure as shown: its own faults under a headline naming the source, or
    // the tool's text as it is.
    static QString importFailureMessage(const QString &address, const QString &output);
    static inline const QString draftProfileSwitchedMessage = QStringLiteral("当前配置文件已切换，请重试");
    // Switches IPv6 in the active profile's [General] and has a running core take it; a refused
    // reload puts the old text back. None or a finished message.
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override;
    static inline const QString ipv6BusyMessage = QStringLiteral("正在更新 IPv6 设置");
    static inline const QString ipv6GateMessage = QStringLiteral("正在应用配置，请稍后再修改 IPv6");
    static inline const QString ipv6NotSavedHeadline = QStringLiteral("IPv6 设置没有保存");
    // Small edits of the active profile (ConfigEdits.cpp); each answers none or a finished message.
    // addNode adds a proxy line, or the line `convert` makes of a share link, under a free name
    // and into the final group; removeEntry deletes a node or a subscription; the policy edits work
    // on the text the page loaded and reload the catalog afterwards.
    QCoro::Task<std::optional<QString>> addNode(QString input) override;
    QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription) override;
    QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> linkPolicyRule(
        QString group, PolicyGroupUse usage, QString path, QString expected) override;
    static inline const QString policyChangedMessage = QStringLiteral("当前配置或策略组已变化，请刷新后重试");
    // Proxy chains (ProxyChainSaves.cpp): saved or deleted over the text the editor loaded, checked,
    // written with rollback; a renamed chain stays selected where it was, the global exit included.
    QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) override;
    QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected) override;
    static inline const QString chainBusyMessage = QStringLiteral("正在应用配置，请稍后再试");
    static inline const QString chainMembersMessage
        = QStringLiteral("链路中只能使用实际代理节点，不能包含策略组或其他链路");
    static inline const QString chainIsGlobalExitMessage = QStringLiteral("此链路节点已被选为全局出口，请先选择其他节点");
    static inline const QString chainNotSavedPrefix = QStringLiteral("链路节点没有保存：");
    static inline const QString chainNotSavedHeadline = QStringLiteral("链路节点没有保存");
    // The address an import source stands for: trimmed, a local path as its file:// URL.
    static QString importAddress(const QString &source);

    // Subscriptions. updateSubscriptions fetches every subscription again (through the control API
    // while the core runs, else `catalog --refresh`); none on success and at once while one runs.
    // receiveSubscriptions publishes the core's statuses and turns each newly seen change into a
    // notice and a desktop notification. subscriptionCatalog lists what a profile text (not
    // necessarily the active one) would have; throws APIError. The text the published catalogue
    // was read from is answered with that catalogue, at once.
    QCoro::Task<std::optional<QString>> updateSubscriptions() override;
    void receiveSubscriptions(QList<SubscriptionStatus> statuses);
    void dismissSubscriptionNotice(const SubscriptionNotice &notice) override;
    QCoro::Task<SubscriptionCatalog> subscriptionCatalog(QString text) override;

    // The cause a check failure gives for the subscription of that name, when it names one.
    static std::optional<QString> downloadFailure(const QString &message, const QString &name);
    // Adding and editing subscriptions; each answers none or a finished message. An edit with a
    // new name carries it through the profile, the traffic ledger and the selections.
    QCoro::Task<std::optional<QString>> addSubscription(
        QString name, QString url, QString filter, QString userAgent, qint64 intervalHours) override;
    QCoro::Task<std::optional<QString>> editSubscription(SubscriptionSource source, QString url, QString filter,
        QString userAgent, qint64 intervalHours, std::optional<QString> name,
        std::optional<QString> expectedPath) override;
    static inline const QString badSubscriptionURLMessage
        = QStringLiteral("订阅地址需要以 http://、https:// 或 file:// 开头");
    static inline const QString profileBusyForSubscriptionMessage = QStringLiteral("内核正在应用配置，请稍后再试");
    static inline const QString subscriptionNotSavedHeadline = QStringLiteral("订阅没有保存");
    // A traffic reset refused because the run changed while it was under way.
    static inline const QString subscriptionTrafficStateChanged = QStringLiteral("代理状态已改变，请重新重置");

    // A catalog younger than this is reused without `force`.
    static constexpr std::chrono::seconds catalogFreshFor { 300 };
    static inline const QString noControlAPIMessage = QStringLiteral("未配置控制 API");
    static inline const QString notRunningMessage = QStringLiteral("Palvex 未运行");
    static inline const QString noCatalogCoreMessage = QStringLiteral("找不到 Palvex 内核");
    static constexpr std::chrono::seconds validatedFor { 300 };
    static constexpr qsizetype maxValidatedConfigs = 8;
    static inline const QString noCheckCoreMessage = QStringLiteral("找不到 Palvex 内核，请重新安装应用");
    static inline const QString checkFailedHeadline = QStringLiteral("配置检查未通过，没有保存\n");
    static inline const QString takeoverBusyMessage = QStringLiteral("正在切换代理模式，请完成后再修改配置");
    static inline const QString profileSwitchedMessage = QStringLiteral("当前配置文件已切换，请重新保存");
    // An import while the active profile cannot be read: its name goes between the two parts.
    static inline const QString importActiveUnreadableHead = QStringLiteral("当前配置「");
    static inline const QString importActiveUnreadableTail
        = QStringLiteral("」无法读取，导入需要沿用它的监听端口和增强模式，请先修复或切换到其他配置");
    static inline const QString changedOnDiskMessage
        = QStringLiteral("配置文件已被其他操作修改，没有覆盖，请先载入磁盘版本，或复制当前草稿保留修改");
    // A rename could not carry these groups' choices over (the group names follow, joined by "、").
    static const QString selectionsNotCarriedPrefix;
    static inline const QString savedNotAppliedMessage = QStringLiteral("配置已保存，但应用失败，请重试载入配置\n");
    static inline const QString restoreFailedMessage = QStringLiteral("恢复原配置失败\n");
    // "第 N 行有错误，配置没有保存\n"
    static QString lineErrorHeadline(qint64 line);
    // The headlines of a failed profile switch as the window's banner shows them: the profile
    // page's ("没有切换到「name」，仍在使用当前配置") and the tray menu's.
    static inline const QString switchFailedHead = QStringLiteral("没有切换到「");
    static inline const QString switchFailedTail = QStringLiteral("」，仍在使用当前配置");
    static inline const QString menuSwitchFailedHead = QStringLiteral("配置没有切换\n");
    // A banner that says a profile could not be switched to or did not pass the check.
    static bool isProfileFailure(const QString &message);

Q_SIGNALS:
    void profileChanged();
    void subscriptionsChanged();
    // Every status list the core reported, whether or not it changed anything.
    void subscriptionsReceived();
    // A saved edit left the subscription `source` without a node: `groups` now reject every
    // connection.
    void subscriptionLeftWithoutNodes(const QString &source, const QStringList &groups);

private:
    friend class Core;
    friend class Latency;
    friend struct CoreStateInjector;

    void setSummary(ConfigSummary value) { m_profile.assign(m_summary, std::move(value)); }
    // Writes the path to the settings on every assignment, an unchanged one too: the store may
    // have been changed meanwhile.
    void setConfigPath(QString value);
    void setProfileNames(QStringList value) { m_profile.assign(m_profileNames, std::move(value)); }
    void setSwitchingProfile(std::optional<QString> value) { m_profile.assign(m_switchingProfile, std::move(value)); }
    void setReloading(bool value) { m_profile.assign(m_reloading, value); }
    void setUpdatingProxyChain(bool value) { m_profile.assign(m_updatingProxyChain, value); }
    void setSettingIPv6(bool value) { m_profile.assign(m_settingIPv6, value); }
    // A switch, save or reload succeeded: a banner saying that a profile could not be switched to
    // or did not pass the check no longer holds. Any other banner stays.
    void clearProfileFailure();

    void setCatalogNodes(QList<SubscriptionNode> value) { m_subscriptionChanges.assign(m_catalogNodes, std::move(value)); }
    void setCatalogGroups(QList<PolicyGroup> value) { m_subscriptionChanges.assign(m_catalogGroups, std::move(value)); }
    void setCatalogError(std::optional<QString> value) { m_subscriptionChanges.assign(m_catalogError, std::move(value)); }
    void setCatalogUnreadable(bool value) { m_subscriptionChanges.assign(m_catalogUnreadable, value); }
    void setLoadingCatalog(bool value) { m_subscriptionChanges.assign(m_loadingCatalog, value); }
    void setSubscriptions(QList<SubscriptionStatus> value)
    {
        m_subscriptionChanges.assign(m_subscriptions, std::move(value));
    }
    void setSubscriptionNotices(QList<SubscriptionNotice> value)
    {
        m_subscriptionChanges.assign(m_subscriptionNotices, std::move(value));
    }
    void setUpdatingSubscriptions(bool value) { m_subscriptionChanges.assign(m_updatingSubscriptions, value); }
    void setSubscriptionTraffic(SubscriptionTrafficLedger value)
    {
        m_subscriptionChanges.assign(m_subscriptionTraffic, std::move(value));
    }
    void setResettingSubscriptionTraffic(bool value)
    {
        m_subscriptionChanges.assign(m_resettingSubscriptionTraffic, value);
    }

    // The subscription edit's steps.
    QCoro::Task<std::optional<QString>> saveSubscriptionRename(QString from, QString to, QString expected);
    // Whether the source `name` has a downloaded list and no node in it after its filter, from the
    // running core's `reported` statuses, else from the catalogue of `alone` (its line alone).
    QCoro::Task<bool> leftWithoutNodes(QString name, QString alone, std::optional<QList<SubscriptionStatus>> reported);
    std::optional<APIClient> runningAPI() const;
    // Selects in the running core what the groups offer under the new name now; the choices whose
    // options are not offered yet are carried over until they are (SelectionCarryOver.cpp).
    QCoro::Task<> restoreSelections(APIClient api, QList<std::pair<QString, QString>> selections, QString from,
        QString to, bool legacy, QString path);
    // Choices a rename still owes the running core: group and option under the new name, for one
    // profile and one core run. A later rename maps them on; a switch or the run's end drops them.
    struct PendingSelections {
        QString path;
        QUuid run;
        QList<std::pair<QString, QString>> pairs;
    };
    void carrySelections(PendingSelections pending);
    void mapPendingSelections(const QString &from, const QString &to, bool legacy);
    void checkPendingSelections();
    QCoro::Task<> selectPendingSelections(APIClient api, QList<std::pair<QString, QString>> ready, QStringList lost);
    void renameSideFile(const QString &profile, const QString &from, const QString &to, bool legacy);

    // The roads of a switch once the snapshot is read.
    void activate(const QString &name);
    QCoro::Task<> switchLive(QString name, QString path, ConfigSummary summary);
    // Whether the core reports `path` as its profile; false when it cannot be asked.
    static QCoro::Task<bool> servesProfile(APIClient api, QString path);
    // The routing preferences and the groups of the profile the core now serves.
    QCoro::Task<> followServedProfile(APIClient api);
    QCoro::Task<> switchByRestart(QString name, QString previous, QString text, bool enhancedMode,
        bool networkExtension, bool proxyWasOn);

    // The policy edits' common road; `rule` links a rule instead of moving the default exit.
    QCoro::Task<std::optional<QString>> editPolicy(
        QString group, std::optional<PolicyGroupUse> rule, QString path, QString expected);
    // A chain's steps after the entry checks, run while updatingProxyChain is set.
    QCoro::Task<std::optional<QString>> writeProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected);
    QCoro::Task<std::optional<QString>> writeChainRemoval(QString name, QString path, QString expected);
    bool chainGateClosed(const QString &path) const;

    std::optional<PendingSelections> m_pendingSelections;
    bool m_selectingPending = false;
    bool m_watchingPending = false;

    ChangeGroup m_profile;
    ChangeGroup m_subscriptionChanges;
    Defaults *m_defaults;
    CoreRun *m_run = nullptr;
    const TakeoverState *m_takeover = nullptr;
    RunHelpers *m_runHelpers = nullptr;
    TakeoverOperations *m_takeoverOps = nullptr;
    const CoreServices *m_services = nullptr;
    CoreAccess m_core;
    CoreHooks m_hooks;
    RunControl m_commands;
    ErrorSink m_errors;
    Latency *m_latency = nullptr;
    Routing *m_routing = nullptr;

    ConfigSummary m_summary; // of the empty text until the active profile is read
    QString m_configPath;
    QStringList m_profileNames;
    std::optional<QString> m_switchingProfile;
    bool m_reloading = false;
    bool m_updatingProxyChain = false;
    bool m_settingIPv6 = false;

    QList<SubscriptionNode> m_catalogNodes;
    QList<PolicyGroup> m_catalogGroups;
    std::optional<QString> m_catalogError;
    bool m_catalogUnreadable = false;
    bool m_loadingCatalog = false;
    QList<SubscriptionStatus> m_subscriptions;
    QList<SubscriptionNotice> m_subscriptionNotices;
    bool m_updatingSubscriptions = false;
    SubscriptionTrafficLedger m_subscriptionTraffic;
    bool m_resettingSubscriptionTraffic = false;

    QUuid m_subscriptionTrafficRevision = QUuid::createUuid();
    QUuid m_catalogRevision = QUuid::createUuid();
    // The last catalogue published, with the profile and the text it was read from: an editor
    // opened on that same text takes it as it is rather than waiting on another run's downloads.
    struct PublishedCatalog {
        QString path;
        QString text;
        SubscriptionCatalog catalog;
    };
    std::optional<PublishedCatalog> m_publishedCatalog;
    // Texts that passed the core's check: profile path, a line feed and the text with
    // enhanced-mode = false, to when it passed (monotonic).
    QHash<QString, std::chrono::steady_clock::time_point> m_validatedConfigs;
    // When the last catalog was applied, on the monotonic clock.
    std::optional<std::chrono::steady_clock::time_point> m_catalogLoadedAt;
};
