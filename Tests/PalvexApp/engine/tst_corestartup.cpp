#include "engine/Core.h"
#include "engine/CoreStartup.h"
#include "engine/CoreStop.h"

#include "CoreFakes.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QProcess>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

// Reads and sets the run's private fields.
struct CoreInspector {
    Core &core;
    std::optional<qint32> rootPID() const { return core.m_rootPID; }
    bool rootViaHelper() const { return core.m_rootViaHelper; }
    bool networkExtensionActive() const { return core.m_networkExtensionActive; }
    const std::optional<ConfigSummary> &runningSummary() const { return core.m_runningSummary; }
    bool hasPollTask() const { return core.m_pollTask.has_value(); }
    bool autoStarted() const { return core.m_autoStarted; }
    QUuid monitoringID() const { return core.m_monitoringID; }
    bool hasEventTask() const { return core.m_eventTask.has_value(); }
    Core::MonotonicTime lastSubscriptionPoll() const { return core.m_lastSubscriptionPoll; }

    void setRootPID(std::optional<qint32> pid) { core.setRootPID(pid); }
    void setProcess(QProcess *process) { core.setProcess(process); }
    void setNetworkExtensionActive(bool active) { core.setNetworkExtensionActive(active); }
    void setStopping(bool stopping) { core.m_stopping = stopping; }
    void setRunningSummary(std::optional<ConfigSummary> summary) { core.m_runningSummary = std::move(summary); }
    void setEventTask(std::optional<TaskHandle> task) { core.m_eventTask = std::move(task); }
    void addActiveConnectionObserver(const QString &source) { core.m_activeConnectionObservers.insert(source); }
    void setMonitoringID(const QUuid &id) { core.m_monitoringID = id; }
};

namespace {

// A Core that records what the launch and the poll loop asked of the operations of other parts.
class WatchedCore : public Core {
public:
    using Core::Core;

    QList<TakeoverMode> takeovers;
    int recoveries = 0;
    int proxyRefreshes = 0;
    int subscriptionLists = 0;
    QStringList calls; // live-data operations, in order

    void networkEnvironmentChanged() override { ++recoveries; }
    void refreshSystemProxy() override { ++proxyRefreshes; }
    void receiveSubscriptions(QList<SubscriptionStatus> subscriptions) override
    {
        ++subscriptionLists;
        Core::receiveSubscriptions(std::move(subscriptions));
    }
    QCoro::Task<std::optional<QString>> changeTakeover(TakeoverMode target, bool, bool, std::optional<QUuid>, bool,
        TakeoverActionsRef, TakeoverSystemRef) override
    {
        takeovers.append(target);
        co_return std::nullopt;
    }
};

} // namespace

class CoreStartupTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> home;
    std::unique_ptr<CoreFakes> fakes;
    std::unique_ptr<Defaults> defaults;
    QString profile;

    void writeProfile(const QString &general)
    {
        TestSupport::writeFile(profile, (u"[General]\n"_s + general + u"\n\n[Rule]\nFINAL,DIRECT\n"_s).toUtf8());
    }

    std::unique_ptr<WatchedCore> makeCore(bool discoverExisting)
    {
        defaults->setString(Core::configPathKey, profile);
        return std::make_unique<WatchedCore>(*defaults, std::nullopt, std::nullopt, discoverExisting, fakes->services());
    }

    QString pidFile(const Core &core) const { return core.logDir() + u'/' + CoreStartup::pidFileName; }

    // A process the fakes report as alive, named like the core.
    void addCoreProcess(pid_t pid, int signalZeroErrno = 0)
    {
        fakes->processes->processes.insert(pid,
            FakeProcessProbe::Process { signalZeroErrno, u"palvex"_s, u"/opt/palvex/Resources/palvex"_s, 0 });
    }

