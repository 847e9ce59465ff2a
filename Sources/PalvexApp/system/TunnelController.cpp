/*
 * Implements the controller used where the tunnel unit is absent. There is never a tunnel, so
 * adoptConnected reports false and waitUntilStopped succeeds at once, while prepare and start fail
 * with one fixed message.
 */
#include "system/TunnelController.h"

using namespace Qt::StringLiterals;

const QString UnavailableTunnelController::unavailableMessage = u"这台电脑没有安装增强模式的隧道服务"_s;

QCoro::Task<ServiceResult<bool>> UnavailableTunnelController::adoptConnected()
{
    co_return false;
}

QCoro::Task<ServiceResult<>> UnavailableTunnelController::start(QString)
{
    co_return ServiceResult<>::failure(unavailableMessage);
}

QCoro::Task<ServiceResult<>> UnavailableTunnelController::waitUntilStopped()
{
    co_return ServiceResult<>();
}

QCoro::Task<ServiceResult<>> UnavailableTunnelController::prepare()
{
    co_return ServiceResult<>::failure(unavailableMessage);
}
