// A desktop tool run as a user: it runs with that user's ids and groups only, and whatever it
// does (hang, stop itself, leave a child behind, flood its outputs) the caller is back by the
// deadline with a message, and nothing of it is left running.
#include "HelperHarness.h"

#include "PalvexHelper/DesktopTool.h"
#include "PalvexHelperShared/ProxySettingsBackend.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <unistd.h>

using namespace HelperHarness;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString runShell(uid_t uid, const QString &script, std::chrono::milliseconds limit = 10s)
{
    try {
        return QString::fromUtf8(DesktopTool::run(uid, u"/bin/sh"_s, { u"-c"_s, script }, DesktopTool::Context().environmentOf(uid), limit));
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
};

PALVEX_TEST_GUILESS_MAIN(TestDesktopTool)
#include "tst_desktoptool.moc"
