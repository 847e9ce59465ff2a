#include "SystemFakes.h"

QCoro::Task<ServiceResult<>> FakeHelperClient::checkReady()
{
    ++checkReadyCalls;
    co_return readyResult;
}

QCoro::Task<ServiceResult<HelperStartReply>> FakeHelperClient::start(QString configPath)
{
    startedConfigs.append(configPath);
    co_return startResult;
}

QCoro::Task<ServiceResult<>> FakeHelperClient::stop()
{
    ++stopCalls;
    if (onStop)
        onStop();
    co_return stopResult;
}

QCoro::Task<ServiceResult<qint32>> FakeHelperClient::status()
{
    ++statusCalls;
    co_return statusResult;
}

QCoro::Task<ServiceResult<>> FakeTunnelController::prepare()
{
    ++prepareCalls;
    co_return prepareResult;
}

QCoro::Task<ServiceResult<bool>> FakeTunnelController::adoptConnected()
{
    ++adoptCalls;
    co_return adoptResult;
}

QCoro::Task<ServiceResult<>> FakeTunnelController::start(QString configPath)
{
    startedConfigs.append(configPath);
    co_return startResult;
}

QCoro::Task<ServiceResult<>> FakeTunnelController::waitUntilStopped()
{
    ++waitUntilStoppedCalls;
    co_return stopResult;
}
