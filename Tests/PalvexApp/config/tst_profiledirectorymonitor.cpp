/*
 * Tests the monitor that emits `changed` when the entries of a profiles directory or of its parent
 * change, with bursts of events held back by a debounce. Each test makes a temporary folder,
 * builds a monitor with a short debounce and spies on `changed`. A monitor gives one report soon
 * after it starts, so each test consumes that report first and then counts the reports that
 * follow. The cases cover bursts, edits that leave the entries alone, and the directory appearing,
 * vanishing or being replaced. They also cover symbolic links and the inotify descriptor being
 * closed when the monitor is destroyed.
 */
#include "config/ProfileDirectoryMonitor.h"

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::writeFile;

namespace {

// The short debounce keeps the tests fast; quietMs of 300 is 7.5 periods of 40 ms.
constexpr auto debounce = 40ms;
// Long enough that a report that was going to come has come: several debounce periods.
constexpr int quietMs = 300;

// Counts the open descriptors of this process whose link target under /proc/self/fd names inotify,
// so a test can see the monitor open exactly one and close it again; this works on Linux only.
int inotifyDescriptors()
{
    int count = 0;
    const QDir fds(u"/proc/self/fd"_s);
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // Two ways of reading the link target are tried, and a descriptor counts once if either
        // one names inotify.
        if (QFile::symLinkTarget(fds.filePath(fd)).endsWith(u"inotify"_s)
            || QFileInfo(fds.filePath(fd)).symLinkTarget().contains(u"inotify"_s))
            ++count;
    }
    return count;
}

// Waits for the next report and checks that no second one follows.
bool oneReport(QSignalSpy &spy)
{
    // Taken before waiting, so that reports already delivered are not counted as the new one.
    const qsizetype before = spy.size();
    // wait runs the event loop and returns false if no new signal arrives within 5 s, which fails
    // the caller's QVERIFY.
    if (!spy.wait(5000))
        return false;
    // After the first report the loop keeps running long enough for a second report to arrive, so
    // only exactly one more makes this true.
    QTest::qWait(quietMs);
    return spy.size() == before + 1;
}

} // namespace

