// One running instance: the lock and the hand-off answered on the primary's own thread, the wait
// for a holder that quits slowly, stale locks and sockets, an earlier version's lock file, and the
// private directory.
#include "shell/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Short waits, so that the failing paths end quickly.
const SingleInstanceDurations quick { 300ms, 200ms, 10ms };

mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Runs `step` on a thread of its own, started now, after `delay`: a holder ending as another
// process would, while this thread claims.
std::unique_ptr<QThread> afterDelay(std::chrono::milliseconds delay, std::function<void()> step)
{
    std::unique_ptr<QThread> thread(QThread::create([delay, step = std::move(step)] {
        QThread::msleep(static_cast<unsigned long>(delay.count()));
        step();
    }));
    thread->start();
    return thread;
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondLaunchHandsOff()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        SingleInstance primary(dir);
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        QCOMPARE(modeOf(dir), mode_t(0700));
        QSignalSpy shown(&primary, &SingleInstance::showRequested);
        primary.acceptRequests();
        // The primary answers from its own thread: this thread may block in claim().
        SingleInstance second(dir, quick);
        QCOMPARE(second.claim(), SingleInstance::Claim::handedOff);
        QVERIFY(shown.wait());
        QCOMPARE(shown.size(), 1);
        SingleInstance third(dir, quick);
        QCOMPARE(third.claim(), SingleInstance::Claim::handedOff);
        QTRY_COMPARE(shown.size(), 2);
    }

    void aRequestDuringStartUpIsKept()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        SingleInstance primary(dir);
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        QSignalSpy shown(&primary, &SingleInstance::showRequested);
        SingleInstance second(dir, quick);
        QCOMPARE(second.claim(), SingleInstance::Claim::handedOff);
        SingleInstance third(dir, quick);
        QCOMPARE(third.claim(), SingleInstance::Claim::handedOff);
        // Events run before anyone listens (start-up): the requests wait, as one.
        QTest::qWait(50);
        QCOMPARE(shown.size(), 0);
        primary.acceptRequests();
        QCOMPARE(shown.size(), 1);
        primary.acceptRequests();
        QCOMPARE(shown.size(), 1);
    }

    void otherRequestsAreNotAnswered()
    {
        QTemporaryDir runtime;
        SingleInstance primary(SingleInstance::directoryIn(runtime.path()));
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        QSignalSpy shown(&primary, &SingleInstance::showRequested);
        primary.acceptRequests();
        QLocalSocket socket;
        socket.connectToServer(primary.socketPath());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("dev.palvex.Palvex.quit\n");
        QVERIFY(socket.waitForDisconnected(5000));
        QCOMPARE(socket.readAll(), QByteArray());
        QTest::qWait(20);
        QCOMPARE(shown.size(), 0);
    }

    void noAnswerAndNoLockFails()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        SingleInstance primary(dir);
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        primary.stopAnswering();
        SingleInstance second(dir, quick);
        QCOMPARE(second.claim(), SingleInstance::Claim::failed);
        QCOMPARE(second.failure(), u"Palvex: another instance holds "_s + primary.lockPath() + u" and does not answer"_s);
    }

    void aHolderQuittingSlowlyIsFollowed()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        auto primary = std::make_unique<SingleInstance>(dir);
        QCOMPARE(primary->claim(), SingleInstance::Claim::primary);
        // The quit begins: no more answers; the process ends (and the lock goes) a little later.
        primary->stopAnswering();
        const std::unique_ptr<QThread> ending = afterDelay(400ms, [&primary] { primary.reset(); });
        SingleInstance newcomer(dir, SingleInstanceDurations { 200ms, 20s, 10ms });
        QCOMPARE(newcomer.claim(), SingleInstance::Claim::primary);
        ending->wait();
        // The newcomer answers now.
        QSignalSpy shown(&newcomer, &SingleInstance::showRequested);
        newcomer.acceptRequests();
        SingleInstance later(dir, quick);
        QCOMPARE(later.claim(), SingleInstance::Claim::handedOff);
        QVERIFY(shown.wait());
    }

    void aStaleLockAndSocketAreTakenOver()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        QVERIFY(QDir().mkpath(dir));
        // A lock of a process that is gone, and the socket file it left.
        QFile lock(dir + u"/instance.lock"_s);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646\nPalvex\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        QFile socketFile(dir + u"/instance.sock"_s);
        QVERIFY(socketFile.open(QIODevice::WriteOnly));
        socketFile.close();
        SingleInstance primary(dir, quick);
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        SingleInstance second(dir, quick);
        QCOMPARE(second.claim(), SingleInstance::Claim::handedOff);
    }

    void anEarlierVersionsLockFileIsHonoured()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        QVERIFY(QDir().mkpath(dir));
        // An earlier version locked with QLockFile, which removes its file as it quits.
        QLockFile earlier(dir + u"/instance.lock"_s);
        QVERIFY(earlier.tryLock(0));
        SingleInstance blocked(dir, quick);
        QCOMPARE(blocked.claim(), SingleInstance::Claim::failed);
        const std::unique_ptr<QThread> quitting = afterDelay(100ms, [&earlier] { earlier.unlock(); });
        SingleInstance newcomer(dir, SingleInstanceDurations { 50ms, 20s, 10ms });
        QCOMPARE(newcomer.claim(), SingleInstance::Claim::primary);
        quitting->wait();
        // Held on the file that is there now: a launch after it finds the lock taken, and an
        // earlier version sees a live holder.
        QVERIFY(QFileInfo::exists(dir + u"/instance.lock"_s));
        SingleInstance later(dir, quick);
        QCOMPARE(later.claim(), SingleInstance::Claim::handedOff);
        QLockFile earlierAgain(dir + u"/instance.lock"_s);
        QVERIFY(!earlierAgain.tryLock(0));
    }

    void directoryIsMadePrivate()
    {
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        SingleInstance primary(dir);
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        QCOMPARE(modeOf(dir), mode_t(0700));
    }

    // A home so deep that the socket's path does not fit a socket address (108 bytes): the
    // folders above are made private, the socket is made where it belongs, and a later launch
    // still reaches it.
    void aDeepDirectoryStillAnswers()
    {
        QTemporaryDir runtime;
        const QString above = runtime.path() + u'/' + QString(60, u'a');
        const QString dir = SingleInstance::directoryIn(above + u'/' + QString(60, u'b'));
        SingleInstance primary(dir);
        QVERIFY(QFile::encodeName(primary.socketPath()).size() >= 108);
        QCOMPARE(primary.claim(), SingleInstance::Claim::primary);
        QCOMPARE(modeOf(above), mode_t(0700));
        QCOMPARE(modeOf(dir), mode_t(0700));
        struct stat info {};
        QVERIFY(::lstat(QFile::encodeName(primary.socketPath()).constData(), &info) == 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QSignalSpy shown(&primary, &SingleInstance::showRequested);
        primary.acceptRequests();
        SingleInstance second(dir, quick);
        QCOMPARE(second.claim(), SingleInstance::Claim::handedOff);
        QVERIFY(shown.wait());
    }

    void aLinkOrAFileIsRefused_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link to a directory") << true;
        QTest::newRow("a file") << false;
    }

    void aLinkOrAFileIsRefused()
    {
        QFETCH(bool, link);
        QTemporaryDir runtime;
        const QString dir = SingleInstance::directoryIn(runtime.path());
        if (link) {
            QVERIFY(QDir().mkpath(runtime.filePath(u"elsewhere"_s)));
            QVERIFY(QFile::link(runtime.filePath(u"elsewhere"_s), dir));
        } else {
            QFile file(dir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SingleInstance primary(dir, quick);
        QCOMPARE(primary.claim(), SingleInstance::Claim::failed);
        QCOMPARE(primary.failure(), u"Palvex: "_s + dir + u" is not a private directory of this user"_s);
        QVERIFY(!QFileInfo::exists(runtime.filePath(u"elsewhere/instance.lock"_s)));
    }
};

PALVEX_TEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
