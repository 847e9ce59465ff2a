// The waits operations use to have the core gone or running, against the reference core as a child.
#include "engine/Core.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverState.h"
#include "engine/CoreRun.h"
#include "engine/CoreStateInjector.h"
#include "engine/SettingsKeys.h"

#include "CoreFakes.h"
#include "CoreFixture.h"
#include "TestSupport.h"

#include "Platform/Defaults.h"

#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestSupport::ScopedEnv;

namespace {

// Runs a task to its end on the event loop, stepping the manual clock by `step` between looks
// (zero: never) so that the task's deadlines can pass.
template <typename T>
T finish(QCoro::Task<T> task, ManualClock &clock, std::chrono::milliseconds step = 0ms)
{
    std::optional<T> result;
    auto wrapper = [](QCoro::Task<T> inner, std::optional<T> *out) -> QCoro::Task<> {
        T value = co_await std::move(inner);
        *out = std::move(value);
    };
    QCoro::Task<> running = wrapper(std::move(task), &result);
    for (int i = 0; !result && i < 20000; ++i) {
        if (step > 0ms)
            clock.advance(step);
        QTest::qWait(1);
    }
    if (!result)
        qFatal("task did not end");
    return std::move(*result);
}

} // namespace

class RunHelpersTest : public QObject, CoreFixture {
    Q_OBJECT

    quint16 apiPort = 0;

    void writeProfile(const QString &general)
    {
        TestSupport::writeFile(profile, (u"[General]\n"_s + general + u"\n\n[Rule]\nFINAL,DIRECT\n"_s).toUtf8());
    }

    QString listeners() const
    {
        return u"api-listen = 127.0.0.1:"_s + QString::number(apiPort) + u"\nhttp-listen = 127.0.0.1:"_s
            + QString::number(TestSupport::freeLoopbackPort());
    }

    std::unique_ptr<Core> makeCore(std::optional<E2ELaunch> attachment = std::nullopt)
    {
        defaults->setString(SettingsKeys::configPath.name, profile);
        return std::make_unique<Core>(*defaults, std::nullopt, std::move(attachment), false, fakes->services());
    }

    ManualClock &clock() const { return *fakes->clock; }

private Q_SLOTS:
    void init()
    {
        setUp(CoreProgram::referenceWithHooks);
        // A real core on a busy machine: the stops themselves get room; the helpers' deadlines run
        // on the manual clock.
        fakes->durations.exitWait = 10s;
        apiPort = TestSupport::freeLoopbackPort();
        writeProfile(listeners());
    }

    void cleanup() { tearDown(); }