private Q_SLOTS:
    void init()
    {
        home = std::make_unique<TestSupport::TempHome>();
        fakes = std::make_unique<CoreFakes>();
        fakes->paths = AppPaths::fromEnvironment();
        defaults = Defaults::inMemory();
        profile = home->dataHome() + u"/Palvex/profiles/Test.conf"_s;
        // No control API: the clear-up skips the port, the poll loop only watches.
        writeProfile(u"http-listen = 127.0.0.1:6252"_s);
    }

    void cleanup()
    {
        defaults.reset();
        fakes.reset();
        home.reset();
    }

    // MARK: Clearing up at launch

    void connectedTunnelIsAdopted()
    {
        fakes->tunnel->adoptResult = true;
        defaults->setBool(Core::autoStartKey, true);
        auto core = makeCore(true);
        QVERIFY(core->discovering());
        QTRY_VERIFY(!core->discovering());
        CoreInspector inspect { *core };
        QCOMPARE(core->state(), Core::State::running());
        QVERIFY(inspect.networkExtensionActive());
        QVERIFY(core->privileged());
        QCOMPARE(inspect.runningSummary(), std::optional(core->summary()));
        QVERIFY(inspect.hasPollTask());
        // Nothing else is asked, automatic start finds a core running, recovery is not needed.
        QCOMPARE(fakes->helper->statusCalls, 0);
        QVERIFY(!inspect.autoStarted());
        QTest::qWait(20);
        QVERIFY(core->takeovers.isEmpty());
        QCOMPARE(core->recoveries, 0);
    }

    void daemonCore_data()
    {
        QTest::addColumn<bool>("stopFails");
        QTest::addColumn<bool>("endsOnStop");
        QTest::addColumn<QString>("failure"); // empty: stopped
        QTest::newRow("stopped") << false << true << QString();
        QTest::newRow("daemon refuses") << true << true << u"无法停止现有内核：helper: timed out"_s;
        QTest::newRow("does not end") << false << false << u"无法停止现有内核：内核停止超时 (pid 77)"_s;
    }

    void daemonCore()
    {
        QFETCH(bool, stopFails);
        QFETCH(bool, endsOnStop);
        QFETCH(QString, failure);
        addCoreProcess(77, EPERM);
        fakes->helper->statusResult = 77;
        if (stopFails)
            fakes->helper->stopResult = ServiceResult<>::failure(u"helper: timed out"_s);
        auto *processes = fakes->processes.get();
        if (endsOnStop)
            fakes->helper->onStop = [processes] { processes->processes.remove(77); };
        auto core = makeCore(true);
        QTRY_VERIFY_WITH_TIMEOUT(!core->discovering(), 5000);
        CoreInspector inspect { *core };
        QCOMPARE(fakes->helper->stopCalls, 1);
        QVERIFY(fakes->privileged->commands.isEmpty());
        QVERIFY(!inspect.hasPollTask());
        if (failure.isEmpty()) {
            QCOMPARE(core->state(), Core::State::stopped());
            QCOMPARE(inspect.rootPID(), std::nullopt);
            QVERIFY(!core->privileged());
            QCOMPARE(core->recoveries, 1);
        } else {
            QCOMPARE(core->state(), Core::State::failed(failure));
            QCOMPARE(inspect.rootPID(), std::optional<qint32>(77));
            QVERIFY(inspect.rootViaHelper());
            QVERIFY(core->privileged());
            QCOMPARE(inspect.runningSummary(), std::optional(core->summary()));
            // A core is still recorded: no recovery.
            QCOMPARE(core->recoveries, 0);
        }
    }

    void daemonFailureMovesOn()
    {
        fakes->helper->statusResult = ServiceResult<qint32>::failure(u"helper: timed out"_s);
        auto core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        QCOMPARE(fakes->helper->statusCalls, 1);
        QCOMPARE(fakes->helper->stopCalls, 0);
        QCOMPARE(core->state(), Core::State::stopped());
        QCOMPARE(core->lastActionError(), std::nullopt);
    }

    void pidFile_data()
    {
        QTest::addColumn<QByteArray>("content"); // "-": no file
        QTest::addColumn<int>("signalZeroErrno"); // -1: no such process
        QTest::addColumn<QString>("executable"); // empty: unreadable
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("interrupted");

        const QString core = u"/opt/palvex/Resources/palvex"_s;
        QTest::newRow("no file") << QByteArray("-") << 0 << core << u"palvex"_s << false;
        QTest::newRow("white space around") << QByteArray(" \t4242 \r\n") << 0 << core << u"palvex"_s << true;
        QTest::newRow("zero") << QByteArray("0\n") << 0 << core << u"palvex"_s << false;
        QTest::newRow("negative") << QByteArray("-4242") << 0 << core << u"palvex"_s << false;
        QTest::newRow("no number") << QByteArray("pid") << 0 << core << u"palvex"_s << false;
        QTest::newRow("gone") << QByteArray("4242") << -1 << core << u"palvex"_s << false;
        QTest::newRow("another user's core") << QByteArray("4242") << EPERM << QString() << u"palvex"_s << true;
        QTest::newRow("full path") << QByteArray("4242") << 0 << core << u"palvex"_s << true;
        QTest::newRow("prefix only") << QByteArray("4242") << 0 << u"/usr/bin/palvexd"_s << u"palvexd"_s << false;
        QTest::newRow("other program") << QByteArray("4242") << 0 << u"/usr/bin/bash"_s << u"bash"_s << false;
    }

    void pidFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, signalZeroErrno);
        QFETCH(QString, executable);
        QFETCH(QString, command);
        QFETCH(bool, interrupted);

        if (signalZeroErrno >= 0)
            fakes->processes->processes.insert(4242,
                FakeProcessProbe::Process { signalZeroErrno, command, executable, 0 });
        auto *processes = fakes->processes.get();
        fakes->privileged->effect = [processes](const QStringList &) { processes->processes.remove(4242); };
        {
            // The file is read at launch only; the clear-up never writes or removes it.
            auto probeCore = makeCore(false);
            if (content != "-")
                TestSupport::writeFile(pidFile(*probeCore), content);
        }
        auto core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        QCOMPARE(core->state(), Core::State::stopped());
        QCOMPARE(CoreInspector { *core }.rootPID(), std::nullopt);
        QVERIFY(!core->privileged());
        if (interrupted) {
            QCOMPARE(fakes->privileged->commands.size(), 1);
            QCOMPARE(fakes->privileged->commands.first(), CoreStop::interruptCommand(4242, u"palvex"_s, ::getuid()));
        } else {
            QVERIFY(fakes->privileged->commands.isEmpty());
        }
        QCOMPARE(QFile::exists(pidFile(*core)), content != "-");
        QCOMPARE(core->recoveries, 1);
    }

    void pidFileCoreNotStopped()
    {
        addCoreProcess(4242);
        fakes->privileged->result = ServiceResult<QString>::failure(u"Cancelled"_s);
        auto core = makeCore(false);
        TestSupport::writeFile(pidFile(*core), "4242\n");
        core.reset();
        core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        CoreInspector inspect { *core };
        QCOMPARE(core->state(), Core::State::failed(u"Cancelled"_s));
        QCOMPARE(inspect.rootPID(), std::optional<qint32>(4242));
        QVERIFY(!inspect.rootViaHelper());
        QVERIFY(core->privileged());
        QVERIFY(!inspect.hasPollTask());
        QCOMPARE(core->recoveries, 0);
    }

    // MARK: Automatic start

    void autoStartTarget_data()
    {
        QTest::addColumn<QString>("stored"); // empty: none stored
        QTest::addColumn<bool>("profileEnhanced");
        QTest::addColumn<TakeoverMode>("target");
        QTest::newRow("enhanced") << u"enhanced"_s << false << TakeoverMode::enhanced;
        QTest::newRow("system over an enhanced profile") << u"system"_s << true << TakeoverMode::system;
        QTest::newRow("off") << u"off"_s << true << TakeoverMode::system;
        QTest::newRow("none, enhanced profile") << QString() << true << TakeoverMode::enhanced;
        QTest::newRow("none") << QString() << false << TakeoverMode::system;
        QTest::newRow("other text") << u"tunnel"_s << true << TakeoverMode::enhanced;
    }

    void autoStartTarget()
    {
        QFETCH(QString, stored);
        QFETCH(bool, profileEnhanced);
        QFETCH(TakeoverMode, target);
        if (profileEnhanced)
            writeProfile(u"http-listen = 127.0.0.1:6252\nenhanced-mode = true"_s);
        if (!stored.isEmpty())
            defaults->setString(Core::lastTakeoverModeKey, stored);
        defaults->setBool(Core::autoStartKey, true);
        auto core = makeCore(true);
        QTRY_VERIFY(!core->discovering());
        QTRY_COMPARE(core->takeovers.size(), 1);
        QCOMPARE(core->takeovers.first(), target);
        QVERIFY(CoreInspector { *core }.autoStarted());
        QCOMPARE(core->recoveries, 0);

        // Once per launch, whoever asks again.
        CoreStartup::requestAutoStart(*core);
        QTest::qWait(20);
        QCOMPARE(core->takeovers.size(), 1);
    }

    void autoStartWaitsForClearUp()
    {
        defaults->setBool(Core::autoStartKey, true);
        auto core = makeCore(true);
        // The main window shows before the clear-up has run.
        CoreStartup::requestAutoStart(*core);
        QVERIFY(!CoreInspector { *core }.autoStarted());
        QTRY_VERIFY(!core->discovering());
        QTRY_COMPARE(core->takeovers.size(), 1);
    }

    void autoStartRefusals_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("setting off") << u"off"_s;
        QTest::newRow("root core") << u"root"_s;
        QTest::newRow("tunnel") << u"tunnel"_s;
        QTest::newRow("child") << u"child"_s;
    }

    void autoStartRefusals()
    {
        QFETCH(QString, situation);
        defaults->setBool(Core::autoStartKey, situation != u"off"_s);
        defaults->setString(Core::lastTakeoverModeKey, u"system"_s);
        auto core = makeCore(false);
        CoreInspector inspect { *core };
        QProcess child;
        if (situation == u"root"_s)
            inspect.setRootPID(4242);
        else if (situation == u"tunnel"_s)
            inspect.setNetworkExtensionActive(true);
        else if (situation == u"child"_s)
            inspect.setProcess(&child);
        CoreStartup::requestAutoStart(*core);
        QTest::qWait(20);
        QVERIFY(core->takeovers.isEmpty());
        QVERIFY(!inspect.autoStarted());
        inspect.setProcess(nullptr);
    }

    void previewNeverAutoStarts()
    {
        defaults->setBool(Core::autoStartKey, true);
        const QString ready = home->path() + u"/ready.json"_s;
        E2ELaunch attachment { u"127.0.0.1"_s, 1, profile, u"editor-rules"_s, ready, std::nullopt,
            u"dev.palvex.e2e.TEST"_s };
        WatchedCore core(*defaults, std::nullopt, attachment, true, fakes->services());
        CoreStartup::requestAutoStart(core);
        QTest::qWait(20);
        QVERIFY(core.takeovers.isEmpty());
        QVERIFY(!core.discovering());
    }
};

QTEST_GUILESS_MAIN(CoreStartupTest)
#include "tst_corestartup.moc"
