// Routing: the policy groups and their selections, the outbound mode and the global route, with
// the flags of the operations that change them. Core owns one; its one group is "policies".
#pragma once

#include "api/PolicyGroup.h"
#include "api/RouteModels.h"
#include "engine/ChangeGroup.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class Routing : public QObject {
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

    // The mode the running core reported; a mode change under way wins.
    void adoptCoreMode(const QString &mode);
    // A run ended or began: the groups are read anew before they count as loaded.
    void forgetLoaded() { setPoliciesLoaded(false); }

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend struct CoreStateInjector;

    void setGroups(QList<PolicyGroup> value) { m_changes.assign(m_groups, std::move(value)); }
    void setPoliciesLoaded(bool value) { m_changes.assign(m_policiesLoaded, value); }
    void setMode(QString value) { m_changes.assign(m_mode, std::move(value)); }
    void setGlobalRoute(std::optional<GlobalRoute> value) { m_changes.assign(m_globalRoute, std::move(value)); }
    void setChangingMode(bool value) { m_changes.assign(m_changingMode, value); }
    void setChangingGlobalRoute(bool value) { m_changes.assign(m_changingGlobalRoute, value); }
    void setGroupPendingOptions(PendingOptionsMap value) { m_changes.assign(m_groupPendingOptions, std::move(value)); }
    void setBatchPendingNodes(QSet<QString> value) { m_changes.assign(m_batchPendingNodes, std::move(value)); }

    ChangeGroup m_changes;
    QList<PolicyGroup> m_groups;
    bool m_policiesLoaded = false;
    QString m_mode { QStringLiteral("rule") };
    std::optional<GlobalRoute> m_globalRoute;
    bool m_changingMode = false;
    bool m_changingGlobalRoute = false;
    PendingOptionsMap m_groupPendingOptions;
    QSet<QString> m_batchPendingNodes;
};