    void startsThenStopsTheCore()
    {
        auto core = makeCore();
        // Nothing runs: the stop returns at once.
        QVERIFY(finish(core->runHelpers().stopAndWait(CancelToken()), clock()).ok());

        ServiceResult<> started = finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock());
        QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().message));
        QCOMPARE(core->state(), Core::State::running());
        const qint64 pid = core->run().childPid();
        QVERIFY(pid > 0);
        QVERIFY(!core->takeover().validatingStart());

        // Running and not restarting: nothing new is started.
        QVERIFY(finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock()).ok());
        QCOMPARE(core->run().childPid(), pid);

        const ServiceResult<> stopped = finish(core->runHelpers().stopAndWait(CancelToken()), clock());
        QVERIFY2(stopped.ok(), qPrintable(stopped.ok() ? QString() : stopped.error().message));
        QVERIFY(!core->coreRunning());
        core->run().stopForQuit();
    }

    void startWaitsForTheOldCoreToGo()
    {
        auto core = makeCore();
        QVERIFY(finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock()).ok());
        const qint64 oldPid = core->run().childPid();
        core->run().stop();
        QVERIFY(core->run().stopping());
        QVERIFY(core->coreRunning());
        // The start waits for the old core's end before it starts a new one.
        const ServiceResult<> started = finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock());
        QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().message));
        QVERIFY(core->run().childPid() > 0);
        QVERIFY(core->run().childPid() != oldPid);
        core->run().stopForQuit();
    }

    void failuresCarryTheirMessages_data()
    {
        QTest::addColumn<QString>("general");
        QTest::addColumn<QByteArray>("startHook");
        QTest::addColumn<QString>("message");
        // The run's failure as the state shows it, whatever its wording.
        QTest::newRow("start fails") << QString() << QByteArray("1;port is taken") << QString();
        QTest::newRow("no api-listen") << u"http-listen = 127.0.0.1:1"_s << QByteArray() << CoreRun::noAPIMessage;
        // The core ends by itself, with status 0, before it answered: stopped, not failed.
        QTest::newRow("ends at once") << QString() << QByteArray("0") << u"内核未能启动：已停止"_s;
    }

    void failuresCarryTheirMessages()
    {
        QFETCH(QString, general);
        QFETCH(QByteArray, startHook);
        QFETCH(QString, message);
        if (!general.isEmpty())
            writeProfile(general);
        ScopedEnv hook("PALVEX_TEST_START_FAIL", startHook);
        auto core = makeCore();
        const ServiceResult<> started = finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock());
        QVERIFY(!started.ok());
        if (message.isEmpty()) {
            QVERIFY(core->state().isFailed());
            QVERIFY(core->state().message().contains(u"port is taken"_s));
            message = core->state().message();
        }
        QCOMPARE(started.error().message, message);
        QVERIFY(!core->takeover().validatingStart());
        core->run().stopForQuit();
    }

    void deadlines()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);

        // A stop already runs and the root core stays: the stop gives up after its 20 s.
        inject.setRootPID(4242);
        inject.setStopping(true);
        ServiceResult<> result = finish(core->runHelpers().stopAndWait(CancelToken()), clock(), 1s);
        QCOMPARE(result.error().message, u"旧内核停止超时，当前配置未切换"_s);

        // The same still-running stop keeps the start waiting for the run to settle.
        result = finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock(), 1s);
        QCOMPARE(result.error().message, u"等待内核就绪超时"_s);
        inject.setStopping(false);
        inject.setRootPID(std::nullopt);

        // Starting never ends.
        inject.setState(Core::State::starting());
        result = finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock(), 1s);
        QCOMPARE(result.error().message, u"内核启动超时，系统代理未开启"_s);

        // Running, but a restart is under way: the wait goes on until the restart ends.
        inject.setState(Core::State::running());
        inject.setRestarting(true);
        result = finish(core->runHelpers().ensureCoreRunning(CancelToken()), clock(), 1s);
        QCOMPARE(result.error().message, u"等待内核就绪超时"_s);
        QCoro::Task<ServiceResult<>> waiting = core->runHelpers().ensureCoreRunning(CancelToken());
        QTest::qWait(20);
        QVERIFY(!waiting.isReady());
        inject.setRestarting(false);
        QVERIFY(finish(std::move(waiting), clock()).ok());
        QVERIFY(!core->run().hasChildProcess());
    }

    void cancelledWaitEnds()
    {
        auto core = makeCore();
        CoreStateInjector inject(*core);
        inject.setState(Core::State::starting());
        const CancelToken token = CancelToken::create();
        QCoro::Task<ServiceResult<>> waiting = core->runHelpers().ensureCoreRunning(token);
        token.cancel();
        QCOMPARE(finish(std::move(waiting), clock()).error().message, RunHelpers::cancelled);
    }

    void previewStopFailsAtOnce()
    {
        E2ELaunch attachment;
        attachment.host = u"127.0.0.1"_s;
        attachment.port = apiPort;
        attachment.config = profile;
        attachment.destination = u"overview"_s;
        attachment.preferenceDomain = u"dev.palvex.e2e.0B"_s;
        auto core = makeCore(attachment);
        QVERIFY(core->coreRunning());
        // No step of the clock: the attached core is never waited for.
        const ServiceResult<> result = finish(core->runHelpers().stopAndWait(CancelToken()), clock());
        QCOMPARE(result.error().message, u"旧内核停止超时，当前配置未切换"_s);
    }

    void startValidatedSkipsAChangedProfile()
    {
        auto core = makeCore();
        core->setLastActionError(u"old"_s);
        const QString other = home->dataHome() + u"/Palvex/profiles/Other.conf"_s;
        Core *target = core.get();
        // The check lets the profile change underneath it.
        RunHelpers::StartCheck check = [target, other](std::optional<QString> binary, QString path)
            -> QCoro::Task<std::optional<QString>> {
            Q_UNUSED(binary);
            Q_UNUSED(path);
            co_await QCoro::sleepFor(1ms);
            CoreStateInjector(*target).setConfigPath(other);
            co_return std::nullopt;
        };
        QCoro::Task<> validating = core->runHelpers().startValidated(true, check);
        QVERIFY(core->takeover().validatingStart());
        QVERIFY(!core->lastActionError());
        QTRY_VERIFY(!core->takeover().validatingStart());
        QVERIFY(!core->coreRunning());
        QCOMPARE(core->state(), Core::State::stopped());
    }
};

PALVEX_TEST_GUILESS_MAIN(RunHelpersTest)
#include "tst_runhelpers.moc"
