// The tunnel's unit through systemd's D-Bus interface on the system bus: StartUnit and StopUnit
// with "replace", and the unit's load and active state, result and main process status.
#pragma once

#include "system/TunnelBackend.h"

#include <QDBusConnection>

class SystemdTunnelBackend final : public TunnelBackend {
public:
    // The system bus unless a test hands in another connection.
    explicit SystemdTunnelBackend(QDBusConnection connection = QDBusConnection::systemBus());

    QCoro::Task<ServiceResult<>> startUnit(QString unit) override;
    QCoro::Task<ServiceResult<>> stopUnit(QString unit) override;
    QCoro::Task<TunnelUnitState> unitState(QString unit) override;

    // The mapping of the unit's properties: active → connected; activating, reloading →
    // connecting; deactivating → disconnecting; inactive → disconnected; failed → disconnected
    // with "tunnel unit failed: <Result> (status <N>)"; not loaded → invalid.
    static TunnelUnitState stateFrom(const QString &loadState, const QString &activeState, const QString &result,
        int execMainStatus);

private:
    QDBusConnection m_connection;
};
