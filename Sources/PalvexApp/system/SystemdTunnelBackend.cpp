/*
 * Drives the tunnel's systemd unit over D-Bus. Start and stop ask the systemd manager for a
 * StartUnit or StopUnit job. A state read first calls LoadUnit to get the unit's object path, then
 * reads four properties through the standard Properties interface and maps them with stateFrom.
 * Every call goes through the same awaited helper on the stored connection, or on the system bus
 * when none was handed in.
 */
#include "system/SystemdTunnelBackend.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <qcoro/qcorodbuspendingcall.h>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.systemd1"_s;
const QString managerPath = u"/org/freedesktop/systemd1"_s;
const QString managerInterface = u"org.freedesktop.systemd1.Manager"_s;
const QString unitInterface = u"org.freedesktop.systemd1.Unit"_s;
const QString serviceInterface = u"org.freedesktop.systemd1.Service"_s;

// Yields whatever reply arrives, error replies included; each caller checks the reply type itself.
QCoro::Task<QDBusMessage> call(QDBusConnection connection, QDBusMessage message)
{
    const QDBusMessage reply = co_await connection.asyncCall(message);
    co_return reply;
}

QCoro::Task<ServiceResult<>> unitJob(QDBusConnection connection, QString method, QString unit)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, managerPath, managerInterface, method);
    // "replace" is the systemd job mode: the new job replaces a conflicting job already queued for
    // the unit.
    message << unit << u"replace"_s;
    const QDBusMessage reply = co_await call(connection, message);
    if (reply.type() != QDBusMessage::ErrorMessage)
        co_return ServiceResult<>();
    // Prefers the readable message and falls back to the D-Bus error name when the message is
    // empty.
    const QString error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    co_return ServiceResult<>::failure(error);
}

// One property of the unit's object; none when it cannot be read.
QCoro::Task<std::optional<QVariant>> property(QDBusConnection connection, QString path, QString interface, QString name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    message << interface << name;
    const QDBusMessage reply = co_await call(connection, message);
    // An error reply and an empty reply both give none, so callers cannot tell a missing property
    // from a failed call.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    // Properties.Get wraps the value in a D-Bus variant, which is unwrapped here.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
    co_return value;
}

} // namespace

SystemdTunnelBackend::SystemdTunnelBackend(QDBusConnection connection)
    : m_connection(std::move(connection))
{
}

QDBusConnection SystemdTunnelBackend::connection() const
{
    // With no stored connection the system bus is fetched on every call, so it is only connected
    // when a call is first made.
    return m_connection ? *m_connection : QDBusConnection::systemBus();
}

TunnelUnitState SystemdTunnelBackend::stateFrom(const QString &loadState, const QString &activeState,
    const QString &result, int execMainStatus)
{
    // The load state wins: for example "not-found" gives invalid whatever the active state says.
    if (loadState != u"loaded"_s)
        return { TunnelStatus::invalid, std::nullopt };
    if (activeState == u"active"_s)
        return { TunnelStatus::connected, std::nullopt };
    if (activeState == u"activating"_s || activeState == u"reloading"_s)
        return { TunnelStatus::connecting, std::nullopt };
    if (activeState == u"deactivating"_s)
        return { TunnelStatus::disconnecting, std::nullopt };
    // For example, result "exit-code" and status 1 give "tunnel unit failed: exit-code (status
    // 1)".
    if (activeState == u"failed"_s)
        return { TunnelStatus::disconnected, u"tunnel unit failed: %1 (status %2)"_s.arg(result).arg(execMainStatus) };
    // Any other active state, such as "inactive", is disconnected with no error.
    return { TunnelStatus::disconnected, std::nullopt };
}

QCoro::Task<ServiceResult<>> SystemdTunnelBackend::startUnit(QString unit)
{
    return unitJob(connection(), u"StartUnit"_s, std::move(unit));
}

QCoro::Task<ServiceResult<>> SystemdTunnelBackend::stopUnit(QString unit)
{
    return unitJob(connection(), u"StopUnit"_s, std::move(unit));
}

QCoro::Task<TunnelUnitState> SystemdTunnelBackend::unitState(QString unit)
{
    const QDBusConnection connection = this->connection();
    // LoadUnit returns an object path even for a unit that is not currently loaded.
    QDBusMessage load = QDBusMessage::createMethodCall(service, managerPath, managerInterface, u"LoadUnit"_s);
    load << unit;
    const QDBusMessage loaded = co_await call(connection, load);
    if (loaded.type() != QDBusMessage::ReplyMessage || loaded.arguments().isEmpty())
        co_return TunnelUnitState { TunnelStatus::invalid, std::nullopt };
    const QString path = qvariant_cast<QDBusObjectPath>(loaded.arguments().constFirst()).path();
    const std::optional<QVariant> loadState = co_await property(connection, path, unitInterface, u"LoadState"_s);
    const std::optional<QVariant> activeState = co_await property(connection, path, unitInterface, u"ActiveState"_s);
    // Result and ExecMainStatus live on the Service interface; when either cannot be read, an
    // empty string or 0 is used.
    const std::optional<QVariant> result = co_await property(connection, path, serviceInterface, u"Result"_s);
    const std::optional<QVariant> status = co_await property(connection, path, serviceInterface, u"ExecMainStatus"_s);
    // Only the load and active states are required; without either the unit counts as invalid.
    if (!loadState || !activeState)
        co_return TunnelUnitState { TunnelStatus::invalid, std::nullopt };
    const TunnelUnitState state = stateFrom(loadState->toString(), activeState->toString(),
        result ? result->toString() : QString(), status ? status->toInt() : 0);
    co_return state;
}
