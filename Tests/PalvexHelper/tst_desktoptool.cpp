// A desktop tool run as a user: it runs with that user's ids and groups only, and whatever it
// does (hang, stop itself, leave a child behind, flood its outputs) the caller is back by the
// deadline with a message, and nothing of it is left running.
#include "HelperHarness.h"

#include "PalvexHelper/DesktopTool.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <thread>

#include <fcntl.h>

#include <unistd.h>

using namespace HelperHarness;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString runShell(uid_t uid, const QString &script, std::chrono::milliseconds limit = 10s, const QByteArray &input = {}, bool stopBeforeExec = false)
{
    try {
        return QString::fromUtf8(
            DesktopTool::run(uid, u"/bin/sh"_s, { u"-c"_s, script }, DesktopTool::Context().environmentOf(uid), limit, input, stopBeforeExec));
    } catch (const ProxyBackendError &error) {
        return u"error: "_s + error.message;
    }
}

// Whether a process whose command line holds `marker` is running.
bool running(const QString &marker)
{
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        if (entry.toLongLong() <= 0)
            continue;
        QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker.toUtf8()))
            return true;
    }
    return false;
}

// This process's children that are stopped.
QList<qint64> stoppedChildren()
{
    QList<qint64> pids;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        const qint64 pid = entry.toLongLong();
        if (pid <= 0)
            continue;
        const QMap<QString, QString> status = procStatus(pid);
        if (status.value(u"PPid"_s) == QString::number(::getpid()) && status.value(u"State"_s).startsWith(u'T'))
            pids.append(pid);
    }
    return pids;
}

} // namespace

class TestDesktopTool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the tool runs as another user (CI runs as root)");
    }

    void runsAsTheUser_data()
    {
        QTest::addColumn<uid_t>("uid");
        QTest::addColumn<QString>("ids"); // uid, gid, groups
        QTest::newRow("an account") << kTestUid << u"65534 65534 65534\n"_s;
        QTest::newRow("no account") << kOtherUid << u"65533 65533 65533\n"_s;
    }
    void runsAsTheUser()
    {
        QFETCH(uid_t, uid);
        QFETCH(QString, ids);
        QCOMPARE(runShell(uid, u"echo $(id -u) $(id -g) $(id -G)"_s), ids);
    }

    void endsByTheDeadline_data()
    {
        QTest::addColumn<QString>("script"); // %1: a marker of this row's processes
        QTest::addColumn<int>("limit"); // ms: short where the deadline is what ends the run
        QTest::addColumn<QString>("error");
        QTest::newRow("hangs") << u"exec sleep 600 %1"_s << 500 << u"error: sh timed out"_s;
        QTest::newRow("stopped by its user") << u"kill -STOP $$; sleep 600 %1"_s << 500 << u"error: sh timed out"_s;
        QTest::newRow("a child left behind") << u"sleep 600 %1 & sleep 600 %1"_s << 500 << u"error: sh timed out"_s;
        QTest::newRow("floods its output") << u"exec yes %1"_s << 60000 << u"error: sh wrote more than 4194304 bytes"_s;
        QTest::newRow("floods its error output") << u"exec yes %1 >&2"_s << 60000 << u"error: sh wrote more than 4194304 bytes"_s;
        QTest::newRow("fails") << u"echo refused %1 >&2; exit 3"_s << 60000 << u"error: sh failed for user 65534: refused %1"_s;
    }
    void endsByTheDeadline()
    {
        QFETCH(QString, script);
        QFETCH(int, limit);
        QFETCH(QString, error);
        const QString marker = u"%1"_s.arg(QRandomGenerator::global()->bounded(1000000000) + 1000000000);
        QCOMPARE(runShell(kTestUid, script.arg(marker), std::chrono::milliseconds(limit)), QString(error).replace(u"%1"_s, marker));
        QTRY_VERIFY(!running(marker));
    }

    // Its input reaches it whole, also when it is larger than a pipe holds.
    void readsItsInput()
    {
        QByteArray input(1024 * 1024, 'x');
        input.append("end");
        QCOMPARE(runShell(kTestUid, u"wc -c"_s, 10s, input).trimmed(), QString::number(input.size()));
        QCOMPARE(runShell(kTestUid, u"exit 0"_s, 10s, input), QString());
    }

    void aMissingProgramIsNamed()
    {
        // In a folder the user may search: a missing root-only folder (a test may leave
        // /nonexistent behind) would give "Permission denied" instead.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        try {
            DesktopTool::run(kTestUid, folder.filePath(u"gsettings"_s), {}, DesktopTool::Context().environmentOf(kTestUid), 10s);
            QFAIL("ran");
        } catch (const ProxyBackendError &error) {
            QCOMPARE(error.message, u"can't run gsettings: exec: No such file or directory"_s);
        }
    }

    // Its user stops the child between the uid change and the exec: the call still ends at the
    // deadline, and the stopped child holds none of this process's descriptors (an inheritable
    // one included), only its own three.
    void stoppedBeforeItsExec()
    {
        const int inheritable = ::open("/dev/null", O_RDONLY);
        QVERIFY(inheritable > 2);
        auto closeIt = qScopeGuard([inheritable] { ::close(inheritable); });
        QString result;
        std::thread caller([&result] { result = runShell(kTestUid, u"exit 0"_s, 3s, {}, true); });
        auto join = qScopeGuard([&caller] { caller.join(); });
        QList<qint64> stopped;
        QTRY_VERIFY_WITH_TIMEOUT(!(stopped = stoppedChildren()).isEmpty(), 2500);
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(procStatus(stopped.first()).value(u"Uid"_s).section(u'\t', 0, 0), QString::number(kTestUid));
        QStringList fds = QDir(u"/proc/%1/fd"_s.arg(stopped.first())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        std::sort(fds.begin(), fds.end());
        QCOMPARE(fds, (QStringList { u"0"_s, u"1"_s, u"2"_s }));
        join.dismiss();
        caller.join();
        QCOMPARE(result, u"error: sh timed out"_s);
        QVERIFY(!QFileInfo::exists(u"/proc/%1"_s.arg(stopped.first())));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestDesktopTool)
#include "tst_desktoptool.moc"
