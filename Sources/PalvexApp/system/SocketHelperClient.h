// The client of the real daemon over its Unix socket. Requests run on a "helper-io" thread that
// holds one cached connection; every request has its own time-out and is never retried.
#pragma once

#include "system/HelperClient.h"

#include "Platform/AppPaths.h"

#include "PalvexHelperShared/HelperProtocol.h"

#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <memory>

class HelperCall;
class HelperConnectionCache;

class SocketHelperClient final : public HelperClient {
public:
    struct Timeouts {
        std::chrono::milliseconds status { 2000 };
        std::chrono::milliseconds ready { 3000 };
        std::chrono::milliseconds hello { 15000 };
        std::chrono::milliseconds start { 15000 };
        std::chrono::milliseconds stop { 15000 };
        std::chrono::milliseconds proxy { 30000 };
        // The blocking waits while quitting.
        std::chrono::milliseconds quitRestore { 5000 };
        std::chrono::milliseconds quitStop { 15000 };
    };

    struct Settings {
        QString socketPath;
        qint32 appPid = 0; // whose exit stops the core
        QString tokenDirectory; // where the root core writes its control token
        QString stateHome;
        // XDG_CURRENT_DESKTOP of this session, sent with each system proxy change: the daemon
        // picks the desktop's proxy store from it. None when the session has no such variable.
        std::optional<QString> desktop;
        Timeouts timeouts;

        // The daemon's socket by the shared rule, this process, and the user's own directories.
        static Settings forApplication(const AppPaths &paths, const QProcessEnvironment &environment);
    };

    explicit SocketHelperClient(Settings settings);
    ~SocketHelperClient() override;

    QCoro::Task<ServiceResult<HelperHello>> hello() override;
    QCoro::Task<ServiceResult<>> checkReady() override;
    QCoro::Task<ServiceResult<HelperStartReply>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> stop() override;
    QCoro::Task<ServiceResult<qint32>> status() override;
    QCoro::Task<ServiceResult<>> setSystemProxy(bool enabled, std::optional<HelperEndpoint> http,
        std::optional<HelperEndpoint> socks) override;
    // Never on the helper-io thread: they wait for it.
    void stopSynchronously() override;
    void restoreSystemProxySynchronously(bool ifNeeded) override;

    // Ends the cached connection; the next request opens a new one.
    void dropConnection() override;
    void setSystemProxyLostHandler(std::function<void()> handler) override;

    const Settings &settings() const { return m_settings; }

private:
    // `observe` sees the outcome first, on the helper-io thread, while the connection that
    // answered is still the cached one.
    QCoro::Task<ServiceResult<HelperProtocol::Reply>> call(HelperProtocol::Request request,
        std::chrono::milliseconds timeout, std::function<void(const ServiceResult<HelperProtocol::Reply> &)> observe = {});
    void callBlocking(HelperProtocol::Request request, bool open, std::chrono::milliseconds wait);
    void submit(std::shared_ptr<HelperCall> call, bool open);

    // Whether the cached connection holds the system proxy, and who hears that it ended; shared
    // with the helper-io thread, which sees the connection end.
    struct ProxyHold;

    Settings m_settings;
    std::shared_ptr<ProxyHold> m_hold;
    QThread m_thread;
    HelperConnectionCache *m_cache;
};
