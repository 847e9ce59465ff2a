// The tunnel's unit and polkit rule as the compatibility installation leaves them: root's files,
// written by nobody else. Installing is the compatibility installer's job, reached through `install`.
#pragma once

#include "system/TunnelBackend.h"

#include <functional>

class UnitFileTunnelInstaller final : public TunnelInstaller {
public:
    static const QString notAvailableMessage;

    // `root` prefixes the fixed locations (tests); `install` runs the compatibility installation.
    explicit UnitFileTunnelInstaller(std::function<QCoro::Task<ServiceResult<>>()> install = {}, QString root = {});

    bool installed() override;
    QCoro::Task<ServiceResult<>> install() override;

    QString unitPath() const;
    QString rulePath() const;

private:
    std::function<QCoro::Task<ServiceResult<>>()> m_install;
    QString m_root;
};
