// `fake_polkit <bus address> <uid,uid,…>`: stands in for polkit's authority on a private bus. It
// answers CheckAuthorization for a "unix-process" subject: authorised when the subject's uid is
// one of the listed (active-session) uids and the action is Palvex's enhanced mode, else a
// challenge (an administrator's authentication would be needed). Every question is printed as
// "asked <kind> <pid> <start-time> <uid> <action> <flags>"; "ready" once the name is owned.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSet>
#include <QVariantMap>

#include <cstdio>

namespace {

class Authority : public QDBusVirtualObject {
public:
    explicit Authority(QSet<qint64> active)
        : m_active(std::move(active))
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
        const qint64 uid = details.value(QStringLiteral("uid")).toLongLong();
        std::printf("asked %s %lld %llu %lld %s %u\n", qPrintable(kind), details.value(QStringLiteral("pid")).toLongLong(),
                    details.value(QStringLiteral("start-time")).toULongLong(), uid, qPrintable(action), message.arguments().at(3).toUInt());
        std::fflush(stdout);
        const bool authorized = kind == u"unix-process" && action == u"dev.palvex.Palvex.enhanced-mode" && m_active.contains(uid);
        QDBusArgument result;
        result.beginStructure();
        result << authorized << !authorized;
        result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        result.endMap();
        result.endStructure();
        connection.send(message.createReply(QVariantList { QVariant::fromValue(result) }));
        return true;
    }

private:
    QSet<qint64> m_active;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: fake_polkit <bus address> <uid,uid,…>\n", stderr);
        return 2;
    }
    QSet<qint64> active;
    for (const QString &uid : QString::fromLocal8Bit(argv[2]).split(u',', Qt::SkipEmptyParts))
        active.insert(uid.toLongLong());
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake-polkit"));
    Authority authority(active);
    if (!bus.isConnected() || !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), &authority)
        || !bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1"))) {
        std::fprintf(stderr, "fake_polkit: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
