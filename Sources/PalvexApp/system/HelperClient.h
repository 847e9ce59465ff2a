// The application side of the privileged daemon: it runs the core as root for this application
// and applies the system proxy on its behalf.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

struct HelperStartReply {
    qint32 pid = 0;
    QString logPath; // the core's log, written by the daemon and only read here

    bool operator==(const HelperStartReply &) const = default;
};

class HelperClient {
public:
    virtual ~HelperClient() = default;

    // The daemon answers with the expected version and runs as root. A missing, disabled or
    // misbehaving daemon fails with a helperIssue that HelperPrompt recognises.
    virtual QCoro::Task<ServiceResult<>> checkReady() = 0;
    // Starts the core with the profile at `configPath`; this application's connection owns it.
    virtual QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) = 0;
    virtual QCoro::Task<ServiceResult<>> stop() = 0;
    // Pid of the core the daemon runs, 0 when none.
    virtual QCoro::Task<ServiceResult<qint32>> status() = 0;

    // For quitting, while the event loop no longer runs: block the calling thread, bounded, and
    // swallow every failure.
    virtual void stopSynchronously() = 0;
    // Uses an open connection; opens one only when `ifNeeded`.
    virtual void restoreSystemProxySynchronously(bool ifNeeded) = 0;
};

// Stands in on a machine without the daemon: nothing runs as root, nothing is ever open.
class UnavailableHelperClient final : public HelperClient {
public:
    static const QString unavailableMessage;

    QCoro::Task<ServiceResult<>> checkReady() override;
    QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> stop() override;
    QCoro::Task<ServiceResult<qint32>> status() override;
    void stopSynchronously() override { }
    void restoreSystemProxySynchronously(bool) override { }
};
