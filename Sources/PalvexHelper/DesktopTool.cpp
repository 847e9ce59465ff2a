#include "DesktopTool.h"

#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace DesktopTool {

namespace {

struct Account {
    bool exists = false;
    QString name;
    QString home;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

Account accountOf(uid_t uid)
{
    Account account;
    std::vector<char> buffer(16384);
    passwd pw {};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
        account.gid = gid_t(uid);
        account.home = QStringLiteral("/");
        return account;
    }
    account.exists = true;
    account.name = QFile::decodeName(found->pw_name);
    account.home = QFile::decodeName(found->pw_dir);
    account.gid = found->pw_gid;
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        account.groups.resize(size_t(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, account.groups.data(), &count) >= 0) {
            account.groups.resize(size_t(count));
            return account;
        }
    }
    account.groups = { found->pw_gid };
    return account;
}

} // namespace

QString Context::busOf(uid_t uid) const
{
    return bus.isEmpty() ? QStringLiteral("unix:path=/run/user/%1/bus").arg(uid) : QString(bus).replace(QLatin1String("%u"), QString::number(uid));
}

QString Context::busSocketOf(uid_t uid) const
{
    const QString address = busOf(uid);
    return address.startsWith(u"unix:path=") ? address.mid(10).section(u',', 0, 0) : QString();
}

QString Context::configHomeOf(uid_t uid) const
{
    if (configHome.isEmpty())
        return accountOf(uid).home + QStringLiteral("/.config");
    return QString(configHome).replace(QLatin1String("%u"), QString::number(uid));
}

QProcessEnvironment Context::environmentOf(uid_t uid) const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), accountOf(uid).home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHomeOf(uid));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/%1").arg(uid));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busOf(uid));
    return env;
}

QString homeOf(uid_t uid)
{
    return accountOf(uid).home;
}

QString nameOf(uid_t uid)
{
    const Account account = accountOf(uid);
    return account.exists ? account.name : QString::number(uid);
}

QByteArray run(uid_t uid, const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
               std::chrono::milliseconds limit, const QByteArray &input)
{
    const QString tool = QFileInfo(program).fileName();
    const Account account = accountOf(uid);
    const pid_t daemon = ::getpid();
    QProcess p;
    p.setProcessEnvironment(environment);
    if (input.isNull())
        p.setStandardInputFile(QProcess::nullDevice());
    // Only system calls between fork and exec. A group of its own, so that what a shell step
    // started goes with it when the deadline passes.
    p.setChildProcessModifier([uid, gid = account.gid, groups = account.groups, daemon] {
        if (::setpgid(0, 0) != 0 || ::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0
            || ::setresuid(uid, uid, uid) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != daemon)
            ::_exit(126);
    });
    const QDeadlineTimer deadline(limit);
    p.start(program, arguments);
    if (!p.waitForStarted(int(std::max<qint64>(1, deadline.remainingTime()))))
        throw ProxyBackendError { QStringLiteral("can't run ") + tool + QStringLiteral(": ") + p.errorString() };
    const qint64 group = p.processId();
    // While the tool is not yet reaped its pid stays taken, so the group is still its own.
    auto killGroup = [&p, group] {
        ::kill(pid_t(-group), SIGKILL);
        p.kill();
        p.waitForFinished(1000);
    };
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    QByteArray out;
    QByteArray err;
    for (;;) {
        out += p.readAllStandardOutput();
        err += p.readAllStandardError();
        if (out.size() > kOutputLimit || err.size() > kOutputLimit) {
            killGroup();
            throw ProxyBackendError { QStringLiteral("%1 wrote more than %2 bytes").arg(tool).arg(kOutputLimit) };
        }
        if (p.state() == QProcess::NotRunning)
            break;
        if (deadline.hasExpired()) {
            killGroup();
            throw ProxyBackendError { tool + QStringLiteral(" timed out") };
        }
        // Short slices: what the tool writes on its error output is read (and bounded) too.
        p.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString said = QString::fromUtf8(err).trimmed();
        throw ProxyBackendError {
            QStringLiteral("%1 failed for user %2: %3").arg(tool).arg(uid).arg(said.isEmpty() ? QString::number(p.exitCode()) : said.left(1000))
        };
    }
    return out;
}

} // namespace DesktopTool
