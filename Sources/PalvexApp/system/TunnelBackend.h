// What the tunnel controller needs of the service manager: start and stop one unit, and read its
// state. The real side speaks D-Bus to systemd; tests give a scripted one.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <qcoro/qcorotask.h>

enum class TunnelStatus { disconnected, connecting, connected, disconnecting, invalid };

struct TunnelUnitState {
    TunnelStatus status = TunnelStatus::disconnected;
    // Set when the unit failed: why it went down.
    std::optional<QString> lastError;

    bool operator==(const TunnelUnitState &) const = default;
};

class TunnelBackend {
public:
    virtual ~TunnelBackend() = default;

    // Both replace any job already queued for the unit.
    virtual QCoro::Task<ServiceResult<>> startUnit(QString unit) = 0;
    virtual QCoro::Task<ServiceResult<>> stopUnit(QString unit) = 0;
    // Never fails: a unit that cannot be read or loaded is invalid.
    virtual QCoro::Task<TunnelUnitState> unitState(QString unit) = 0;
};

// Installs the tunnel's unit and its rule, the daemon's compatibility installation being the way.
class TunnelInstaller {
public:
    virtual ~TunnelInstaller() = default;
    // The unit is in place and protected.
    virtual bool installed() = 0;
    // One authentication.
    virtual QCoro::Task<ServiceResult<>> install() = 0;
};
