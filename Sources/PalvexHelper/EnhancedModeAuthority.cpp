#include "EnhancedModeAuthority.h"

#include "CoreLaunch.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QUuid>
#include <QVariantMap>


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

namespace {

class Bus {
public:
    explicit Bus(const QString &address)
        : m_name(QStringLiteral("palvex-polkit-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
        , m_bus(address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, m_name) : QDBusConnection::connectToBus(address, m_name))
    {
    }
    ~Bus() { QDBusConnection::disconnectFromBus(m_name); }
    QDBusConnection &connection() { return m_bus; }

private:
    QString m_name;
    QDBusConnection m_bus;
};

QString noAuthority()
{
    return refusal(QStringLiteral("no polkit authority answers on the system bus to authorise it; only root may turn it on"));
}

// polkit's answer for a subject (kind and details) of `uid`.
std::optional<QString> check(QDBusConnection &bus, const QString &kind, const QVariantMap &subjectDetails, uid_t uid)
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << kind << subjectDetails;
    subject.endStructure();
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"), QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << QString::fromLatin1(kAction) << QVariant::fromValue(details) << quint32(0) << QString();
    const QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerLimitMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return noAuthority();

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

} // namespace

std::optional<QString> authorize(pid_t pid, uid_t uid, const QString &busAddress)
{
    if (uid == 0)
        return std::nullopt;
    const std::optional<quint64> started = startTime(pid);
    if (!started)
        return refusal(QStringLiteral("the requesting process is gone"));
    Bus bus(busAddress);
    if (!bus.connection().isConnected())
        return noAuthority();
    return check(bus.connection(), QStringLiteral("unix-process"),
                 { { QStringLiteral("pid"), QVariant::fromValue(quint32(pid)) },
                   { QStringLiteral("start-time"), QVariant::fromValue(quint64(*started)) },
                   { QStringLiteral("uid"), QVariant::fromValue(qint32(uid)) } },
                 uid);
}

std::optional<QString> authorizeUser(uid_t uid, const QString &busAddress)
{
    if (uid == 0)
        return std::nullopt;
    Bus bus(busAddress);
    if (!bus.connection().isConnected())
        return noAuthority();
    const QString noSession = refusal(QStringLiteral("uid %1 has no login session to authorise it").arg(uid));
    // logind's user, then the session it shows (its display): polkit weighs whether it is active.
    QDBusMessage getUser = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                          QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("GetUser"));
    getUser << quint32(uid);
    const QDBusMessage user = bus.connection().call(getUser, QDBus::Block, kAnswerLimitMs);
    if (user.type() == QDBusMessage::ErrorMessage && !user.errorName().startsWith(QLatin1String("org.freedesktop.login1.")))
        return refusal(QStringLiteral("no login manager answers on the system bus to find the session of uid %1; only root may turn it on").arg(uid));
    if (user.type() != QDBusMessage::ReplyMessage || user.arguments().isEmpty())
        return noSession;
    const QString userPath = user.arguments().constFirst().value<QDBusObjectPath>().path();
    QDBusMessage getDisplay = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), userPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                             QStringLiteral("Get"));
    getDisplay << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("Display");
    const QDBusMessage display = bus.connection().call(getDisplay, QDBus::Block, kAnswerLimitMs);
    if (display.type() != QDBusMessage::ReplyMessage || display.arguments().isEmpty())
        return noSession;
    const QDBusArgument session = display.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString sessionId;
    QDBusObjectPath sessionPath;
    session.beginStructure();
    session >> sessionId >> sessionPath;
    session.endStructure();
    if (sessionId.isEmpty())
        return noSession;
    return check(bus.connection(), QStringLiteral("unix-session"), { { QStringLiteral("session-id"), sessionId } }, uid);
}

} // namespace EnhancedModeAuthority
