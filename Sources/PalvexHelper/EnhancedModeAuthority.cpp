#include "EnhancedModeAuthority.h"

#include "CoreLaunch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUuid>
#include <QVariantMap>

#include <net/if.h>
#include <sys/stat.h>

namespace EnhancedModeAuthority {

namespace {

constexpr int kAnswerLimitMs = 10000;

QString refusal(const QString &reason)
{
    return QStringLiteral("refused enhanced mode: ") + reason;
}

} // namespace

std::optional<quint64> startTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(4096);
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // Field 22 of the line; the state (field 3) is the first after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

QString inUseRefusal(std::optional<uid_t> holder)
{
    QString who = QStringLiteral("another user");
    if (holder) {
        const auto account = CoreLaunch::accountOf(*holder);
        who = account ? QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(account->name)).arg(*holder) : QStringLiteral("uid %1").arg(*holder);
    }
    return refusal(QStringLiteral("it is on for ") + who + QStringLiteral("; one user at a time may capture the machine's traffic"));
}

std::optional<std::optional<uid_t>> captureDeviceHolder(const QByteArray &device)
{
    if (::if_nametoindex(device.constData()) == 0)
        return std::nullopt;
    // A tun descriptor's fdinfo names the device it is attached to.
    const QByteArray attached = QByteArrayLiteral("iff:\t") + device + '\n';
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QString fdinfo = QStringLiteral("/proc/") + pid + QStringLiteral("/fdinfo");
        for (const QString &fd : QDir(fdinfo).entryList(QDir::Files)) {
            QFile info(fdinfo + u'/' + fd);
            if (!info.open(QIODevice::ReadOnly) || !info.read(4096).contains(attached))
                continue;
            struct stat st {};
            if (::stat(QFile::encodeName(QStringLiteral("/proc/") + pid).constData(), &st) == 0)
                return std::optional<uid_t>(st.st_uid);
        }
    }
    return std::optional<uid_t>();
}

std::optional<QString> authorize(pid_t pid, uid_t uid, const QString &busAddress)
{
    if (uid == 0)
        return std::nullopt;
    const std::optional<quint64> started = startTime(pid);
    if (!started)
        return refusal(QStringLiteral("the requesting process is gone"));

    const QString name = QStringLiteral("palvex-polkit-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = busAddress.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                               : QDBusConnection::connectToBus(busAddress, name);
    const auto disconnect = qScopeGuard([&name] { QDBusConnection::disconnectFromBus(name); });
    const QString noAuthority = refusal(QStringLiteral("no polkit authority answers on the system bus to authorise it; only root may turn it on"));
    if (!bus.isConnected())
        return noAuthority;

    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process");
    subject << QVariantMap { { QStringLiteral("pid"), QVariant::fromValue(quint32(pid)) },
                             { QStringLiteral("start-time"), QVariant::fromValue(quint64(*started)) },
                             { QStringLiteral("uid"), QVariant::fromValue(qint32(uid)) } };
    subject.endStructure();
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << QString::fromLatin1(kAction) << QVariant::fromValue(details) << quint32(0) << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return noAuthority;

    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    if (authorized)
        return std::nullopt;
    return refusal(challenge ? QStringLiteral("polkit asks an administrator's authentication for uid %1 (not an active local session)").arg(uid)
                             : QStringLiteral("polkit does not authorise it for uid %1").arg(uid));
}

} // namespace EnhancedModeAuthority
