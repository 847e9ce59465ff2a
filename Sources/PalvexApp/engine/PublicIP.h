// The public IP addresses of this machine as the outside sees them, per address family, with
// what is being read and what failed. Core owns one; its one group is "public IP".
//
// The answers belong to a route key (profile, run state, mode, policy, language and the groups'
// selections): when the key changes, everything read so far is dropped at the next refresh.
#pragma once

#include "api/PublicIPInfo.h"
#include "engine/ChangeGroup.h"
#include "engine/CoreAccess.h"
#include "engine/PublicIPCommands.h"
#include "Platform/CancelToken.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class ConfigOperations;
class CoreRun;
class Routing;
class ToolRunner;
struct CoreServices;

class PublicIP : public QObject, public PublicIPCommands {
    Q_OBJECT

public:
    using PublicIPMap = QHash<IPFamily, PublicIPInfo>;
    using IPErrorMap = QHash<IPFamily, QString>;
    // Replaces both real roads (control API and direct command) for every family.
    using Lookup = std::function<QCoro::Task<PublicIPInfo>(IPFamily)>;

    static constexpr std::chrono::seconds freshFor { 300 };
    static constexpr std::chrono::seconds retryFailureAfter { 30 };
    static constexpr std::chrono::seconds directTimeout { 14 };
    static const QString familyMismatchMessage;
    static const QString coreMissingMessage;

    // What the answers depend on: the run, the routing and the active profile; `attached`: preview
    // mode, whose core is only asked while it runs.
    PublicIP(ChangeBatcher &batcher, const CoreRun &run, const Routing &routing, const ConfigOperations &config,
        const CoreServices &services, CoreAccess core, bool attached, QObject *parent = nullptr);
    ~PublicIP() override;

    const PublicIPMap &addresses() const { return m_addresses; }
    const QSet<IPFamily> &loadingFamilies() const { return m_loadingFamilies; }
    const IPErrorMap &errors() const { return m_errors; }

    // Fetches the families that are due (all enabled ones with `force`), together; each result is
    // applied as it arrives. Never throws.
    QCoro::Task<> refresh(bool force, Lookup lookup = {});
    // PublicIPCommands: refresh() with the real lookups; each answer is applied as it arrives,
    // so nothing waits for the task.
    void refreshIPInfo(bool force) override { refresh(force); }

    // profile, run state, mode, policy, language and selections, one per line.
    QString routeKey() const;
    // The policy traffic takes now, as the running core is asked about it.
    QString currentPolicy() const;

    // Runs `<binary> ip-info --direct --family 4|6 --lang <language>`; throws APIError on a missing
    // binary or a failing run, DecodingError on output that is no answer.
    static QCoro::Task<PublicIPInfo> directIPInfo(
        ToolRunner &tools, std::optional<QString> binary, IPFamily family, QString language);

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend struct CoreStateInjector;

    using TimePoint = std::chrono::steady_clock::time_point;
    struct Outcome {
        std::optional<PublicIPInfo> info;
        std::optional<QString> error;
    };

    void setAddresses(PublicIPMap value) { m_changes.assign(m_addresses, std::move(value)); }
    void setLoadingFamilies(QSet<IPFamily> value) { m_changes.assign(m_loadingFamilies, std::move(value)); }
    void setErrors(IPErrorMap value) { m_changes.assign(m_errors, std::move(value)); }

    bool isDue(IPFamily family, bool force, TimePoint now) const;
    void forget(IPFamily family);
    QCoro::Task<> fetch(IPFamily family, QUuid generation, QString key, Lookup lookup);
    QCoro::Task<Outcome> lookUp(IPFamily family, Lookup lookup, CancelToken cancel);
    void apply(IPFamily family, const QUuid &generation, const QString &key, const Outcome &outcome);

    const CoreRun &m_run;
    const Routing &m_routing;
    const ConfigOperations &m_config;
    const CoreServices &m_services;
    const CoreAccess m_core;
    const bool m_attached;
    ChangeGroup m_changes;
    PublicIPMap m_addresses;
    QSet<IPFamily> m_loadingFamilies;
    IPErrorMap m_errors;

    // Which read is current per family, and when each family's last answer was applied.
    QHash<IPFamily, QUuid> m_generations;
    QString m_loadedKey;
    QHash<IPFamily, TimePoint> m_loadedAt;
    // Tripped when the answers in flight no longer matter: another route, or Core going away.
    CancelToken m_cancel = CancelToken::create();
};
