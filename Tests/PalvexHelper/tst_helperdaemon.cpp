// The real daemon, bound by hand on a temporary socket: hello, peer checks with real processes,
// identity re-checks, malformed frames, the socket's set-up and the unit templates.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/ListenSocket.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

QString helloReply(int id)
{
    // The expected hello reply: version "5" and the uid of the test process, which the probe runs
    // as.
    return QStringLiteral("{\"id\":%1,\"reply\":{\"version\":\"5\",\"uid\":%2}}").arg(id).arg(::getuid());
}

QString copyOfProbe(const QString &dir)
{
    // Same bytes and permissions as the probe, but at another path. The old file is removed first
    // because QFile::copy refuses to overwrite an existing file; the function returns empty if the
    // copy fails.
    const QString path = dir + QStringLiteral("/elsewhere/helper_probe");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    if (!QFile::copy(probePath(), path))
        return {};
    QFile::setPermissions(path, QFile::permissions(probePath()));
    return path;
}

// A frame as the wire carries it, for raw writes.
QByteArray rawFrame(const QByteArray &payload)
{
    // A four-byte big-endian length, then the payload. For example, "[]" becomes 00 00 00 02 5b
    // 5d.
    const quint32 n = quint32(payload.size());
    const char header[4] = { char(n >> 24), char(n >> 16), char(n >> 8), char(n) };
    return QByteArray(header, 4) + payload;
}

QString rawCommand(const QByteArray &bytes)
{
    // The probe's "raw" command takes the bytes as hex, so "[]" framed is sent as "raw
    // 000000025b5d".
    return QStringLiteral("raw ") + QString::fromLatin1(bytes.toHex());
}

} // namespace

