// The registration of the daemon as a system service, where the system offers one. On Linux the
// daemon is only ever installed by the compatibility installer, so the system's registration
// answers "not found", registers nothing and opens nothing.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <functional>

class DaemonService {
public:
    enum Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    virtual ~DaemonService() = default;
    virtual int status() const = 0;
    virtual ServiceResult<> registerService() = 0;
    // The completion may run on any thread, or never.
    virtual void unregisterService(std::function<void(ServiceResult<>)> completion) = 0;
    // Where the user allows the daemon to run in the background.
    virtual void openSettings() = 0;

    // "notRegistered", "enabled", "requiresApproval", "notFound", else "unknown".
    static QString statusName(int status);
};

class UnregisteredDaemonService final : public DaemonService {
public:
    static const QString registrationMessage;

    int status() const override { return notFound; }
    ServiceResult<> registerService() override;
    void unregisterService(std::function<void(ServiceResult<>)> completion) override;
    void openSettings() override;
};
