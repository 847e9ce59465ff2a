#include "Relauncher.h"

#include <QCoreApplication>
#include "Platform/ChildEnvironment.h"

#include <QProcess>

Relauncher::Relauncher()
    : Relauncher(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath())
{
}

Relauncher::Relauncher(qint64 pid, QString program, std::chrono::milliseconds maxWait)
    : m_pid(pid), m_program(std::move(program)), m_maxWait(maxWait)
{
}

QString Relauncher::script()
{
    // A process counts as ended once /proc has no entry for it or it is a zombie waiting for
    // its parent; the field after the last ") " of /proc/<pid>/stat is the state.
    return QStringLiteral(
        "pid=$1; i=0\n"
        "while [ \"$i\" -lt \"$3\" ] && [ -r \"/proc/$pid/stat\" ]; do\n"
        "  state=$(sed 's/.*) //' \"/proc/$pid/stat\" 2>/dev/null | cut -c1)\n"
        "  [ -z \"$state\" ] || [ \"$state\" = Z ] && break\n"
        "  sleep 0.1; i=$((i + 1))\n"
        "done\n"
        "exec \"$2\"\n");
}

bool Relauncher::relaunchAfterExit()
{
    const qint64 tenths = qMax<qint64>(1, m_maxWait.count() / 100);
    QProcess relaunch;
    relaunch.setProgram(QStringLiteral("/bin/sh"));
    relaunch.setArguments({ QStringLiteral("-c"), script(), QStringLiteral("palvex-relaunch"), QString::number(m_pid),
        m_program, QString::number(tenths) });
    relaunch.setProcessEnvironment(ChildEnvironment::forChildren());
    return relaunch.startDetached();
}