// Every slot builds its own temporary folder and monitor, so the tests share no state.
class ProfileDirectoryMonitorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reportsOnceAfterStart()
    {
        QTemporaryDir dir;
        QDir().mkdir(dir.path() + u"/profiles"_s);
        // The monitor gets the directory path and the debounce period, and it starts watching from
        // the constructor.
        ProfileDirectoryMonitor monitor(dir.path() + u"/profiles"_s, debounce);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QCOMPARE(spy.size(), 0); // never from inside the constructor
        QVERIFY(monitor.watchingDirectory());
        QVERIFY(oneReport(spy));
    }

    void burstGivesOneReportAfterItsLastEvent()
    {
        QTemporaryDir dir;
        const QString profiles = dir.path() + u"/profiles"_s;
        QDir().mkdir(profiles);
        // A 100 ms debounce makes the timing check below measurable against the time taken to
        // write the files.
        ProfileDirectoryMonitor monitor(profiles, 100ms);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QVERIFY(oneReport(spy));

        QElapsedTimer sinceLast;
        // sinceLast restarts after each write, so it ends up measuring from the last event of the
        // burst.
        for (int i = 0; i < 10; ++i) {
            writeFile(profiles + u"/p%1.conf"_s.arg(i), "x");
            sinceLast.start();
        }
        QVERIFY(spy.wait(5000));
        // The report must come at least one debounce after the last write, not after the first
        // one, so each event restarts the wait; 99 leaves room for millisecond rounding.
        QVERIFY2(sinceLast.elapsed() >= 99, qPrintable(QString::number(sinceLast.elapsed())));
        QTest::qWait(quietMs);
        // Two reports: the one after start, and one for all ten writes together.
        QCOMPARE(spy.size(), 2);
    }

    void contentChangesDoNotReport()
    {
        QTemporaryDir dir;
        const QString profiles = dir.path() + u"/profiles"_s;
        writeFile(profiles + u"/a.conf"_s, "one");
        ProfileDirectoryMonitor monitor(profiles, debounce);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QVERIFY(oneReport(spy));

        // Appending changes the content, the permissions change the mode, and utimes with nullptr
        // sets both times to now, yet none of these adds, removes or renames an entry.
        QFile file(profiles + u"/a.conf"_s);
        QVERIFY(file.open(QIODevice::Append));
        file.write("two");
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(::utimes(QFile::encodeName(file.fileName()).constData(), nullptr) == 0);
        QTest::qWait(quietMs);
        QCOMPARE(spy.size(), 1);

        // A rename among the entries is a change.
        QVERIFY(QFile::rename(profiles + u"/a.conf"_s, profiles + u"/b.conf"_s));
        QVERIFY(oneReport(spy));
    }

    void directoryCreatedLater()
    {
        QTemporaryDir dir;
        const QString profiles = dir.path() + u"/profiles"_s;
        // The directory does not exist yet, so nothing is watched in it, but the report after
        // start still comes.
        ProfileDirectoryMonitor monitor(profiles, debounce);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QVERIFY(!monitor.watchingDirectory());
        QVERIFY(oneReport(spy));

        // Creating the directory is seen from the parent; after that report the directory itself
        // is watched, so writing inside it reports too.
        QVERIFY(QDir().mkdir(profiles));
        QVERIFY(oneReport(spy));
        QVERIFY(monitor.watchingDirectory());
        writeFile(profiles + u"/new.conf"_s, "x");
        QVERIFY(oneReport(spy));
    }

    void directoryRemovedAndMadeAgain()
    {
        QTemporaryDir dir;
        const QString profiles = dir.path() + u"/profiles"_s;
        QDir().mkdir(profiles);
        ProfileDirectoryMonitor monitor(profiles, debounce);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QVERIFY(oneReport(spy));

        // Removing the directory reports once and ends the watch on it.
        QVERIFY(QDir().rmdir(profiles));
        QVERIFY(oneReport(spy));
        QVERIFY(!monitor.watchingDirectory());
        QVERIFY(QDir().mkdir(profiles));
        QVERIFY(oneReport(spy));
        writeFile(profiles + u"/a.conf"_s, "x");
        QVERIFY(oneReport(spy));

        // Replaced within one burst: the new node is watched, the old one (moved away) is not.
        QVERIFY(QDir().rename(profiles, dir.path() + u"/old"_s));
        QVERIFY(QDir().mkdir(profiles));
        QVERIFY(oneReport(spy));
        // settled is taken after the write into the moved-away directory has had time to report,
        // so the final check measures only the write into the new directory.
        writeFile(dir.path() + u"/old/ignored.conf"_s, "x");
        QTest::qWait(quietMs);
        const qsizetype settled = spy.size();
        writeFile(profiles + u"/b.conf"_s, "x");
        QVERIFY(oneReport(spy));
        QCOMPARE(spy.size(), settled + 1);
    }

    void parentChangesReport()
    {
        QTemporaryDir dir;
        QDir().mkdir(dir.path() + u"/profiles"_s);
        ProfileDirectoryMonitor monitor(dir.path() + u"/profiles"_s, debounce);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QVERIFY(oneReport(spy));
        // A new file beside the profiles directory reports, so the parent directory is watched as
        // well.
        writeFile(dir.path() + u"/api-token-6170"_s, "t");
        QVERIFY(oneReport(spy));
    }

    void parentReachedThroughLinkIsWatched()
    {
        // Only the profiles directory itself must be a real directory; the folder holding it may be
        // a link (a data directory kept elsewhere), and its changes still report.
        QTemporaryDir dir;
        // real is a directory and support is a link to it, so the parent of profiles is reached
        // through a link while profiles itself does not exist yet.
        QDir().mkdir(dir.path() + u"/real"_s);
        QVERIFY(QFile::link(dir.path() + u"/real"_s, dir.path() + u"/support"_s));
        const QString profiles = dir.path() + u"/support/profiles"_s;
        ProfileDirectoryMonitor monitor(profiles, debounce);
        QSignalSpy spy(&monitor, &ProfileDirectoryMonitor::changed);
        QVERIFY(oneReport(spy));
        QVERIFY(!monitor.watchingDirectory());

        QVERIFY(QDir().mkdir(profiles));
        QVERIFY(oneReport(spy));
        QVERIFY(monitor.watchingDirectory());
    }

    void linkToDirectoryIsNotWatched()
    {
        QTemporaryDir dir;
        QDir().mkdir(dir.path() + u"/real"_s);
        // Here the profiles path itself is a link to a directory, and the monitor does not watch
        // it.
        QVERIFY(QFile::link(dir.path() + u"/real"_s, dir.path() + u"/profiles"_s));
        ProfileDirectoryMonitor monitor(dir.path() + u"/profiles"_s, debounce);
        QVERIFY(!monitor.watchingDirectory());
    }

    void releasedWhilePending()
    {
        QTemporaryDir dir;
        const QString profiles = dir.path() + u"/profiles"_s;
        QDir().mkdir(profiles);
        // The process may already hold inotify descriptors, so the counts below are compared with
        // this baseline.
        const int before = inotifyDescriptors();
        int reports = 0;
        auto monitor = std::make_unique<ProfileDirectoryMonitor>(profiles, debounce);
        connect(monitor.get(), &ProfileDirectoryMonitor::changed, this, [&reports] { ++reports; });
        // The monitor holds exactly one inotify descriptor while it lives.
        QCOMPARE(inotifyDescriptors(), before + 1);
        // QTRY_COMPARE spins the event loop until the report after start has been counted.
        QTRY_COMPARE(reports, 1);
        writeFile(profiles + u"/a.conf"_s, "x");
        QTest::qWait(5); // let the event arrive and the debounce start
        // Destroying the monitor while a debounce is still pending closes its descriptor and drops
        // the pending report, so reports stays at 1.
        monitor.reset();
        QCOMPARE(inotifyDescriptors(), before);
        QTest::qWait(quietMs);
        QCOMPARE(reports, 1);
    }
};

PALVEX_TEST_GUILESS_MAIN(ProfileDirectoryMonitorTest)
#include "tst_profiledirectorymonitor.moc"
