// Scripted stand-ins for the daemon client and the tunnel controller.
#pragma once

#include "system/AlertPresenter.h"
#include "system/CompatibilityHelper.h"
#include "system/DaemonService.h"
#include "system/HelperClient.h"
#include "system/ProxyStateReader.h"
#include "system/TunnelController.h"

#include <QList>

#include <functional>

// The system proxy state as a fixed text: by default readable, with nothing enabled.
class FakeProxyStateReader final : public ProxyStateReader {
public:
    QCoro::Task<std::optional<QString>> read() override
    {
        ++reads;
        // A member named in co_return is moved out by QCoro's promise: the copy keeps it for the
        // next read.
        co_return std::as_const(text);
    }
    std::optional<QString> text = QStringLiteral("<dictionary> {\n}\n");
    int reads = 0;
};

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
    void dropConnection() override { ++dropConnectionCalls; }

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
    int dropConnectionCalls = 0;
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

// The system's registration of the daemon, scripted per status.
class FakeDaemonService final : public DaemonService {
public:
    int status() const override { return currentStatus; }
    ServiceResult<> registerService() override;
    void unregisterService(std::function<void(ServiceResult<>)> completion) override;
    void openSettings() override { ++openSettingsCalls; }

    int currentStatus = notFound;
    ServiceResult<> registerResult;
    std::optional<int> statusAfterRegister; // the status once registering was asked
    ServiceResult<> unregisterResult;
    bool completesUnregister = true; // false: the completion never comes

    int registerCalls = 0;
    int unregisterCalls = 0;
    int openSettingsCalls = 0;
};

class FakeCompatibilityHelper final : public CompatibilityHelper {
public:
    bool needed() const override { return isNeeded; }
    bool installed() const override { return isInstalled; }
    QStringList differences() const override { return differing; }
    bool managed() const override { return isManaged; }
    bool listening() const override { return isListening; }
    Connection connection() const override { return answer; }
    QString startByHand() const override { return isInstalled ? handStart : QString(); }
    QCoro::Task<ServiceResult<>> install() override;
    // Nothing when installed with nothing differing; else counts as an install, and a success
    // clears `differing` and reports `replaceOutcome`.
    QCoro::Task<ServiceResult<InstallOutcome>> replace() override;
    QCoro::Task<ServiceResult<UninstallOutcome>> removeInstallation() override;
    QCoro::Task<ServiceResult<>> uninstall() override;

    bool isNeeded = true;
    bool isInstalled = false;
    QStringList differing;
    bool isManaged = true;
    bool isListening = false;
    Connection answer = Connection::answers;
    QString handStart = QStringLiteral("env -i /opt/palvex/helper/PalvexHelper");
    InstallOutcome replaceOutcome;
    ServiceResult<> installResult;
    ServiceResult<> uninstallResult;
    ServiceResult<UninstallOutcome> removeOutcome;
    // A successful install leaves this installed state.
    bool installedAfterInstall = true;
    std::chrono::milliseconds installTime { 0 };
    // Runs once an install succeeded, for example to start a daemon.
    std::function<void()> onInstalled;

    int installCalls = 0;
    int uninstallCalls = 0;
    int removeCalls = 0;
};

// Records alerts; answers them when the test says so.
class FakeAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert &alert, std::function<void(int)> done) override
    {
        alerts.append(alert);
        pending.append(std::move(done));
    }
    // Chooses a button of the oldest unanswered alert.
    void answer(int button)
    {
        auto done = pending.takeFirst();
        done(button);
    }

    QList<Alert> alerts;
    QList<std::function<void(int)>> pending;
};
