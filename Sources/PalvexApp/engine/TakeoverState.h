// The takeover: whether the system proxy points at the core, the switches being applied, the
// switch waiting for the core, and the machinery of the takeover worker and network recovery.
// Core owns one; its one group is "takeover". A waiting switch also changes the run state the views
// show, which the run object announces.
#pragma once

#include "engine/ChangeGroup.h"
#include "engine/CoreTask.h"
#include "system/Takeover.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class TakeoverState : public QObject {
    Q_OBJECT

public:
    using MonotonicTime = std::chrono::steady_clock::time_point;
    // Runs a change that may alter the run state the views show, and announces that state if so.
    using ShownStateGuard = std::function<void(const std::function<void()> &change)>;

    TakeoverState(ChangeBatcher &batcher, ShownStateGuard shownState, QObject *parent = nullptr);

    bool systemProxyOn() const { return m_systemProxyOn; }
    // The daemon's connection that turned the system proxy on ended (the daemon takes it back
    // then): what the desktop holds is not known until the next read lands.
    bool systemProxyUnconfirmed() const { return m_systemProxyUnconfirmed; }
    bool settingSystemProxy() const { return m_settingSystemProxy; }
    bool settingEnhancedMode() const { return m_settingEnhancedMode; }
    const std::optional<PendingTakeover> &pendingTakeover() const { return m_pendingTakeover; }
    bool validatingStart() const { return m_validatingStart; }
    const std::optional<QString> &otherSystemProxy() const { return m_otherSystemProxy; }
    // A switch waits or is applied: other operations on the core hold back.
    bool busy() const { return m_pendingTakeover || m_settingSystemProxy || m_settingEnhancedMode; }

    const std::optional<QString> &progress() const { return m_progress; }
    bool workerRunning() const { return m_worker.has_value(); }
    // Boot time (Clock::bootTimeNow) of the last network change; none before the first.
    const std::optional<std::chrono::nanoseconds> &lastNetworkChangeAt() const { return m_lastNetworkChangeAt; }
    bool networkRecoveryRunning() const { return m_networkRecoveryTask.has_value(); }

Q_SIGNALS:
    void changed();

private:
    friend class Core;
    friend class RunHelpers;
    friend class TakeoverOperations;
    friend struct CoreStateInjector;

    // A read of the system proxy: it confirms what it found.
    void setSystemProxyOn(bool value)
    {
        m_changes.assign(m_systemProxyOn, value);
        m_changes.assign(m_systemProxyUnconfirmed, false);
    }
    void setSystemProxyUnconfirmed(bool value) { m_changes.assign(m_systemProxyUnconfirmed, value); }
    void setSettingSystemProxy(bool value) { m_changes.assign(m_settingSystemProxy, value); }
    void setSettingEnhancedMode(bool value) { m_changes.assign(m_settingEnhancedMode, value); }
    void setPendingTakeover(std::optional<PendingTakeover> value);
    void setValidatingStart(bool value) { m_changes.assign(m_validatingStart, value); }
    void setOtherSystemProxy(std::optional<QString> value) { m_changes.assign(m_otherSystemProxy, std::move(value)); }

    ChangeGroup m_changes;
    ShownStateGuard m_shownState;
    bool m_systemProxyOn = false;
    bool m_systemProxyUnconfirmed = false;
    bool m_settingSystemProxy = false;
    bool m_settingEnhancedMode = false;
    std::optional<PendingTakeover> m_pendingTakeover;
    bool m_validatingStart = false;
    std::optional<QString> m_otherSystemProxy;

    std::optional<QString> m_progress;
    std::optional<TaskHandle> m_worker;
    TakeoverActionsRef m_requestedActions;
    TakeoverSystemRef m_requestedSystem;
    QUuid m_systemProxyRefreshID = QUuid::createUuid();
    QHash<QString, QDateTime> m_validatedConfigs; // profile text → time it passed the core's check
    std::optional<TaskHandle> m_networkRecoveryTask;
    // Quiet periods and the spacing of recoveries count in boot time: the wall clock jumps after a
    // wake-up, and the monotonic clock stands still during the sleep.
    std::optional<std::chrono::nanoseconds> m_lastNetworkChangeAt;
    std::optional<std::chrono::nanoseconds> m_lastNetworkRecoveryAt;
    // The recovery under way follows a core that ended on its own (not only a network change).
    bool m_recoveryAfterCoreEnd = false;
};
