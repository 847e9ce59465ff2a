/*
 * Gives the daemon service for a system that has no service registration. Status is always
 * notFound, registering fails with a fixed message, unregistering succeeds at once, and opening
 * settings only logs a line. statusName maps a status number to its name, and any number outside
 * the enum becomes "unknown".
 */
#include "system/DaemonService.h"

#include <QDebug>

using namespace Qt::StringLiterals;

const QString UnregisteredDaemonService::registrationMessage = u"this system has no service registration for the helper"_s;

QString DaemonService::statusName(int status)
{
    switch (status) {
    case notRegistered:
        return u"notRegistered"_s;
    case enabled:
        return u"enabled"_s;
    case requiresApproval:
        return u"requiresApproval"_s;
    case notFound:
        return u"notFound"_s;
    default:
        return u"unknown"_s;
    }
}

ServiceResult<> UnregisteredDaemonService::registerService()
{
    return ServiceResult<>::failure(registrationMessage);
}

void UnregisteredDaemonService::unregisterService(std::function<void(ServiceResult<>)> completion)
{
    // The completion runs synchronously, before this returns, on the caller's thread.
    completion(ServiceResult<> {});
}

void UnregisteredDaemonService::openSettings()
{
    qInfo().noquote() << u"helper: no background-service settings to open on this system"_s;
}
