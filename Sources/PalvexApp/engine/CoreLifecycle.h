// Starting, stopping, restarting and quitting the core, and the run's output: the parts of Core
// that follow one run from its launch to exited(). Core befriends this; nothing else uses it.
#pragma once

#include "api/APIClient.h"
#include "engine/CoreStop.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Core;
class CoreOutput;
class CoreProcess;

struct CoreLifecycle {
    // Texts of the start failures, as the developers and the friendly-error table know them.
    static QString configNotFoundMessage(const QString &path);
    static const QString noAPIMessage;
    static const QString coreBinaryMissingMessage;
    static const QString launchFailedPrefix;
    static const QString enhancedStartFailedPrefix;
    static const QString stopFailedPrefix;
    static const QString restartTimeoutMessage;

    // One chunk of the core's output, from the child's pipe or the root core's log.
    static void ingest(Core &core, const QString &text);
    // Runs `use` on the run's output state, publishing the connection records it found once.
    static void withOutput(Core &core, const std::function<void(CoreOutput &)> &use);

    static void startChild(Core &core, const QString &binary);
    static void startPrivileged(Core &core);
    static void startNetworkExtension(Core &core);
    static void rootStarted(Core &core, qint32 pid, const QString &log, bool viaHelper);
    static void startPollLoop(Core &core);

    static CoreStop::Services stopServices(const Core &core);
    static CoreStop::Waits stopWaits(const Core &core);

    static QCoro::Task<> runNetworkExtensionStart(QPointer<Core> core, QString configPath);
    static QCoro::Task<> runPrivilegedStart(QPointer<Core> core, QString configPath);
    static QCoro::Task<> runChildStop(QPointer<Core> core, QPointer<CoreProcess> child, qint64 pid);
    static QCoro::Task<> runRootStop(QPointer<Core> core, qint32 pid, bool viaHelper);
    // None when the core's API does not answer with `pid` as its own, so that another way is tried.
    static QCoro::Task<std::optional<ServiceResult<>>> stopThroughAPI(
        APIClient client, CoreStop::Services services, qint32 pid, CoreStop::Waits waits);
    static QCoro::Task<> runTunnelStop(QPointer<Core> core);
    static QCoro::Task<> runRestart(QPointer<Core> core);
    static QCoro::Task<> explainListenConflict(QPointer<Core> core, QString message);
};
