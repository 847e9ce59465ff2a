// Core's operations that one concern object calls on behalf of another, handed to each concern
// once, by Core, instead of Core itself. Most stand for Core's virtual members (tests replace
// those), so each is a call of Core's own member; the routing and latency ones are bound to their
// concern directly (tests replace the poll loop's through CoreStateInjector).
#pragma once

#include "api/APIClient.h"
#include "api/FriendlyError.h"
#include "engine/ProblemNotice.h"
#include "api/SubscriptionModels.h"
#include "engine/CoreTask.h"
#include "engine/LogLine.h"
#include "system/Takeover.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class ProfileStore;

struct CoreHooks {
    // The routing and live data of a run, each given the run's control API client.
    std::function<QCoro::Task<>(APIClient)> restoreRoutingPreferences;
    std::function<QCoro::Task<bool>(APIClient)> refreshPolicies;
    std::function<QCoro::Task<>(APIClient)> sampleTraffic;
    std::function<QCoro::Task<>(APIClient)> refreshConnections;
    std::function<QCoro::Task<>(APIClient)> refreshActiveConnections;
    std::function<QCoro::Task<>(APIClient)> sampleStats;
    std::function<QCoro::Task<>(APIClient)> followEvents;
    std::function<void()> resetStats;

    // Latency tests, the catalog and what the pages show of a profile.
    std::function<void(bool force)> scheduleAutomaticLatencyTests;
    std::function<void()> cancelAutomaticLatencyTests;
    std::function<void()> savePresentation;
    std::function<QCoro::Task<>(bool force)> loadNodeCatalog;

    // The takeover.
    std::function<void()> refreshSystemProxy;
    std::function<void()> networkEnvironmentChanged;
    std::function<QCoro::Task<std::optional<QString>>(TakeoverMode target, bool forceRestart, bool keepCoreOnDisable,
        std::optional<QUuid> reservation, bool restoreFromEnhanced, TakeoverActionsRef actions, TakeoverSystemRef system)>
        changeTakeover;

    // The active profile and the subscriptions.
    // The profiles directory and the active profile; none when the directory could not be opened.
    std::function<ProfileStore *()> profileStore;
    std::function<void()> refreshSummary;
    std::function<void()> applyProfilePath;
    std::function<void(QList<SubscriptionStatus>)> receiveSubscriptions;

    // Whether the takeover is switched on at launch.
    std::function<bool()> autoStart;

    // The application log and problem reporting.
    std::function<LogLine(const std::optional<QString> &time, const QString &level, const QString &message, bool coalesce)>
        appendLog;
    // A line of the application's own, in the interface's language.
    std::function<void(const QString &level, const QString &line)> appendAppLog;
    std::function<void(const QString &text, std::chrono::steady_clock::time_point now)> reportProblem;
    std::function<void(const QString &text)> reportResourceUpdateProblem;
    // A problem no action of the user's led to, shown as a banner until withdrawn (or dismissed);
    // withdrawing leaves any notice that replaced it alone.
    std::function<ProblemNotice(FriendlyError error)> showPassiveProblem;
    std::function<void(const ProblemNotice &notice)> withdrawProblem;
};
