#include "SystemFakes.h"

#include <qcoro/qcorotimer.h>

#include <utility>

QCoro::Task<ServiceResult<HelperHello>> FakeHelperClient::hello()
{
    ++helloCalls;
    co_return std::as_const(helloResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<>> FakeHelperClient::setSystemProxy(bool enabled, std::optional<HelperEndpoint> http,
    std::optional<HelperEndpoint> socks)
{
    proxyRequests.append({ enabled, std::move(http), std::move(socks) });
    co_return std::as_const(proxyResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<>> FakeHelperClient::checkReady()
{
    ++checkReadyCalls;
    co_return std::as_const(readyResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<HelperStartReply>> FakeHelperClient::start(QString configPath)
{
    startedConfigs.append(configPath);
    co_return std::as_const(startResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<>> FakeHelperClient::stop()
{
    ++stopCalls;
    if (onStop)
        onStop();
    co_return std::as_const(stopResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<qint32>> FakeHelperClient::status()
{
    ++statusCalls;
    co_return std::as_const(statusResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<>> FakeTunnelController::prepare()
{
    ++prepareCalls;
    co_return prepareResult;
}

QCoro::Task<ServiceResult<bool>> FakeTunnelController::adoptConnected()
{
    ++adoptCalls;
    co_return std::as_const(adoptResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<>> FakeTunnelController::start(QString configPath)
{
    startedConfigs.append(configPath);
    co_return std::as_const(startResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<>> FakeTunnelController::waitUntilStopped()
{
    ++waitUntilStoppedCalls;
    co_return std::as_const(stopResult); // a copy: QCoro moves from a plain lvalue
}

ServiceResult<> FakeDaemonService::registerService()
{
    ++registerCalls;
    if (statusAfterRegister)
        currentStatus = *statusAfterRegister;
    return registerResult;
}

void FakeDaemonService::unregisterService(std::function<void(ServiceResult<>)> completion)
{
    ++unregisterCalls;
    if (!completesUnregister)
        return;
    if (unregisterResult)
        currentStatus = notRegistered;
    completion(unregisterResult);
}

QCoro::Task<ServiceResult<>> FakeCompatibilityHelper::install()
{
    ++installCalls;
    if (installTime.count() > 0)
        co_await QCoro::sleepFor(installTime);
    if (installResult) {
        isInstalled = installedAfterInstall;
        if (onInstalled)
            onInstalled();
    }
    co_return std::as_const(installResult); // a copy: QCoro moves from a plain lvalue
}

QCoro::Task<ServiceResult<InstallOutcome>> FakeCompatibilityHelper::replace()
{
    if (isInstalled && differing.isEmpty())
        co_return InstallOutcome {};
    const ServiceResult<> installed = co_await install();
    if (!installed)
        co_return installed.error();
    differing.clear();
    co_return std::as_const(replaceOutcome);
}

QCoro::Task<ServiceResult<UninstallOutcome>> FakeCompatibilityHelper::removeInstallation()
{
    ++removeCalls;
    if (removeOutcome && removeOutcome->failed.isEmpty())
        isInstalled = false;
    co_return std::as_const(removeOutcome);
}

QCoro::Task<ServiceResult<>> FakeCompatibilityHelper::uninstall()
{
    ++uninstallCalls;
    if (uninstallResult)
        isInstalled = false;
    co_return std::as_const(uninstallResult); // a copy: QCoro moves from a plain lvalue
}
