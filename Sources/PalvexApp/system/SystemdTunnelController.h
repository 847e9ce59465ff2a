// The enhanced-mode tunnel as the user's instance of a systemd template unit whose main process is
// the core. Starting saves the profile's path where the unit reads it, starts the unit and polls its
// state until it is up; a newer start or any stop ends an older start's wait.
#pragma once

#include "system/TunnelBackend.h"
#include "system/TunnelController.h"

#include <chrono>
#include <memory>

class Clock;

class SystemdTunnelController final : public TunnelController {
public:
    static const QString missingTemplateMessage;
    static const QString invalidMessage;
    static const QString startTimeoutMessage;
    static const QString stopTimeoutMessage;
    static const QString cancelledMessage;
    static inline const QString templateName = QStringLiteral("dev.palvex.Palvex.tunnel@.service");

    struct Durations {
        std::chrono::milliseconds startWait { 50'000 };
        std::chrono::milliseconds stopWait { 15'000 };
        std::chrono::milliseconds pollInterval { 100 };
    };

    struct Settings {
        QString userName;          // the unit's instance
        QString configurationFile; // /run/user/<uid>/palvex/tunnel.json
        QString tokenDirectory;    // where the core writes its control token
        QString stateHome;
        QString templatePath;      // the unit template in the bundle's Resources
        Durations durations;

        // This user's names and the bundle's template.
        static Settings forUser(const QString &resourcesDirectory, const QString &tokenDirectory, const QString &stateHome);
    };

    SystemdTunnelController(Settings settings, std::shared_ptr<TunnelBackend> backend,
        std::shared_ptr<TunnelInstaller> installer, std::shared_ptr<Clock> clock);

    // "dev.palvex.Palvex.tunnel@<user>.service"; none for a name outside [A-Za-z0-9._-].
    static std::optional<QString> unitName(const QString &userName);

    QCoro::Task<ServiceResult<>> prepare() override;
    bool isConnected() const override;
    QCoro::Task<ServiceResult<bool>> adoptConnected() override;
    QCoro::Task<ServiceResult<>> start(QString configPath) override;
    QCoro::Task<ServiceResult<>> waitUntilStopped() override;
    void stop() override;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
