// Puts an unpacked update in place of the installed bundle, in one administrator script: the new
// bundle copied beside the installation as root's, swapped in with rename(2) (the old one kept as
// "<prefix>.old" until the next start), then the daemon installed again from the new bundle, so
// that its units pin the updated application. Then the new application is started once this one
// has quit.
#pragma once

#include "shell/AppcastUpdateEngine.h"

#include "system/SystemdCompatibilityHelper.h"

#include <functional>

class PrivilegedRunner;

class BundleUpdateInstaller final : public UpdateInstaller {
public:
    // `relaunch` starts <prefix>/bin/Palvex after this process ends and has the application quit.
    BundleUpdateInstaller(InstallLocations locations, PrivilegedRunner &privileged, std::function<bool()> relaunch);

    ServiceResult<> checkLocation() const override;
    QCoro::Task<ServiceResult<>> install(QString stagedBundle, qint64 build, bool relaunch) override;

    // The swap lines, then the daemon's install script without its first line.
    static QString script(const InstallLocations &locations, const QString &stagedBundle, const QString &swapId,
        const QString &daemonScript);

private:
    InstallLocations m_locations;
    PrivilegedRunner &m_privileged;
    std::function<bool()> m_relaunch;
};
