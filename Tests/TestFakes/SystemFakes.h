// Scripted stand-ins for the daemon client and the tunnel controller.
#pragma once

#include "system/HelperClient.h"
#include "system/TunnelController.h"

#include <QList>

#include <functional>

class FakeHelperClient final : public HelperClient {
public:
    QCoro::Task<ServiceResult<HelperHello>> hello() override;
    QCoro::Task<ServiceResult<>> checkReady() override;
    QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> stop() override;
    QCoro::Task<ServiceResult<qint32>> status() override;
    QCoro::Task<ServiceResult<>> setSystemProxy(bool enabled, std::optional<HelperEndpoint> http,
        std::optional<HelperEndpoint> socks) override;
    void stopSynchronously() override { ++stopSynchronouslyCalls; }
    void restoreSystemProxySynchronously(bool ifNeeded) override { restoreCalls.append(ifNeeded); }

    ServiceResult<HelperHello> helloResult { HelperHello { QStringLiteral("5"), 0 } };
    ServiceResult<> readyResult;
    ServiceResult<> proxyResult;
    ServiceResult<HelperStartReply> startResult { HelperStartReply { 4242, QStringLiteral("/tmp/core.log") } };
    ServiceResult<> stopResult;
    ServiceResult<qint32> statusResult { 0 };
    // Runs when stop() is asked, for example to end the process the daemon "owns".
    std::function<void()> onStop;

    struct ProxyRequest {
        bool enabled = false;
        std::optional<HelperEndpoint> http;
        std::optional<HelperEndpoint> socks;
        bool operator==(const ProxyRequest &) const = default;
    };

    int helloCalls = 0;
    int checkReadyCalls = 0;
    QList<ProxyRequest> proxyRequests;
    QStringList startedConfigs;
    int stopCalls = 0;
    int statusCalls = 0;
    int stopSynchronouslyCalls = 0;
    QList<bool> restoreCalls;
};

class FakeTunnelController final : public TunnelController {
public:
    QCoro::Task<ServiceResult<bool>> adoptConnected() override;
    QCoro::Task<ServiceResult<>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> waitUntilStopped() override;
    void stop() override { ++stopCalls; }

    ServiceResult<bool> adoptResult { false };
    ServiceResult<> startResult;
    ServiceResult<> stopResult;

    int adoptCalls = 0;
    QStringList startedConfigs;
    int waitUntilStoppedCalls = 0;
    int stopCalls = 0;
};
