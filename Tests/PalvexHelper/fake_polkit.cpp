// `fake_polkit <bus address> <uid,uid,…> [<uid,uid,…>] [--hold]`: stands in for polkit's authority
// and logind's user list on a private bus. The first uids have an active session ("a<uid>"), the
// second an inactive one ("i<uid>"). As the real authority, it decides a "unix-process" subject by
// the session of the process that holds the pid when it is asked, not by the uid the caller names:
// the subject's start time must be that process's (else it is not authorised), and the process's
// session is the XDG_SESSION_ID its login gave it (its initial environment). CheckAuthorization of
// Palvex's enhanced mode is authorised for a process in an active session and for a "unix-session"
// subject of an active session, else answered with a challenge (an administrator's authentication
// would be needed). Every question is printed as "asked unix-process <pid> <start-time> <uid>
// <action> <flags>" or "asked unix-session <session> <action> <flags>"; "ready" once the names are
// owned. With --hold each answer, once decided, waits for a line on standard input; the line
// "look again" has a unix-process subject looked up once more, and one that no longer exists
// answered with polkit's error, as the real authority answers it.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSet>
#include <QVariantMap>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

QByteArray procFile(qint64 pid, const char *leaf)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(leaf)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Field 22 of /proc/<pid>/stat, after the command name's last ')'.
std::optional<quint64> startTime(qint64 pid)
{
    const QByteArray line = procFile(pid, "stat");
    const qsizetype close = line.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : line.mid(close + 2).split(' ');
    bool ok = false;
    const quint64 ticks = fields.value(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

QString sessionOf(qint64 pid)
{
    for (const QByteArray &entry : procFile(pid, "environ").split('\0')) {
        if (entry.startsWith("XDG_SESSION_ID="))
            return QString::fromLocal8Bit(entry.mid(15));
    }
    return {};
}

class Authority : public QDBusVirtualObject {
public:
    Authority(QSet<qint64> active, bool hold)
        : m_active(std::move(active))
        , m_hold(hold)
    {
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != u"CheckAuthorization" || message.arguments().size() < 4)
            return false;
        const QDBusArgument subject = message.arguments().at(0).value<QDBusArgument>();
        QString kind;
        QVariantMap details;
        subject.beginStructure();
        subject >> kind >> details;
        subject.endStructure();
        const QString action = message.arguments().at(1).toString();
        const uint flags = message.arguments().at(3).toUInt();
        bool active = false;
        bool known = true; // a subject that names no live process needs no authentication
        if (kind == u"unix-session") {
            const QString session = details.value(QStringLiteral("session-id")).toString();
            std::printf("asked %s %s %s %u\n", qPrintable(kind), qPrintable(session), qPrintable(action), flags);
            active = session.startsWith(u'a');
        } else {
            const qint64 uid = details.value(QStringLiteral("uid")).toLongLong();
            const qint64 pid = details.value(QStringLiteral("pid")).toLongLong();
            const quint64 started = details.value(QStringLiteral("start-time")).toULongLong();
            std::printf("asked %s %lld %llu %lld %s %u\n", qPrintable(kind), pid, started, uid, qPrintable(action), flags);
            // Whatever holds the pid now, if it is the process asked about, answers by its session.
            if (kind == u"unix-process" && startTime(pid) == std::optional<quint64>(started)) {
                const QString session = sessionOf(pid);
                active = session.startsWith(u'a') && m_active.contains(session.mid(1).toLongLong());
            } else {
                known = false;
            }
        }
        std::fflush(stdout);
        if (m_hold) {
            char line[64];
            if (!std::fgets(line, sizeof line, stdin))
                return true; // never answered
            const qint64 pid = details.value(QStringLiteral("pid")).toLongLong();
            if (kind == u"unix-process" && std::strncmp(line, "look again", 10) == 0 && !startTime(pid)) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                                         QStringLiteral("No such process for pid %1").arg(pid)));
                return true;
            }
        }
        const bool authorized = action == u"dev.palvex.Palvex.enhanced-mode" && active;
        QDBusArgument result;
        result.beginStructure();
        result << authorized << (!authorized && known);
        result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        result.endMap();
        result.endStructure();
        connection.send(message.createReply(QVariantList { QVariant::fromValue(result) }));
        return true;
    }

private:
    QSet<qint64> m_active;
    bool m_hold;
};

// logind's GetUser and each user's Display (the session of an active or inactive listed uid).
class Logind : public QDBusVirtualObject {
public:
    Logind(QSet<qint64> active, QSet<qint64> inactive)
        : m_active(std::move(active))
        , m_inactive(std::move(inactive))
    {
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == u"GetUser") {
            const qint64 uid = message.arguments().value(0).toLongLong();
            if (!m_active.contains(uid) && !m_inactive.contains(uid)) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchUser"), QStringLiteral("no such user")));
                return true;
            }
            connection.send(message.createReply(QVariantList { QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/user/_%1").arg(uid))) }));
            return true;
        }
        if (message.member() == u"Get" && message.path().startsWith(QLatin1String("/org/freedesktop/login1/user/_"))) {
            const qint64 uid = message.path().section(u'_', -1).toLongLong();
            const QString session = (m_active.contains(uid) ? QStringLiteral("a") : QStringLiteral("i")) + QString::number(uid);
            QDBusArgument display;
            display.beginStructure();
            display << session << QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/") + session);
            display.endStructure();
            connection.send(message.createReply(QVariantList { QVariant::fromValue(QDBusVariant(QVariant::fromValue(display))) }));
            return true;
        }
        return false;
    }

private:
    QSet<qint64> m_active;
    QSet<qint64> m_inactive;
};

QSet<qint64> uids(const char *list)
{
    QSet<qint64> set;
    for (const QString &uid : QString::fromLocal8Bit(list).split(u',', Qt::SkipEmptyParts))
        set.insert(uid.toLongLong());
    return set;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool hold = argc > 3 && std::strcmp(argv[argc - 1], "--hold") == 0;
    if (hold)
        --argc;
    if (argc < 3) {
        std::fputs("usage: fake_polkit <bus address> <uid,uid,…> [<uid,uid,…>] [--hold]\n", stderr);
        return 2;
    }
    const QSet<qint64> active = uids(argv[2]);
    const QSet<qint64> inactive = argc > 3 ? uids(argv[3]) : QSet<qint64>();
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake-polkit"));
    Authority authority(active, hold);
    Logind logind(active, inactive);
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), &authority)
        || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::SubPath)
        || !bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1")) || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_polkit: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
