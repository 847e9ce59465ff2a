// A core the real daemon starts for an unprivileged user: it runs as that user without any
// capability (system-proxy mode), it reaches only what the user may reach (whatever the user
// swaps in meanwhile), and only that user sees and stops it; only that user or root restores
// what its requests made.
#include "CoreHarness.h"
#include "HelperHarness.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

// A system-proxy core holds no capability at all.
const QString kNoCapability = QStringLiteral("0000000000000000");

// What a root file must keep: its content and its inode's state.
QByteArray fingerprint(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "missing";
    QFile file(path);
    const QByteArray digest = file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex() : "unreadable";
    return digest + ' ' + QByteArray::number(st.st_ino) + ' ' + QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) + ' '
        + QByteArray::number(qint64(st.st_size)) + ' ' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec))
        + ' ' + QByteArray::number(qint64(st.st_ctim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_ctim.tv_nsec));
}

// Every entry below a directory with its fingerprint: a file added shows as well as one changed.
QMap<QString, QByteArray> fingerprints(const QString &dir)
{
    QMap<QString, QByteArray> all;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        all.insert(path, fingerprint(path));
    }
    return all;
}

QString encoded(const QString &path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// The daemon, a home of the test user and a vault of root's the user must never reach.
class Rig {
public:
    Rig()
    {
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_LOG"), run.path() + QStringLiteral("/log/core.log"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        // The socket's directory is reached by every user, as under /run.
        QFile::setPermissions(daemon.dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                | QFile::ReadOther | QFile::ExeOther);
        TestSupport::writeFile(daemon.dir() + QStringLiteral("/proxy.json"), R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{}}]})");

        apiPort = TestSupport::freeLoopbackPort();
        QDir().mkpath(userPath(QStringLiteral("profiles")));
        QDir().mkpath(userPath(QStringLiteral("tok")));
        QDir().mkpath(userPath(QStringLiteral("state")));
        profile = userPath(QStringLiteral("profiles/Work.conf"));
        TestSupport::writeFile(profile, profileText());
        ok = giveTree(home.path(), kTestUid);

        // root's: 0700 directories, 0600 files, a profile and a rule list that root could use.
        QFile::setPermissions(vault.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TestSupport::writeFile(rootPath(QStringLiteral("secret")), "root:$6$secret:19000:0:99999:7:::\n");
        TestSupport::writeFile(rootPath(QStringLiteral("Work.conf")), profileText());
        TestSupport::writeFile(rootPath(QStringLiteral("list.txt")), "secret.example\n");
        TestSupport::writeFile(rootPath(QStringLiteral("core.log")), "root's log\n");
        TestSupport::writeFile(rootPath(QStringLiteral("sub.conf")), "Leak = socks5, 127.0.0.1, 1080\n");
        for (const char *name : { "secret", "Work.conf", "list.txt", "core.log", "sub.conf" })
            QFile::setPermissions(rootPath(QLatin1String(name)), QFile::ReadOwner | QFile::WriteOwner);
        ok = ok && QDir().mkpath(rootPath(QStringLiteral("logs")));
    }

    QByteArray profileText(const QByteArray &extra = {}) const
    {
        return "[General]\napi-listen = 127.0.0.1:" + QByteArray::number(apiPort) + "\n[Rule]\n" + extra + "FINAL,DIRECT\n";
    }
    QString userPath(const QString &name) const { return home.path() + u'/' + name; }
    QString rootPath(const QString &name) const { return vault.path() + u'/' + name; }

    std::unique_ptr<Probe> client(uid_t uid)
    {
        auto probe = std::make_unique<Probe>();
        if (uid != 0)
            runAs(probe->process(), uid);
        if (!probe->connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")))
            return nullptr;
        return probe;
    }

    // One request and its reply's "reply" object.
    static QJsonObject ask(Probe &probe, const QString &method, const QString &args = QStringLiteral("{}"))
    {
        static int id = 0;
        probe.command(QStringLiteral("send {\"id\":%1,\"method\":\"%2\",\"args\":%3}").arg(++id).arg(method, args));
        return QJsonDocument::fromJson(probe.command(QStringLiteral("read")).toUtf8()).object().value(u"reply").toObject();
    }

    // The requester names itself: its exit ends the core.
    QString startArgs(const QString &config, qint64 appPID) const
    {
        return QStringLiteral("{\"config\":\"%1\",\"appPID\":%2,\"tokenDir\":\"%3\",\"stateHome\":\"%4\"}")
            .arg(config)
            .arg(appPID)
            .arg(userPath(QStringLiteral("tok")), userPath(QStringLiteral("state")));
    }

    // Starts the test user's core; its pid once it answers, else 0.
    qint64 startCore(Probe &user, QString *error = nullptr)
    {
        const QJsonObject reply = ask(user, QStringLiteral("start"), startArgs(profile, user.pid()));
        if (error)
            *error = reply.value(u"error").toString();
        const qint64 pid = reply.value(u"pid").toInteger();
        if (pid <= 0 || !reply.value(u"error").isNull())
            return 0;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(tokenPath())) {
                const boost::json::object answer = status();
                if (answer.contains("pid") && answer.at("pid").to_number<qint64>() == pid)
                    return pid;
            }
            QThread::msleep(20);
        }
        return 0;
    }

    QString tokenPath() const { return userPath(QStringLiteral("tok/api-token-")) + QString::number(apiPort); }

    CoreHarness::HttpReply call(const QString &method, const QString &target)
    {
        const QByteArray token = TestSupport::readFile(tokenPath());
        return CoreHarness::call(apiPort, { method.toStdString(), target.toStdString(), token.toStdString(), {} });
    }

    boost::json::object status()
    {
        const auto v = call(QStringLiteral("GET"), QStringLiteral("/v1/status")).json();
        return v.is_object() ? v.as_object() : boost::json::object {};
    }

    RunDir run;
    Daemon daemon;
    QTemporaryDir home;
    QTemporaryDir vault;
    quint16 apiPort = 0;
    QString profile;
    bool ok = false;
};

