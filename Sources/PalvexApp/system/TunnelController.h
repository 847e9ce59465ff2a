// The enhanced-mode tunnel: the core run by a system unit that routes the machine's packets.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

class TunnelController {
public:
    virtual ~TunnelController() = default;

    // Makes the tunnel usable: its unit installed (one authentication when it is not).
    virtual QCoro::Task<ServiceResult<>> prepare() = 0;
    // A tunnel is known and connected.
    virtual bool isConnected() const = 0;

    // Keeps a tunnel left connected by an earlier launch; true exactly when there is one.
    virtual QCoro::Task<ServiceResult<bool>> adoptConnected() = 0;
    // Brings the tunnel up with the profile at `configPath` and waits until it is connected.
    virtual QCoro::Task<ServiceResult<>> start(QString configPath) = 0;
    // Stops the tunnel and waits, bounded, until it is down.
    virtual QCoro::Task<ServiceResult<>> waitUntilStopped() = 0;
    // Asks the tunnel to stop without waiting.
    virtual void stop() = 0;
};

// Stands in on a machine where the tunnel unit is not installed: nothing to adopt or stop.
class UnavailableTunnelController final : public TunnelController {
public:
    static const QString unavailableMessage;

    QCoro::Task<ServiceResult<>> prepare() override;
    bool isConnected() const override { return false; }
    QCoro::Task<ServiceResult<bool>> adoptConnected() override;
    QCoro::Task<ServiceResult<>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> waitUntilStopped() override;
    void stop() override { }
};
