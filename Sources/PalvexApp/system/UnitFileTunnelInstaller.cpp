/*
 * Reports the tunnel as installed only when both the systemd unit template and the polkit rule
 * under m_root are root-owned regular files that group and others cannot write. Installing goes to
 * the injected callback, or fails with notAvailableMessage when none was given.
 */
#include "system/UnitFileTunnelInstaller.h"

#include "system/SystemdTunnelController.h"

#include <QFile>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

const QString UnitFileTunnelInstaller::notAvailableMessage = u"这个版本无法安装增强模式的隧道服务"_s;

namespace {

// A regular file (not a link) of root that only root can change.
bool isProtected(const QString &path)
{
    struct stat st {};
    // lstat is used rather than stat, so a symbolic link at either path fails the check even when
    // its target would pass.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0
        && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QCoro::Task<ServiceResult<>> unavailable()
{
    co_return ServiceResult<>::failure(UnitFileTunnelInstaller::notAvailableMessage);
}

} // namespace

UnitFileTunnelInstaller::UnitFileTunnelInstaller(std::function<QCoro::Task<ServiceResult<>>()> install, QString root)
    : m_install(std::move(install))
    , m_root(std::move(root))
{
}

QString UnitFileTunnelInstaller::unitPath() const
{
    return m_root + u"/etc/systemd/system/"_s + SystemdTunnelController::templateName;
}

QString UnitFileTunnelInstaller::rulePath() const
{
    return m_root + u"/etc/polkit-1/rules.d/50-dev.palvex.Palvex.tunnel.rules"_s;
}

bool UnitFileTunnelInstaller::installed()
{
    return isProtected(unitPath()) && isProtected(rulePath());
}

QCoro::Task<ServiceResult<>> UnitFileTunnelInstaller::install()
{
    // An empty std::function, the constructor's default, means no compatibility installer is
    // reachable.
    if (!m_install)
        return unavailable();
    return m_install();
}