bool waitGone(qint64 pid)
{
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        const QString state = procStatus(pid).value(QStringLiteral("State"));
        if (state.isEmpty() || state.startsWith(u'Z'))
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace

class TestUserBoundCore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon starts cores for other users as root (CI runs as root)");
    }

    void coreRunsAsItsUserWithNoCapability()
    {
        Rig rig;
        QVERIFY(rig.ok && rig.run.isValid());
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        QString error;
        const qint64 pid = rig.startCore(*user, &error);
        QVERIFY2(pid > 0, qPrintable(error + rig.daemon.log() + QString::fromUtf8(TestSupport::readFile(rig.run.path() + QStringLiteral("/log/core-%1.log").arg(kTestUid)))));

        const QMap<QString, QString> proc = procStatus(pid);
        QCOMPARE(proc.value(QStringLiteral("Uid")).split(u'\t'), QStringList(4, QString::number(kTestUid)));
        QCOMPARE(proc.value(QStringLiteral("Gid")).split(u'\t'), QStringList(4, QString::number(kTestUid)));
        QCOMPARE(proc.value(QStringLiteral("CapEff")), kNoCapability);
        QCOMPARE(proc.value(QStringLiteral("CapPrm")), kNoCapability);
        QCOMPARE(proc.value(QStringLiteral("CapAmb")), kNoCapability);
        QCOMPARE(proc.value(QStringLiteral("CapBnd")), kNoCapability);
        QCOMPARE(proc.value(QStringLiteral("NoNewPrivs")), QStringLiteral("1"));
        QCOMPARE(proc.value(QStringLiteral("Name")), QStringLiteral("palvex"));
        // Only what the core reads: none of the daemon's own settings.
        QList<QByteArray> environ = TestSupport::readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
        environ.removeAll(QByteArray());
        // The locale and time zone pass as they are, whatever this test runs with.
        environ.removeIf([](const QByteArray &v) { return v.startsWith("LANG=") || v.startsWith("LC_ALL=") || v.startsWith("TZ="); });
        std::sort(environ.begin(), environ.end());
        const QByteArray tokenDir = QFile::encodeName(rig.userPath(QStringLiteral("tok")));
        const QByteArray stateHome = QFile::encodeName(rig.userPath(QStringLiteral("state")));
        QCOMPARE(environ, (QList<QByteArray> { "HOME=/nonexistent", "LOGNAME=nobody", "PALVEX_API_TOKEN_DIR=" + tokenDir, "PALVEX_PRIVILEGED_LAUNCH=1",
                                               "PATH=/usr/local/bin:/usr/bin:/bin", "USER=nobody", "XDG_STATE_HOME=" + stateHome }));

        const auto status = rig.status();
        QCOMPARE(status.at("uid").to_number<qint64>(), qint64(kTestUid));
        QCOMPARE(status.at("privileged").as_bool(), true);
        // What it wrote is the user's without any change of owner.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(rig.tokenPath()).constData(), &st), 0);
        QCOMPARE(st.st_uid, kTestUid);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QVERIFY(rig.daemon.log().contains(QStringLiteral("started core %1 as uid %2").arg(pid).arg(kTestUid)));

        // A daemon killed outside systemd takes its core along.
        rig.daemon.kill(SIGKILL);
        QVERIFY(rig.daemon.waitExit());
        QVERIFY(waitGone(pid));
    }

    void requestsAreBoundToTheirUid()
    {
        Rig rig;
        QVERIFY(rig.ok && rig.run.isValid());
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        auto other = rig.client(kOtherUid);
        auto root = rig.client(0);
        QVERIFY(user && other && root);
        const qint64 pid = rig.startCore(*user);
        QVERIFY2(pid > 0, qPrintable(rig.daemon.log()));

        // Every uid addresses its own core: another user (root too) sees none of this one, and
        // its stop and start reach only its own.
        QCOMPARE(Rig::ask(*other, QStringLiteral("status")).value(u"pid").toInteger(), 0);
        QCOMPARE(Rig::ask(*user, QStringLiteral("status")).value(u"pid").toInteger(), pid);
        QCOMPARE(Rig::ask(*root, QStringLiteral("status")).value(u"pid").toInteger(), 0);
        const QJsonObject foreignStart = Rig::ask(*other, QStringLiteral("start"), rig.startArgs(rig.profile, other->pid()));
        QCOMPARE(foreignStart.value(u"pid").toInteger(), 0);
        QCOMPARE(foreignStart.value(u"error").toString(), QStringLiteral("refused user: uid %1 has no account").arg(kOtherUid));
        QVERIFY(Rig::ask(*other, QStringLiteral("stop")).value(u"error").isNull());
        QVERIFY(Rig::ask(*root, QStringLiteral("stop")).value(u"error").isNull());
        QCOMPARE(rig.status().at("pid").to_number<qint64>(), pid);

        // The same for the system proxy the user's request turned on.
        const QString on = QStringLiteral(R"({"enabled":true,"httpHost":"127.0.0.1","httpPort":7890,"socksHost":"127.0.0.1","socksPort":7891})");
        QVERIFY(Rig::ask(*user, QStringLiteral("setSystemProxy"), on).value(u"error").isNull());
        const QByteArray proxyOn = TestSupport::readFile(rig.daemon.dir() + QStringLiteral("/proxy.json"));
        QVERIFY(proxyOn.contains("7890"));
        const QString refusal = QStringLiteral("refused: the system proxy is held by another user");
        QCOMPARE(Rig::ask(*other, QStringLiteral("restoreSystemProxy")).value(u"error").toString(), refusal);
        QCOMPARE(Rig::ask(*other, QStringLiteral("setSystemProxy"), on).value(u"error").toString(), refusal);
        QVERIFY(rig.daemon.waitForLog(QStringLiteral("refused restoreSystemProxy from uid %1: the system proxy is held for uid %2").arg(kOtherUid).arg(kTestUid)));
        QCOMPARE(TestSupport::readFile(rig.daemon.dir() + QStringLiteral("/proxy.json")), proxyOn);

        // Root may restore; the user stops its own core.
        QVERIFY(Rig::ask(*root, QStringLiteral("restoreSystemProxy")).value(u"error").isNull());
        QVERIFY(!TestSupport::readFile(rig.daemon.dir() + QStringLiteral("/proxy.json")).contains("7890"));
        QVERIFY(Rig::ask(*user, QStringLiteral("stop")).value(u"error").isNull());
        QVERIFY(waitGone(pid));
    }

    // What a user may try against root's files through the core started for them: each attempt
    // is refused or fails with the user's own permission error, and root's files stay as they were.
    void rootFilesStayOutOfReach_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("profile moved away, then a diagnostics archive into root's directory") << "moved-diag";
        QTest::newRow("profile moved away, then a switch to root's profile") << "moved-switch";
        QTest::newRow("profile swapped for a link to root's file, then a reload") << "link-reload";
        QTest::newRow("rule list naming root's file") << "domain-set";
        QTest::newRow("file:// subscription naming root's file") << "file-source";
        QTest::newRow("state directory linked into root's") << "state-link";
        QTest::newRow("root-owned profile") << "root-profile";
        QTest::newRow("profile through a link") << "linked-profile";
    }

    void rootFilesStayOutOfReach()
    {
        QFETCH(QString, attack);
        Rig rig;
        QVERIFY(rig.ok && rig.run.isValid());
        const QMap<QString, QByteArray> before = fingerprints(rig.vault.path());
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);

        if (attack == u"root-profile" || attack == u"linked-profile") {
            QString config = rig.rootPath(QStringLiteral("Work.conf"));
            if (attack == u"linked-profile") {
                config = rig.userPath(QStringLiteral("profiles/Linked.conf"));
                QVERIFY(QFile::link(rig.rootPath(QStringLiteral("Work.conf")), config));
            }
            const QJsonObject reply = Rig::ask(*user, QStringLiteral("start"), rig.startArgs(config, user->pid()));
            QCOMPARE(reply.value(u"error").toString(), QStringLiteral("refused profile: %1 is not a regular file of the requesting user").arg(config));
            QCOMPARE(reply.value(u"pid").toInteger(), 0);
        } else if (attack == u"state-link") {
            // The core's log directory is a link into root's: the core cannot write there.
            QDir().mkpath(rig.userPath(QStringLiteral("state/Palvex")));
            QVERIFY(QFile::link(rig.rootPath(QString()), rig.userPath(QStringLiteral("state/Palvex/logs"))));
            QVERIFY(giveTree(rig.userPath(QStringLiteral("state")), kTestUid));
            QVERIFY2(rig.startCore(*user) > 0, qPrintable(rig.daemon.log()));
        } else {
            QVERIFY2(rig.startCore(*user) > 0, qPrintable(rig.daemon.log()));
            if (attack.startsWith(u"moved"))
                QVERIFY(QFile::rename(rig.profile, rig.userPath(QStringLiteral("Moved.conf"))));
            CoreHarness::HttpReply reply;
            if (attack == u"moved-diag") {
                reply = rig.call(QStringLiteral("GET"), QStringLiteral("/v1/diag?path=") + encoded(rig.rootPath(QStringLiteral("logs/out.zip"))));
            } else if (attack == u"moved-switch") {
                reply = rig.call(QStringLiteral("POST"), QStringLiteral("/v1/profile?path=") + encoded(rig.rootPath(QStringLiteral("Work.conf"))));
            } else if (attack == u"link-reload") {
                QVERIFY(QFile::remove(rig.profile));
                QVERIFY(QFile::link(rig.rootPath(QStringLiteral("Work.conf")), rig.profile));
                reply = rig.call(QStringLiteral("POST"), QStringLiteral("/v1/reload"));
            } else if (attack == u"domain-set") {
                // Unreadable, the list is "not available" and its rule never matches.
                const QString other = rig.userPath(QStringLiteral("profiles/Other.conf"));
                TestSupport::writeFile(other, rig.profileText("DOMAIN-SET," + QFile::encodeName(rig.rootPath(QStringLiteral("list.txt"))) + ",REJECT\n"));
                QVERIFY(giveTree(other, kTestUid));
                reply = rig.call(QStringLiteral("POST"), QStringLiteral("/v1/profile?path=") + encoded(other));
                QCOMPARE(reply.status, 204);
                const auto route = rig.call(QStringLiteral("GET"), QStringLiteral("/v1/route?target=secret.example")).json();
                QVERIFY(route.is_object());
                QCOMPARE(route.as_object().at("policy").as_string(), "DIRECT");
                QCOMPARE(fingerprints(rig.vault.path()), before);
                return;
            } else if (attack == u"file-source") {
                // The download fails with the user's error, and no node of root's file shows.
                const QString other = rig.userPath(QStringLiteral("profiles/Other.conf"));
                TestSupport::writeFile(other, rig.profileText() + "[Subscription]\nS = policy-path=\"file://" + QFile::encodeName(rig.rootPath(QStringLiteral("sub.conf"))) + "\"\n");
                QVERIFY(giveTree(other, kTestUid));
                reply = rig.call(QStringLiteral("POST"), QStringLiteral("/v1/profile?path=") + encoded(other));
                QCOMPARE(reply.status, 204);
                rig.call(QStringLiteral("POST"), QStringLiteral("/v1/subscriptions/update"));
                QJsonObject state;
                QDeadlineTimer deadline(15000);
                while (!deadline.hasExpired() && !state.contains(u"last_error")) {
                    const auto list = QJsonDocument::fromJson(QByteArray::fromStdString(rig.call(QStringLiteral("GET"), QStringLiteral("/v1/subscriptions")).body));
                    state = list.array().isEmpty() ? QJsonObject() : list.array().first().toObject();
                    QThread::msleep(20);
                }
                QVERIFY2(state.value(u"last_error").toString().contains(u"permission denied", Qt::CaseInsensitive), QJsonDocument(state).toJson().constData());
                QCOMPARE(state.value(u"node_count").toInt(), 0);
                QCOMPARE(fingerprints(rig.vault.path()), before);
                return;
            }
            QVERIFY2(reply.status >= 400, reply.body.c_str());
            QVERIFY2(QString::fromStdString(reply.body).contains(QStringLiteral("permission denied"), Qt::CaseInsensitive), reply.body.c_str());
            // The core serves on, with the profile it had.
            QCOMPARE(rig.status().at("config").as_string(), rig.profile.toStdString());
        }
        QCOMPARE(fingerprints(rig.vault.path()), before);
    }

    // The user swaps a directory of theirs with root's a thousand times while the core writes and
    // reads through it: every path is resolved with the user's rights, so root's never changes.
    void directorySwapsDuringRequests()
    {
        Rig rig;
        QVERIFY(rig.ok && rig.run.isValid());
        QVERIFY2(rig.daemon.start(), qPrintable(rig.daemon.log()));
        auto user = rig.client(kTestUid);
        QVERIFY(user);
        QVERIFY2(rig.startCore(*user) > 0, qPrintable(rig.daemon.log()));
        // A directory of root's beside the user's, holding a profile by the same name.
        const QString swap = rig.userPath(QStringLiteral("swap"));
        const QString theirs = rig.userPath(QStringLiteral("roots"));
        QVERIFY(QDir().mkpath(swap) && QDir().mkpath(theirs));
        QVERIFY(giveTree(swap, kTestUid));
        TestSupport::writeFile(swap + QStringLiteral("/Work.conf"), rig.profileText());
        QVERIFY(giveTree(swap + QStringLiteral("/Work.conf"), kTestUid));
        TestSupport::writeFile(theirs + QStringLiteral("/Work.conf"), rig.profileText("DOMAIN,root.example,REJECT\n"));
        QVERIFY(::chmod(QFile::encodeName(theirs).constData(), 0700) == 0);
        const QMap<QString, QByteArray> before = fingerprints(theirs);

        // The swaps keep pace with the requests, so that both kinds meet either directory.
        std::atomic<int> swaps = 0;
        std::atomic<int> requests = 0;
        std::atomic<bool> failed = false;
        std::thread swapper([&] {
            for (int i = 0; i < 1000; ++i) {
                if (::renameat2(AT_FDCWD, QFile::encodeName(swap).constData(), AT_FDCWD, QFile::encodeName(theirs).constData(), RENAME_EXCHANGE) != 0)
                    failed = true;
                ++swaps;
                const int seen = requests;
                while (i % 2 == 1 && requests == seen)
                    std::this_thread::yield();
            }
        });
        int written = 0, switched = 0;
        while (swaps < 1000) {
            const auto diag = rig.call(QStringLiteral("GET"), QStringLiteral("/v1/diag?path=") + encoded(swap + QStringLiteral("/out.zip")));
            const auto profile = rig.call(QStringLiteral("POST"), QStringLiteral("/v1/profile?path=") + encoded(swap + QStringLiteral("/Work.conf")));
            written += diag.status == 200;
            switched += profile.status == 204;
            ++requests;
        }
        swapper.join();
        QVERIFY(!failed);
        // Both reached the user's directory at times, so the race was run.
        QVERIFY(written > 0 && switched > 0);
        // An even number of swaps: each name holds its own directory again.
        QCOMPARE(fingerprints(theirs), before);
        QCOMPARE(rig.status().at("pid").is_number(), true);
        // Root's profile never became the core's: its rule is unknown to the core.
        const auto route = rig.call(QStringLiteral("GET"), QStringLiteral("/v1/route?target=root.example")).json();
        QVERIFY(route.is_object());
        QCOMPARE(route.as_object().at("policy").as_string(), "DIRECT");
    }
};

PALVEX_TEST_GUILESS_MAIN(TestUserBoundCore)
#include "tst_userboundcore.moc"
