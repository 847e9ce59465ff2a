// The real daemon under a hostile local user: what a peer can make it read, hold and keep open is
// bounded, and the other users are served all the while.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QThread>

#include <boost/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

QString helloReply(int id)
{
    return QStringLiteral("{\"id\":%1,\"reply\":{\"version\":\"%2\",\"uid\":%3}}").arg(id).arg(PalvexHelperInfo::version).arg(::getuid());
}

// The bytes the daemon has read through read(2) and its kind, files included.
qint64 bytesRead(qint64 pid)
{
    QFile io(QStringLiteral("/proc/%1/io").arg(pid));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

qint64 residentKiB(qint64 pid)
{
    return procStatus(pid).value(QStringLiteral("VmRSS")).section(u' ', 0, 0).toLongLong();
}

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A copy of the probe that every user may run, padded with zeros to `size` bytes (sparse: the
// padding takes no disk). An ELF file runs the same with trailing bytes.
QString paddedProbe(const QString &dir, const QString &name, qint64 size)
{
    const QString path = dir + u'/' + name;
    QFile::remove(path);
    if (!QFile::copy(probePath(), path))
        return {};
    QFile file(path);
    if (!file.resize(size))
        return {};
    ::chmod(QFile::encodeName(path).constData(), 0755);
    return path;
}

// Hello on a fresh connection of `program` as `uid`: the reply, or what the probe saw instead.
QString helloAs(const QString &socket, uid_t uid, const QString &program = probePath(), int id = 1)
{
    Probe probe(program);
    if (uid != 0)
        runAs(probe.process(), uid);
    const QString ready = probe.connectTo(socket);
    if (!ready.startsWith(QStringLiteral("ready")))
        return ready;
    probe.command(helloRequest(id));
    return probe.command(QStringLiteral("read"));
}

bool waitFor(const std::function<bool()> &condition, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The daemon's socket directory reachable by every user, as under /run.
void openToEveryone(Daemon &daemon)
{
    ::chmod(QFile::encodeName(daemon.dir()).constData(), 0755);
}

} // namespace

class TestHelperLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("other users' clients need root to start (CI runs as root)");
    }

    // The pinned check reads a client's executable once per version of the file, and never one
    // larger than the installed client: a 1 GiB sparse copy connecting in a loop costs nothing.
    void pinnedCheckReadsLittle()
    {
        Daemon daemon;
        openToEveryone(daemon);
        const qint64 clientSize = 8 * 1024 * 1024;
        const QString client = paddedProbe(daemon.dir(), QStringLiteral("client"), clientSize);
        const QString huge = paddedProbe(daemon.dir(), QStringLiteral("huge"), qint64(1) << 30);
        QVERIFY(!client.isEmpty() && !huge.isEmpty());
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT"), client);
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), *PalvexHelperInfo::fileDigest(client));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const qint64 pid = daemon.process().processId();

        // The client, ten times: one digest of 8 MiB, then the remembered answer. The one read
        // passes the file three times (the reading child's, reaped into the daemon's count, the
        // pipe's and the digest's); reading it for every connection would pass it thirty.
        const qint64 before = bytesRead(pid);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(helloAs(daemon.socketPath(), 0, client, i), helloReply(i));
        const qint64 clientRead = bytesRead(pid) - before;
        QVERIFY2(clientRead >= clientSize && clientRead < 4 * clientSize, qPrintable(QString::number(clientRead)));

        // The sparse copy, as another user, twenty times: refused unread; the client still served.
        const qint64 beforeHuge = bytesRead(pid);
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(helloAs(daemon.socketPath(), kTestUid, huge), QStringLiteral("closed"));
            if (i % 5 == 0)
                QCOMPARE(helloAs(daemon.socketPath(), 0, client, 100 + i), helloReply(100 + i));
        }
        const qint64 hugeRead = bytesRead(pid) - beforeHuge;
        QVERIFY2(hugeRead < 1024 * 1024, qPrintable(QString::number(hugeRead)));
        // One line a minute for that user, however often it tries.
        QCOMPARE(daemon.log().count(QStringLiteral("): not the pinned client")), 1);
        QVERIFY(daemon.log().contains(QStringLiteral("(%1): not the pinned client").arg(QFileInfo(huge).canonicalFilePath())));
    }

    // The path check compares the file, not its name: a program mounted over the client's path
    // (as in a user's own mount namespace) is refused.
    void programMountedOverTheClientIsRefused()
    {
        Daemon daemon;
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const QString impostor = paddedProbe(daemon.dir(), QStringLiteral("impostor"), QFileInfo(probePath()).size() + 1);
        QVERIFY(!impostor.isEmpty());
        // unshare runs the script, the script mounts the copy and runs "the client" in its place.
        Probe probe(QStringLiteral("/usr/bin/unshare"),
                    { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$0\" \"$1\" && exec \"$1\" \"$2\""), impostor, probePath() });
        const QString ready = probe.connectTo(daemon.socketPath());
        if (ready.isEmpty())
            QSKIP("no mount namespaces here");
        QVERIFY2(ready.startsWith(QStringLiteral("ready")), qPrintable(ready));
        const qint64 pid = ready.section(u' ', 1).toLongLong();
        QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(), probePath());
        probe.command(helloRequest(1));
        QCOMPARE(probe.command(QStringLiteral("read")), QStringLiteral("closed"));
        QVERIFY(daemon.waitForLog(QStringLiteral("rejected pid %1 (%2), expected %2").arg(pid).arg(probePath())));
        QCOMPARE(helloAs(daemon.socketPath(), 0), helloReply(1));
    }

    // One user holding 600 connections keeps 8; everyone else is served, and a freed place is
    // that user's again.
    void connectionsPerUser()
    {
        Daemon daemon;
        openToEveryone(daemon);
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const qint64 pid = daemon.process().processId();
        // Served once first, so what the daemon opens lazily (worker threads' wake-ups, the log)
        // is in the baseline.
        QCOMPARE(helloAs(daemon.socketPath(), 0), helloReply(1));
        // The holder's account known beforehand: until it is, what the daemon refuses counts
        // against the person without an account, which has a log line of its own.
        QCOMPARE(helloAs(daemon.socketPath(), kTestUid), helloReply(1));
        const int idle = openDescriptors(pid);

        Probe holder;
        runAs(holder.process(), kTestUid);
        QVERIFY(holder.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        QCOMPARE(holder.command(QStringLiteral("hold 600")), QStringLiteral("held 600"));
        QVERIFY(waitFor([&] { return daemon.log().contains(QStringLiteral("refused a connection of uid %1").arg(kTestUid)); }));
        QCOMPARE(helloAs(daemon.socketPath(), 0), helloReply(1));
        QCOMPARE(helloAs(daemon.socketPath(), kOtherUid), helloReply(1));
        // Eight places (with the holder's first connection), and only those.
        // Two descriptors each (the socket and a pidfd), once the other users' connections ended;
        // two more of slack for a descriptor a loaded daemon opens late (a pool thread's wake-up).
        QVERIFY2(waitFor([&] { return openDescriptors(pid) - idle <= 8 * 2 + 2; }), qPrintable(QString::number(openDescriptors(pid) - idle)));
        holder.command(helloRequest(2));
        const QString answer = holder.command(QStringLiteral("read"));
        QVERIFY2(answer == helloReply(2), qPrintable(answer + daemon.log()));
        QCOMPARE(helloAs(daemon.socketPath(), kTestUid), QStringLiteral("closed"));
        QCOMPARE(daemon.log().count(QStringLiteral("refused a connection of uid %1").arg(kTestUid)), 1);
        QVERIFY2(daemon.log().contains(QStringLiteral("person nobody (uid %1)): all 8 places of its person are taken").arg(kTestUid)), qPrintable(daemon.log()));

        holder.process().kill();
        holder.process().waitForFinished(5000);
        QVERIFY(waitFor([&] { return helloAs(daemon.socketPath(), kTestUid) == helloReply(1); }));
    }

    // A user's subordinate uids, run in a user namespace that user owns (or one namespace deeper),
    // share that user's eight places: sixteen of them holding all they can leave root, another
    // user and a third one served, and the ninth place is refused whichever of them asks.
    void subordinateUidsShareTheirOwnersPlaces()
    {
        TestAccounts etc;
        QVERIFY(etc.isValid());
        Daemon daemon;
        openToEveryone(daemon);
        QVERIFY2(daemon.start(etc.wrapper()), qPrintable(daemon.log()));
        const uid_t kOwner = TestAccounts::uidOf(0);
        constexpr uid_t kBase = 300000;
        auto subordinate = [&](uid_t inner) {
            QStringList leading { QString::number(kOwner), QString::number(inner), QString::number(kBase) };
            if (inner % 2 == 0)
                leading << QStringLiteral("--nest");
            return std::make_unique<Probe>(QStringLiteral(PALVEX_USERNS_EXEC), leading << QStringLiteral("--") << probePath());
        };
        std::vector<std::unique_ptr<Probe>> holders;
        for (uid_t inner = 1; inner <= 16; ++inner) {
            auto probe = subordinate(inner);
            if (probe->connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")))
                probe->command(QStringLiteral("hold 8"));
            holders.push_back(std::move(probe));
        }
        // They really are subordinate uids.
        const qint64 first = holders.front()->pid();
        QCOMPARE(procStatus(first).value(QStringLiteral("Uid")).section(u'\t', 0, 0), QString::number(kBase + 1));
        // The daemon takes connections in order: theirs came first.
        for (const uid_t uid : { uid_t(0), kTestUid, TestAccounts::uidOf(1) })
            QCOMPARE(helloAs(daemon.socketPath(), uid), helloReply(1));
        // One namespace down and two: the owner's ninth place either way.
        for (const uid_t inner : { uid_t(17), uid_t(18) }) {
            auto ninth = subordinate(inner);
            if (ninth->connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready"))) {
                ninth->command(helloRequest());
                QCOMPARE(ninth->command(QStringLiteral("read")), QStringLiteral("closed"));
            }
        }
        QVERIFY2(daemon.waitForLog(QStringLiteral("person %1, the owner of its user namespace): ").arg(TestAccounts::personOf(0))), qPrintable(daemon.log()));
    }

    // A connection must send its first request in time and may not leave a frame half-sent;
    // once it made a request it may stay idle, owning what it owns.
    void silentAndHalfSentConnections_data()
    {
        QTest::addColumn<QString>("before"); // sent first: "" or a hello
        QTest::addColumn<QByteArray>("partial"); // then left like this
        QTest::addColumn<bool>("closed");
        const QByteArray header("\0\0\0\x30", 4);
        QTest::newRow("silent") << QString() << QByteArray() << true;
        QTest::newRow("header only") << QString() << header << true;
        QTest::newRow("first frame half-sent") << QString() << header + "{\"id\":1," << true;
        QTest::newRow("later frame half-sent") << "hello" << header + "{\"id\":2," << true;
        QTest::newRow("idle after a request") << "hello" << QByteArray() << false;
    }

    void silentAndHalfSentConnections()
    {
        QFETCH(QString, before);
        QFETCH(QByteArray, partial);
        QFETCH(bool, closed);
        Daemon daemon;
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS"), QStringLiteral("2000")); // not 10 s
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        Probe probe;
        QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        if (!before.isEmpty()) {
            probe.command(helloRequest(1));
            QCOMPARE(probe.command(QStringLiteral("read")), helloReply(1));
        }
        if (!partial.isEmpty())
            QCOMPARE(probe.command(QStringLiteral("raw ") + QString::fromLatin1(partial.toHex())), QStringLiteral("sent"));
        if (closed) {
            QVERIFY(daemon.waitForLog(QStringLiteral("pid %1 (uid 0): ").arg(probe.pid())));
            QVERIFY(waitFor([&] { return probe.command(QStringLiteral("peer")) == u"closed"; }));
            const QString cause = before.isEmpty() ? QStringLiteral("no complete request after 2000 ms") : QStringLiteral("a frame half-sent after 2000 ms");
            QVERIFY2(daemon.log().contains(cause), qPrintable(daemon.log()));
        } else {
            // More than a time-out's worth of idling.
            QThread::msleep(3000);
            QCOMPARE(probe.command(QStringLiteral("peer")), QStringLiteral("open"));
            probe.command(helloRequest(2));
            QCOMPARE(probe.command(QStringLiteral("read")), helloReply(2));
        }
    }

    // The owner of the system proxy may sit idle on its connection: the lease stays.
    void idleOwnerKeepsTheLease()
    {
        RunDir run;
        Daemon daemon;
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_PROXY_STATE_DIR"), run.path() + QStringLiteral("/proxy-state"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), run.path() + QStringLiteral("/stage"));
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_CONNECTION_MS"), QStringLiteral("2000"));
        const QString document = daemon.dir() + QStringLiteral("/proxy.json");
        TestSupport::writeFile(document, R"({"services":[{"id":"wifi","name":"Wi-Fi","enabled":true,"proxies":{}}]})");
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        Probe owner;
        QVERIFY(owner.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        owner.command(QStringLiteral("send {\"id\":1,\"method\":\"setSystemProxy\",\"args\":{\"enabled\":true,\"httpHost\":\"127.0.0.1\",\"httpPort\":7890,"
                                     "\"socksHost\":\"\",\"socksPort\":0}}"));
        QCOMPARE(owner.command(QStringLiteral("read")), QStringLiteral("{\"id\":1,\"reply\":{\"error\":null}}"));
        auto isOn = [&] { return TestSupport::readFile(document).contains("\"HTTPProxy\":\"127.0.0.1\""); };
        QVERIFY(isOn());
        QThread::msleep(3000);
        QCOMPARE(owner.command(QStringLiteral("peer")), QStringLiteral("open"));
        QVERIFY(isOn());
        QVERIFY(!daemon.log().contains(QStringLiteral("connection closed")));
        // Its end still takes the proxy back.
        owner.command(QStringLiteral("close"));
        QVERIFY(waitFor([&] { return !isOn(); }));
    }

    // A client that never reads its replies is cut off before they grow past 1 MiB, whether the
    // connection answers (hello) or a worker does (status, of which only so many wait at once).
    void unreadRepliesAreBounded_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("hello") << QStringLiteral("hello");
        QTest::newRow("status") << QStringLiteral("status");
    }

    void unreadRepliesAreBounded()
    {
        QFETCH(QString, method);
        Daemon daemon;
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const qint64 pid = daemon.process().processId();
        QCOMPARE(helloAs(daemon.socketPath(), 0), helloReply(1));
        const qint64 rss = residentKiB(pid);
        Probe flood;
        QVERIFY(flood.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        const QString flooded = flood.command(QStringLiteral("flood 2000000 ") + method, 120000);
        QVERIFY2(flooded.startsWith(QStringLiteral("flooded ")) && flooded != u"flooded 2000000", qPrintable(flooded));
        QVERIFY(daemon.waitForLog(QStringLiteral("pid %1 (uid 0) leaves its replies unread").arg(flood.pid())));
        const qint64 grown = residentKiB(pid) - rss;
        QVERIFY2(grown < 16 * 1024, qPrintable(QString::number(grown)));
        QCOMPARE(helloAs(daemon.socketPath(), 0), helloReply(1));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperLimits)
#include "tst_helperlimits.moc"
