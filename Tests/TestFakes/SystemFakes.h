// Scripted stand-ins for the daemon client and the tunnel controller.
#pragma once

#include "system/HelperClient.h"
#include "system/TunnelController.h"

#include <QList>

#include <functional>

class FakeHelperClient final : public HelperClient {
public:
    QCoro::Task<ServiceResult<>> checkReady() override;
    QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> stop() override;
    QCoro::Task<ServiceResult<qint32>> status() override;
    void stopSynchronously() override { ++stopSynchronouslyCalls; }
    void restoreSystemProxySynchronously(bool ifNeeded) override { restoreCalls.append(ifNeeded); }

    ServiceResult<> readyResult;
    ServiceResult<HelperStartReply> startResult { HelperStartReply { 4242, QStringLiteral("/tmp/core.log") } };
    ServiceResult<> stopResult;
    ServiceResult<qint32> statusResult { 0 };
    // Runs when stop() is asked, for example to end the process the daemon "owns".
    std::function<void()> onStop;

    int checkReadyCalls = 0;
    QStringList startedConfigs;
    int stopCalls = 0;
    int statusCalls = 0;
    int stopSynchronouslyCalls = 0;
    QList<bool> restoreCalls;
};

class FakeTunnelController final : public TunnelController {
public:
    QCoro::Task<ServiceResult<>> prepare() override;
    bool isConnected() const override { return connected; }
    QCoro::Task<ServiceResult<bool>> adoptConnected() override;
    QCoro::Task<ServiceResult<>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> waitUntilStopped() override;
    void stop() override { ++stopCalls; }

    ServiceResult<> prepareResult;
    bool connected = false;
    int prepareCalls = 0;
    ServiceResult<bool> adoptResult { false };
    ServiceResult<> startResult;
    ServiceResult<> stopResult;

    int adoptCalls = 0;
    QStringList startedConfigs;
    int waitUntilStoppedCalls = 0;
    int stopCalls = 0;
};
