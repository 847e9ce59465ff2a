// The tunnel's unit through systemd's D-Bus interface on the system bus: StartUnit and StopUnit
// with "replace", and the unit's load and active state, result and main process status.
#pragma once

#include "system/TunnelBackend.h"

#include <QDBusConnection>

#include <optional>

class SystemdTunnelBackend final : public TunnelBackend {
public:
    // The system bus, connected on first use (not while the application starts), unless a test
    // hands in another connection.
    SystemdTunnelBackend() = default;
    explicit SystemdTunnelBackend(QDBusConnection connection);

    QCoro::Task<ServiceResult<>> startUnit(QString unit) override;
    QCoro::Task<ServiceResult<>> stopUnit(QString unit) override;
    QCoro::Task<TunnelUnitState> unitState(QString unit) override;

    // The mapping of the unit's properties: active → connected; activating, reloading →
    // connecting; deactivating → disconnecting; inactive → disconnected; failed → disconnected
    // with "tunnel unit failed: <Result> (status <N>)"; not loaded → invalid.
    static TunnelUnitState stateFrom(const QString &loadState, const QString &activeState, const QString &result,
        int execMainStatus);

private:
    QDBusConnection connection() const;

    std::optional<QDBusConnection> m_connection;
};
