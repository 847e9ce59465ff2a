/*
 * Implements the process queries over a /proc-shaped tree and kill(2), while isAlive is a rule
 * shared by every probe and built on signalZero. Each query gives none, or ESRCH, for a pid below
 * 1. The file-reading queries also give none when their file cannot be read.
 */
#include "Platform/ProcessProbe.h"

#include "Platform/Text.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>

using namespace Qt::StringLiterals;

bool ProcessProbe::isAlive(pid_t pid) const
{
    if (pid < 1)
        return false;
    const int error = signalZero(pid);
    // EPERM means the process exists but may not be signalled, so it counts as alive.
    return error == 0 || error == EPERM;
}

int SystemProcessProbe::signalZero(pid_t pid) const
{
    return sendSignal(pid, 0);
}

int SystemProcessProbe::sendSignal(pid_t pid, int signal) const
{
    // A pid of 0 or below addresses process groups; never let one through.
    if (pid < 1)
        return ESRCH;
    // errno is read right after the failed kill, before anything else can overwrite it.
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

std::optional<QString> SystemProcessProbe::commandName(pid_t pid) const
{
    if (pid < 1)
        return std::nullopt;
    QFile file(m_procRoot + u'/' + QString::number(pid) + u"/comm"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString name = QString::fromUtf8(file.readAll());
    // The comm file ends with a newline, which is dropped here.
    if (name.endsWith(u'\n'))
        name.chop(1);
    return name;
}

std::optional<QString> SystemProcessProbe::executablePath(pid_t pid) const
{
    if (pid < 1)
        return std::nullopt;
    const QString target = QFileInfo(m_procRoot + u'/' + QString::number(pid) + u"/exe"_s).symLinkTarget();
    // An unreadable link gives an empty target, which becomes none.
    if (target.isEmpty())
        return std::nullopt;
    return target;
}

std::optional<uid_t> SystemProcessProbe::ownerUid(pid_t pid) const
{
    if (pid < 1)
        return std::nullopt;
    QFile file(m_procRoot + u'/' + QString::number(pid) + u"/status"_s);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "Uid:\t<real>\t<effective>\t<saved>\t<fs>"
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("Uid:"))
            continue;
        const QList<QByteArray> fields = line.mid(4).simplified().split(' ');
        if (fields.isEmpty())
            return std::nullopt;
        // The first field is the real uid: "Uid:\t1000\t0\t0\t0" gives 1000. A field that does not
        // parse gives none.
        if (auto uid = Text::parseInteger<uid_t>(QString::fromLatin1(fields.first())))
            return *uid;
        return std::nullopt;
    }
    // A status file with no Uid line also gives none.
    return std::nullopt;
}