// Each slot starts its own daemon from the harness on a temporary socket, so no state carries from
// one test to the next.
class TestHelperDaemon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Checks the hand-bound socket's modes (0666 for the socket, 0755 for a parent the daemon
    // created), its listen queue, a hello, and two requests that arrive in a single write.
    void helloEndToEnd()
    {
        Daemon daemon;
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        QVERIFY(daemon.log().contains(QStringLiteral("PalvexHelper: listening on ") + daemon.socketPath()));
        QFileInfo socket(daemon.socketPath());
        QCOMPARE(int(socket.permissions() & 0x0fff) != 0, true);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(daemon.socketPath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0666u);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(daemon.socketPath()).absolutePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0755u);
        // Its queue of connections not yet accepted is as long as the kernel lets it be (up to
        // the daemon's bound), not a few dozen one user's burst of connects would fill.
        const quint32 kernelLimit = TestSupport::readFile(QStringLiteral("/proc/sys/net/core/somaxconn")).trimmed().toUInt();
        QVERIFY(kernelLimit > 0);
        // value_or(0) makes a queue length that cannot be read fail the comparison. The expected
        // value is the daemon's backlog, capped by the kernel's somaxconn.
        QCOMPARE(listenQueueLimit(daemon.socketPath()).value_or(0), std::min(quint32(kListenBacklog), kernelLimit));

        Probe probe;
        QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        QCOMPARE(probe.command(helloRequest(1)), QStringLiteral("sent"));
        QCOMPARE(probe.command(QStringLiteral("read")), helloReply(1));
        // Several frames in one write, answered in order with their own ids.
        const QByteArray two = rawFrame("{\"id\":10,\"method\":\"hello\",\"args\":{}}") + rawFrame("{\"id\":11,\"method\":\"status\"}");
        // Two frames in one write must both be parsed out of the same read. Each reply carries its
        // own request's id, in the order sent, and status reports pid 0 here.
        QCOMPARE(probe.command(rawCommand(two)), QStringLiteral("sent"));
        QCOMPARE(probe.command(QStringLiteral("read")), helloReply(10));
        QCOMPARE(probe.command(QStringLiteral("read")), QStringLiteral("{\"id\":11,\"reply\":{\"pid\":0}}"));
    }

    void socketActivation()
    {
        // systemd-socket-activate binds and listens on the path itself and hands the descriptor to
        // the daemon. Variables reach the daemon only through -E, so every PALVEX_HELPER_ setting
        // is forwarded except the socket path.
        const QString activate = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
        if (activate.isEmpty())
            QSKIP("systemd-socket-activate is not installed");
        Daemon daemon;
        // The activator binds the path, so the parent directory must already exist before it runs.
        QDir().mkpath(QFileInfo(daemon.socketPath()).absolutePath());
        QStringList wrapper { activate, QStringLiteral("-l"), daemon.socketPath() };
        for (const QString &name : daemon.env().keys())
            if (name.startsWith(QStringLiteral("PALVEX_HELPER_")) && name != u"PALVEX_HELPER_SOCKET")
                wrapper << QStringLiteral("-E") << name + u'=' + daemon.env().value(name);
        // The daemon must use the passed socket, not bind its own: point its own path elsewhere.
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_SOCKET"), daemon.dir() + QStringLiteral("/unused.sock"));
        // The daemon's own path points at unused.sock. If that file never appears, the daemon used
        // the passed socket.
        wrapper << QStringLiteral("-E") << QStringLiteral("PALVEX_HELPER_SOCKET=") + daemon.dir() + QStringLiteral("/unused.sock");
        QVERIFY2(daemon.start(wrapper), qPrintable(daemon.log()));

        Probe probe;
        QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        QCOMPARE(probe.command(helloRequest(4)), QStringLiteral("sent"));
        QCOMPARE(probe.command(QStringLiteral("read")), helloReply(4));
        QVERIFY(daemon.log().contains(QStringLiteral("PalvexHelper: listening on the socket passed by systemd")));
        QVERIFY(!QFile::exists(daemon.dir() + QStringLiteral("/unused.sock")));
    }

    // With no pin, "-", the path check applies: a symlink resolves to the allowed program and
    // passes, while a copy at another path fails. A pin of the probe's own digest admits even the
    // copy. Upper case, 39 characters and an empty value are all refused, and since the variable
    // is set to an empty value, that empty value still counts as a pin and the check is not
    // skipped.
    void clientChecks_data()
    {
        QTest::addColumn<QString>("client"); // "probe", "link", "copy"
        QTest::addColumn<QString>("pin"); // "-": unset; "own": the probe's digest; "other": another file's
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("logged");
        QTest::newRow("allowed program") << "probe" << "-" << true << false;
        QTest::newRow("link to it") << "link" << "-" << true << false;
        QTest::newRow("copy elsewhere") << "copy" << "-" << false << true;
        QTest::newRow("pin of its digest") << "copy" << "own" << true << false;
        QTest::newRow("pin of another file") << "probe" << "other" << false << true;
        QTest::newRow("pin in upper case") << "probe" << "OWN" << false << true;
        QTest::newRow("pin of 39 digits") << "probe" << "own39" << false << true;
        QTest::newRow("empty pin") << "probe" << "" << false << true;
    }

    void clientChecks()
    {
        QFETCH(QString, client);
        QFETCH(QString, pin);
        QFETCH(bool, accepted);
        QFETCH(bool, logged);

        Daemon daemon;
        const QString digest = *PalvexHelperInfo::fileDigest(probePath());
        if (pin == u"own")
            daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), digest);
        else if (pin == u"OWN")
            daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), digest.toUpper());
        else if (pin == u"own39")
            daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), digest.left(39));
        else if (pin == u"other")
            daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), *PalvexHelperInfo::fileDigest(daemonPath()));
        else if (pin.isEmpty())
            daemon.setEnv(QStringLiteral("PALVEX_HELPER_CLIENT_CDHASH"), QString());
        // The pin variable is set before start, so the daemon reads it once at launch.
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));

        QString program = probePath();
        if (client == u"link") {
            program = daemon.dir() + QStringLiteral("/link-to-probe");
            QVERIFY(QFile::link(probePath(), program));
        } else if (client == u"copy") {
            program = copyOfProbe(daemon.dir());
            QVERIFY(!program.isEmpty());
        }
        Probe probe(program);
        QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        // Written at once, before the daemon decided: a refused peer still gets no reply (its write
        // may also meet the closed connection already).
        const QString sent = probe.command(helloRequest(1));
        // A refused peer may find the connection already closed when it writes, which is why "send
        // failed" is also accepted on rejection.
        QVERIFY2(sent == u"sent" || (!accepted && sent == u"send failed"), qPrintable(sent));
        const QString answer = probe.command(QStringLiteral("read"));
        QCOMPARE(answer, accepted ? helloReply(1) : QStringLiteral("closed"));

        // A line is written before the connection is closed, so the log is complete here.
        const QString expectedLine = pin == u"-" ? QStringLiteral("PalvexHelper: rejected pid %1 (%2), expected %3\n")
                                                       .arg(probe.pid())
                                                       .arg(QFileInfo(program).canonicalFilePath(), probePath())
                                                 : QStringLiteral("PalvexHelper: rejected pid %1 (%2): not the pinned client\n")
                                                       .arg(probe.pid())
                                                       .arg(QFileInfo(program).canonicalFilePath());
        const QString log = daemon.log();
        QCOMPARE(log.contains(QStringLiteral("rejected")), logged);
        if (logged)
            QVERIFY2(log.contains(expectedLine), qPrintable(log));
    }

    void execedClientIsCutOff()
    {
        Daemon daemon;
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const QString other = copyOfProbe(daemon.dir());
        Probe probe;
        QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        const qint64 pid = probe.pid();
        QCOMPARE(probe.command(helloRequest(1)), QStringLiteral("sent"));
        QCOMPARE(probe.command(QStringLiteral("read")), helloReply(1));
        // Same process, same socket, another program.
        QCOMPARE(probe.command(QStringLiteral("exec ") + other), QStringLiteral("ready %1").arg(pid));
        QCOMPARE(probe.command(helloRequest(2)), QStringLiteral("sent"));
        QCOMPARE(probe.command(QStringLiteral("read")), QStringLiteral("closed"));
        QVERIFY(daemon.log().contains(QStringLiteral("pid %1 exited or runs another executable; connection closed").arg(pid)));
    }

    void malformedFramesCloseTheConnection_data()
    {
        // "over 1 MiB" declares 0x00100001 bytes, one byte past 1048576. "HELLO" differs from
        // "hello" only in case, and "config" is given as a number.
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("length 0") << QByteArray("\0\0\0\0", 4);
        QTest::newRow("over 1 MiB") << QByteArray("\0\x10\0\x01", 4);
        QTest::newRow("not an object") << rawFrame("[]");
        QTest::newRow("unknown method") << rawFrame("{\"id\":1,\"method\":\"HELLO\"}");
        QTest::newRow("mistyped member") << rawFrame("{\"id\":1,\"method\":\"start\",\"args\":{\"config\":1,\"appPID\":0}}");
    }

    // The bad frame sits between two good ones: the first hello is answered, then the connection
    // closes and the second hello is never read. The error is logged once, and a new connection
    // still works.
    void malformedFramesCloseTheConnection()
    {
        QFETCH(QByteArray, bytes);
        Daemon daemon;
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        Probe probe;
        QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        // A good request in front is answered; nothing after the bad frame is.
        const QByteArray hello = rawFrame("{\"id\":10,\"method\":\"hello\",\"args\":{}}");
        QCOMPARE(probe.command(rawCommand(hello + bytes + hello)), QStringLiteral("sent"));
        QCOMPARE(probe.command(QStringLiteral("read")), helloReply(10));
        QCOMPARE(probe.command(QStringLiteral("read")), QStringLiteral("closed"));
        QCOMPARE(daemon.log().count(QStringLiteral("malformed request from pid %1").arg(probe.pid())), 1);
        // The daemon itself carries on.
        Probe next;
        QVERIFY(next.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
        QCOMPARE(next.command(helloRequest(2)), QStringLiteral("sent"));
        QCOMPARE(next.command(QStringLiteral("read")), helloReply(2));
    }

    // A person's lines past the first in a window (shortened here) are counted, and the count is
    // logged when the window ends, though nothing else is logged after them.
    void linesPastTheFirstAreCounted()
    {
        // Four malformed connections within a 3000 ms window: the first is logged and the other
        // three only counted. The summary line appears once the window ends, which waitForLog
        // waits for.
        Daemon daemon;
        daemon.setEnv(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("PALVEX_HELPER_TEST_LOG_WINDOW_MS"), QStringLiteral("3000"));
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        for (int i = 0; i < 4; ++i) {
            Probe probe;
            QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
            QCOMPARE(probe.command(rawCommand(rawFrame("[]"))), QStringLiteral("sent"));
            QCOMPARE(probe.command(QStringLiteral("read")), QStringLiteral("closed"));
        }
        QVERIFY2(daemon.waitForLog(QStringLiteral("PalvexHelper: … and 3 more lines of person root in the last 3000 ms\n")), qPrintable(daemon.log()));
        QCOMPARE(daemon.log().count(QStringLiteral("malformed request from pid")), 1);
    }

    // Three cases: a stale socket is replaced, an existing parent directory keeps its mode, and a
    // regular file at the path makes the daemon exit with status 1 without touching the file.
    void socketSetUp()
    {
        // A stale socket (nobody listening) is replaced.
        {
            Daemon daemon;
            QDir().mkpath(QFileInfo(daemon.socketPath()).absolutePath());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(daemon.socketPath());
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            // Bound and closed without listen, the file is a socket that refuses connections,
            // which is the stale case.
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
            QVERIFY2(daemon.start(), qPrintable(daemon.log()));

            // A second daemon on the live socket refuses to start.
            Daemon second;
            second.setEnv(QStringLiteral("PALVEX_HELPER_SOCKET"), daemon.socketPath());
            // The second daemon must exit with status 1 and leave the live socket working, as the
            // hello on the same path shows.
            QCOMPARE(second.runToExit(), 1);
            QVERIFY(second.log().contains(QStringLiteral("PalvexHelper: another helper is listening on ") + daemon.socketPath()));
            Probe probe;
            QVERIFY(probe.connectTo(daemon.socketPath()).startsWith(QStringLiteral("ready")));
            QCOMPARE(probe.command(helloRequest(1)), QStringLiteral("sent"));
            QCOMPARE(probe.command(QStringLiteral("read")), helloReply(1));
        }
        // An existing parent keeps its mode.
        {
            Daemon daemon;
            const QString parent = QFileInfo(daemon.socketPath()).absolutePath();
            QVERIFY(QDir().mkpath(parent));
            // 01777 differs from the 0755 that helloEndToEnd sees when the daemon creates the
            // directory, so an unchanged mode shows the daemon left an existing parent alone.
            QCOMPARE(::chmod(QFile::encodeName(parent).constData(), 01777), 0);
            QVERIFY2(daemon.start(), qPrintable(daemon.log()));
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(parent).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, 01777u);
        }
        // Something that is not a socket is left alone.
        {
            Daemon daemon;
            TestSupport::writeFile(daemon.socketPath(), "keep");
            QCOMPARE(daemon.runToExit(), 1);
            QVERIFY(daemon.log().contains(daemon.socketPath() + QStringLiteral(" exists and is not a socket")));
            QCOMPARE(TestSupport::readFile(daemon.socketPath()), QByteArray("keep"));
        }
    }

    void socketFileAtExit_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("its own: removed") << false;
        QTest::newRow("another by now: left alone") << true;
    }

    // A daemon bound by hand takes its socket file with it when it ends, and only its own: a
    // socket another made at the path meanwhile stays.
    void socketFileAtExit()
    {
        QFETCH(bool, replaced);
        // In the replaced case, the daemon's file is unlinked and a fresh socket is bound at the
        // same path, so the path now names another file. After SIGTERM the file at the path must
        // remain exactly when it was replaced, and be gone otherwise.
        Daemon daemon;
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        const QByteArray path = QFile::encodeName(daemon.socketPath());
        int other = -1;
        if (replaced) {
            QCOMPARE(::unlink(path.constData()), 0);
            other = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
            QCOMPARE(::bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        }
        daemon.kill(SIGTERM);
        QVERIFY(daemon.waitExit());
        QVERIFY(daemon.log().contains(QStringLiteral("PalvexHelper: exiting")));
        struct stat st {};
        QCOMPARE(::lstat(path.constData(), &st) == 0, replaced);
        if (other >= 0)
            ::close(other);
    }

    void unitTemplatesVerify()
    {
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        QTemporaryDir dir;
        const QString source = QFileInfo(daemonPath()).absolutePath() + QStringLiteral("/../Resources/systemd/");
        for (const QString &unit : { PalvexHelperInfo::socketUnitName, PalvexHelperInfo::serviceUnitName }) {
            QByteArray text = TestSupport::readFile(source + unit);
            QVERIFY2(!text.isEmpty(), qPrintable(source + unit));
            text.replace("@PALVEX_HELPER_EXEC@", QFile::encodeName(daemonPath()));
            // The client path in the environment line is the probe, the same program the tests
            // connect with.
            text.replace("@PALVEX_HELPER_ENVIRONMENT@", QByteArray("Environment=\"PALVEX_HELPER_CLIENT=" + QFile::encodeName(probePath()) + "\""));
            TestSupport::writeFile(dir.filePath(unit), text);
        }
        const QByteArray service = TestSupport::readFile(dir.filePath(PalvexHelperInfo::serviceUnitName));
        for (const char *line : { "KillMode=control-group", "Restart=on-failure", "WantedBy=multi-user.target" })
            QVERIFY(service.contains(line));
        const QByteArray socketUnit = TestSupport::readFile(dir.filePath(PalvexHelperInfo::socketUnitName));
        QVERIFY(socketUnit.contains("SocketMode=0666"));
        // The service manager's socket queues as many connections as the daemon's own would.
        QVERIFY(socketUnit.contains(QByteArray("\nBacklog=" + QByteArray::number(kListenBacklog) + "\n")));
        QProcess verify;
        verify.setProcessChannelMode(QProcess::MergedChannels);
        verify.start(analyze, { QStringLiteral("verify"), dir.filePath(PalvexHelperInfo::socketUnitName), dir.filePath(PalvexHelperInfo::serviceUnitName) });
        // The timeout is generous, 60 s, as verification can take a while.
        QVERIFY(verify.waitForFinished(60000));
        QVERIFY2(verify.exitCode() == 0, verify.readAll().constData());

        // The tunnel's template, verified through an instance; its main process is the daemon's
        // tunnel mode for that user.
        const QString tunnel = QStringLiteral("dev.palvex.Palvex.tunnel@.service");
        QByteArray text = TestSupport::readFile(source + tunnel);
        QVERIFY(text.contains("ExecStart=@PALVEX_HELPER_EXEC@ tunnel %i\n"));
        text.replace("@PALVEX_HELPER_EXEC@", QFile::encodeName(daemonPath()));
        text.replace("@PALVEX_HELPER_ENVIRONMENT@", QByteArray("Environment=\"PALVEX_HELPER_CLIENT=" + QFile::encodeName(probePath()) + "\""));
        TestSupport::writeFile(dir.filePath(tunnel), text);
        QProcess verifyTunnel;
        verifyTunnel.setProcessChannelMode(QProcess::MergedChannels);
        // Only the template file is written; verify is given the instance for user root, whose %i
        // is filled in.
        verifyTunnel.start(analyze, { QStringLiteral("verify"), dir.filePath(QStringLiteral("dev.palvex.Palvex.tunnel@root.service")) });
        QVERIFY(verifyTunnel.waitForFinished(60000));
        QVERIFY2(verifyTunnel.exitCode() == 0, verifyTunnel.readAll().constData());
        // The polkit rules for the tunnel must be shipped next to the units.
        QVERIFY(QFileInfo::exists(source + QStringLiteral("../polkit/50-dev.palvex.Palvex.tunnel.rules")));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperDaemon)
#include "tst_helperdaemon.moc"
