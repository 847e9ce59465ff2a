/*
 * Replaces the installed bundle with a staged one. `checkLocation` allows this only when the
 * bundle path and the install prefix resolve to the same place. `install` repeats that check, then
 * creates a private temporary directory and builds the daemon's `InstallPlan` from the staged
 * bundle. It writes the plan's files into that directory, then runs one shell script with
 * privileges that combines the swap lines from `script` with the plan's own script. The temporary
 * directory is removed on every path out; a relaunch follows only when asked for.
 */
#include "shell/BundleUpdateInstaller.h"

#include "Platform/PrivilegedRunner.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

using namespace Qt::StringLiterals;
using InstallScript::quoted;

namespace {

QString resolved(const QString &path)
{
    // `canonicalFilePath` resolves links but is empty for a missing path; `cleanPath` then still
    // compares lexically, e.g. "/opt/a/../p" becomes "/opt/p".
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

BundleUpdateInstaller::BundleUpdateInstaller(InstallLocations locations, PrivilegedRunner &privileged,
    std::function<bool()> relaunch)
    : m_locations(std::move(locations))
    , m_privileged(privileged)
    , m_relaunch(std::move(relaunch))
{
}

ServiceResult<> BundleUpdateInstaller::checkLocation() const
{
    // Installs reached through a different path than the prefix, after resolving, are refused.
    if (resolved(m_locations.bundle) != resolved(m_locations.installPrefix))
        return ServiceError { UpdateTexts::wrongLocation };
    return {};
}

QString BundleUpdateInstaller::script(const InstallLocations &l, const QString &staged, const QString &swapId,
    const QString &daemonScript)
{
    // With prefix "/opt/p" and swap id "abc", the copy goes to "/opt/p.new-abc" and the previous
    // bundle ends at "/opt/p.old".
    const QString prefix = l.installPrefix;
    const QString incoming = prefix + u".new-"_s + swapId;
    const QString old = prefix + u".old"_s;
    // Under `set -eu` any failing line ends the script, so the renames never run after a failed
    // test, copy or chown; the `test ! -L` lines abort when the prefix or the old path is a link.
    // `mv -T` renames onto the target name rather than moving into it, and the old copy is removed
    // first so the prefix can take its name.
    QStringList lines { u"set -eu"_s,
        u"/usr/bin/test ! -L "_s + quoted(prefix),
        u"/usr/bin/test ! -L "_s + quoted(old),
        u"/bin/rm -rf "_s + quoted(incoming),
        // Root's copy of what the user unpacked: from here on nobody else can change it.
        u"/bin/cp -R --no-preserve=ownership "_s + quoted(staged) + u' ' + quoted(incoming),
        u"/bin/chown -R root:root "_s + quoted(incoming),
        u"/bin/chmod -R go-w "_s + quoted(incoming),
        u"/bin/rm -rf "_s + quoted(old),
        u"/bin/mv -T "_s + quoted(prefix) + u' ' + quoted(old),
        u"/bin/mv -T "_s + quoted(incoming) + u' ' + quoted(prefix) };
    // Only an exact "set -eu" first line is dropped, since the combined script already starts with
    // one; any other first line is kept.
    QStringList daemon = daemonScript.split(u'\n');
    if (!daemon.isEmpty() && daemon.first() == u"set -eu"_s)
        daemon.removeFirst();
    return (lines + daemon).join(u'\n');
}

QCoro::Task<ServiceResult<>> BundleUpdateInstaller::install(QString stagedBundle, qint64, bool relaunch)
{
    const ServiceResult<> location = checkLocation();
    if (!location)
        co_return location;
    const InstallLocations &l = m_locations;
    // A fresh id per install, so no earlier run's directory is reused; it is then limited to the
    // owner.
    const QString temporary = l.temporaryRoot + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!QDir().mkpath(temporary) || !QFile::setPermissions(temporary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        // Also removes what a partly successful `mkpath` left.
        QDir(temporary).removeRecursively();
        co_return ServiceError { u"cannot create "_s + temporary };
    }
    // The daemon's units are rendered for the new bundle as it will stand at the prefix.
    const ServiceResult<InstallPlan> plan = InstallPlan::forBundle(l, stagedBundle, temporary);
    if (!plan) {
        QDir(temporary).removeRecursively();
        co_return plan.error();
    }
    // The plan's files exist before the privileged script runs.
    const ServiceResult<> written = plan->writeFiles(temporary);
    if (!written) {
        QDir(temporary).removeRecursively();
        co_return written.error();
    }
    // A second, separate id names the incoming copy beside the prefix.
    const QString text = script(l, stagedBundle, QUuid::createUuid().toString(QUuid::WithoutBraces), plan->script);
    const QStringList command { u"/bin/sh"_s, u"-c"_s, text };
    const ServiceResult<QString> ran = co_await m_privileged.run(command);
    // Removed whether or not the script succeeded, before its result is examined.
    QDir(temporary).removeRecursively();
    if (!ran)
        co_return ran.error();
    // The relaunch runs only when the caller asks for it and a function was given; `false` from it
    // becomes an error even though the swap already happened.
    if (relaunch && m_relaunch && !m_relaunch())
        co_return ServiceError { u"cannot start the updated Palvex"_s };
    co_return ServiceResult<> {};
}
