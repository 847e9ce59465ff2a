// Routing: the policy groups and their selections, the outbound mode and the global route, with
// the flags of the operations that change them. Core owns one; its one group is "policies".
#pragma once

#include "api/APIClient.h"
#include "api/PolicyGroup.h"
#include "api/RouteModels.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/CoreHooks.h"
#include "engine/RoutingCommands.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class ConfigOperations;
class CoreRun;
class Defaults;
class TakeoverState;
struct CoreServices;
class Latency;

class Routing : public QObject, public RoutingCommands {
    Q_OBJECT

public:
    using PendingOptionsMap = QHash<QString, QSet<QString>>;

    explicit Routing(ChangeBatcher &batcher, QObject *parent = nullptr);

    const QList<PolicyGroup> &groups() const { return m_groups; }
    bool policiesLoaded() const { return m_policiesLoaded; }
    const QString &mode() const { return m_mode; }
    const std::optional<GlobalRoute> &globalRoute() const { return m_globalRoute; }
    bool changingMode() const { return m_changingMode; }
    bool changingGlobalRoute() const { return m_changingGlobalRoute; }
    const PendingOptionsMap &groupPendingOptions() const { return m_groupPendingOptions; }
    const QSet<QString> &batchPendingNodes() const { return m_batchPendingNodes; }

    // The mode the running core reported, shown and remembered for the profile; ignored while a
    // routing change is under way.
    void adoptCoreMode(const QString &mode);
    // The global route the running core reported; another exit than the shown one is remembered
    // for the profile. Ignored while a routing change is under way.
    void adoptCoreGlobalRoute(GlobalRoute route);
    // A run ended or began: the groups are read anew before they count as loaded.
    void forgetLoaded() { setPoliciesLoaded(false); }

    // The three outbound modes.
    static bool isMode(const QString &mode);
    static inline const QString relayType = QStringLiteral("relay");
    static inline const QString selectType = QStringLiteral("select");

    // The concerns the operations read and write; Core calls this once, before any operation.
    void attach(const CoreRun &run, const TakeoverState &takeover, Latency &latency, ConfigOperations &config,
        Defaults &defaults, const CoreServices &services, CoreAccess core, CoreHooks hooks, ErrorSink errors);

    // The groups of the running core, else the catalog's while the core reports none.
    QList<PolicyGroup> policyGroups() const;
    // policyGroups() without relays: the groups in which a user picks an option.
    QList<PolicyGroup> strategyGroups() const;
    bool canChangeRouting() const;
    // The global route for menus: the reported one, else one made from the profile.
    GlobalRoute menuGlobalRoute() const;
    // The policy new connections go to now, and the leaf behind it.
    QString currentPolicyReference() const;
    QString currentOutboundReference() const;
    std::optional<int> networkLatency() const;

    // Fetches the groups once and applies them when the run and the profile are still the same.
    QCoro::Task<bool> refreshPolicies(APIClient api);
    // Applies a group list of the core, merged with the application's own measurements.
    void updateGroups(QList<PolicyGroup> groups, bool preferTestResults);
    // A read of the groups from the core: take a ticket before asking, apply the answer with it.
    // An answer to a read asked before one already applied is older than what is shown (a poll
    // in flight across a reload and its restored selections) and is dropped. True when the groups
    // shown come from this read or a later one.
    quint64 beginGroupsRead() { return ++m_groupsReadsAsked; }
    bool applyGroupsRead(quint64 ticket, QList<PolicyGroup> groups, bool preferTestResults);
    // RoutingCommands: an option of a select group of the running core, the outbound mode
    // ("direct", "global", "rule") and the global exit, both remembered per profile.
    void selectOption(const QString &group, const QString &option) override;
    void changeMode(const QString &mode) override;
    void selectGlobal(const QString &option) override;
    // Applies the stored global exit and mode to a core that has just started running the profile.
    QCoro::Task<> restoreRoutingPreferences(APIClient api);

    static inline const QString modeFailedPrefix = QStringLiteral("切换出站模式失败：");
    static inline const QString globalFailedPrefix = QStringLiteral("全局出口没有切换：");
    static inline const QString restoreModeFailedPrefix = QStringLiteral("恢复出站模式失败：");

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend class ConfigOperations;
    friend class Latency;
    friend struct CoreStateInjector;

    using Action = std::function<QCoro::Task<>(APIClient)>;
    // Whether groups read back after a lost reply show the action done.
    using Confirmed = std::function<bool(const QList<PolicyGroup> &)>;
    void perform(const QString &label, Action action, Confirmed confirmed);
    QCoro::Task<> runPerform(QString label, Action action, APIClient api, Confirmed confirmed);
    QCoro::Task<> runModeChange(APIClient api, QString path, QString mode, QString previous);
    QCoro::Task<> runGlobalSelect(APIClient api, QString path, QString option, GlobalRoute previous,
        std::optional<QString> earlier);

    void setGroups(QList<PolicyGroup> value) { m_changes.assign(m_groups, std::move(value)); }
    void setPoliciesLoaded(bool value) { m_changes.assign(m_policiesLoaded, value); }
    void setMode(QString value) { m_changes.assign(m_mode, std::move(value)); }
    void setGlobalRoute(std::optional<GlobalRoute> value) { m_changes.assign(m_globalRoute, std::move(value)); }
    void setChangingMode(bool value) { m_changes.assign(m_changingMode, value); }
    void setChangingGlobalRoute(bool value) { m_changes.assign(m_changingGlobalRoute, value); }
    void setGroupPendingOptions(PendingOptionsMap value) { m_changes.assign(m_groupPendingOptions, std::move(value)); }
    void setBatchPendingNodes(QSet<QString> value) { m_changes.assign(m_batchPendingNodes, std::move(value)); }

    ChangeGroup m_changes;
    const CoreRun *m_run = nullptr;
    const TakeoverState *m_takeover = nullptr;
    Defaults *m_defaults = nullptr;
    const CoreServices *m_services = nullptr;
    CoreAccess m_core;
    CoreHooks m_hooks;
    ErrorSink m_errors;
    Latency *m_latency = nullptr;
    ConfigOperations *m_config = nullptr;
    QList<PolicyGroup> m_groups;
    // The last reply of the groups and what it decoded to: the same bytes are not decoded again.
    QByteArray m_groupsReply;
    QList<PolicyGroup> m_groupsDecoded;
    quint64 m_groupsReadsAsked = 0;
    quint64 m_groupsReadApplied = 0;
    bool m_policiesLoaded = false;
    QString m_mode { QStringLiteral("rule") };
    std::optional<GlobalRoute> m_globalRoute;
    bool m_changingMode = false;
    bool m_changingGlobalRoute = false;
    PendingOptionsMap m_groupPendingOptions;
    QSet<QString> m_batchPendingNodes;
};
