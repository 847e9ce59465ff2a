// The tunnel controller over a scripted service manager: the start wait and what ends it, stops,
// adoption, preparation and the saved configuration.
#include "PlatformFakes.h"
#include "TestSupport.h"

#include "system/SystemdTunnelController.h"
#include "system/UnitFileTunnelInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Holds coroutines until the test releases them, outside any signal emission.
class Gate {
public:
    // Awaiter that always suspends. It queues the caller's handle in the gate and resumes with no
    // value, so a released coroutine simply carries on after its co_await.
    struct Wait {
        Gate *gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { gate->m_waiters.push_back(waiter); }
        void await_resume() const noexcept { }
    };
    Wait wait() { return { this }; }
    // Takes the whole list before resuming anything. A resumed coroutine that waits on the gate
    // again goes into a fresh list, so this same pass does not resume it a second time.
    void release()
    {
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

// Logs each call as "verb unit" in calls. unitState answers from the queued states and falls back
// to fallback once the queue is empty. Every start returns startResult, and stopUnit always
// succeeds.
class ScriptedBackend final : public TunnelBackend {
public:
    explicit ScriptedBackend(std::shared_ptr<ManualClock> clock) : m_clock(std::move(clock)) { }

    QCoro::Task<ServiceResult<>> startUnit(QString unit) override
    {
        calls << u"start "_s + unit;
        co_return startResult;
    }
    QCoro::Task<ServiceResult<>> stopUnit(QString unit) override
    {
        calls << u"stop "_s + unit;
        co_return ServiceResult<>();
    }
    // hold parks each read on the gate until release, which lets a test make overlapping starts
    // before any read finishes. onState runs before the clock moves and before a state is taken,
    // so a hook can call into the controller in the middle of a read.
    QCoro::Task<TunnelUnitState> unitState(QString unit) override
    {
        calls << u"state "_s + unit;
        if (hold)
            co_await gate.wait();
        if (onState)
            onState();
        // Each read costs a second, so the waits' deadlines are reached by counting reads.
        m_clock->advance(1s);
        // The default fallback is connecting, so a wait that outlasts the queue keeps seeing a
        // non-final state until its deadline.
        co_return states.isEmpty() ? fallback : states.takeFirst();
    }

    // Counts the logged calls that begin with prefix. For example, "stop " counts stops for any
    // unit.
    int count(const QString &prefix) const
    {
        return int(std::count_if(calls.cbegin(), calls.cend(), [&](const QString &c) { return c.startsWith(prefix); }));
    }

    QList<TunnelUnitState> states;
    TunnelUnitState fallback { TunnelStatus::connecting, std::nullopt };
    ServiceResult<> startResult;
    std::function<void()> onState;
    bool hold = false;
    Gate gate;
    QStringList calls;

private:
    std::shared_ptr<ManualClock> m_clock;
};

// installs is incremented before the optional park on the gate, so it counts installs begun, not
// finished. installed() reports isInstalled as set by the test.
class ScriptedInstaller final : public TunnelInstaller {
public:
    bool installed() override { return isInstalled; }
    QCoro::Task<ServiceResult<>> install() override
    {
        ++installs;
        if (hold)
            co_await gate.wait();
        co_return result;
    }

    bool isInstalled = false;
    bool hold = false;
    ServiceResult<> result;
    int installs = 0;
    Gate gate;
};

// Awaits the three tasks in argument order and returns their results in that order, so a single
// waitFor drives all three to completion.
QCoro::Task<QList<ServiceResult<>>> collect(QCoro::Task<ServiceResult<>> a, QCoro::Task<ServiceResult<>> b,
    QCoro::Task<ServiceResult<>> c)
{
    const ServiceResult<> ra = co_await a;
    const ServiceResult<> rb = co_await b;
    const ServiceResult<> rc = co_await c;
    co_return QList<ServiceResult<>> { ra, rb, rc };
}

// The unit name the controller should derive from the rig's user name. It is the same as the
// "plain" row of unitNames.
const QString unit = u"dev.palvex.Palvex.tunnel@alice.service"_s;

TunnelUnitState state(TunnelStatus status, std::optional<QString> error = std::nullopt)
{
    return { status, std::move(error) };
}

// A temporary tree with a runtime directory and a unit template, and a controller wired to the
// scripted backend and installer. The backend and the controller share one manual clock.
struct Rig {
    Rig()
    {
        // The runtime directory has to exist beforehand. noRuntimeDirectoryIsAnError removes it to
        // show that start does not create it.
        QDir().mkpath(dir.filePath(u"run/user/1000"_s));
        TestSupport::writeFile(dir.filePath(u"Resources/systemd/dev.palvex.Palvex.tunnel@.service"_s), "[Service]\n");
        SystemdTunnelController::Settings settings;
        settings.userName = u"alice"_s;
        settings.configurationFile = dir.filePath(u"run/user/1000/palvex/tunnel.json"_s);
        settings.tokenDirectory = u"/home/alice/.local/share/Palvex"_s;
        settings.stateHome = u"/home/alice/.local/state"_s;
        // The unit template must exist at this path for prepare() to succeed; the "no template in
        // the bundle" row deletes this file to test that failure.
        settings.templatePath = dir.filePath(u"Resources/systemd/dev.palvex.Palvex.tunnel@.service"_s);
        // A state read costs one second, so the 50s start wait ends after 50 reads and the 15s
        // stop wait after 15.
        settings.durations = { 50s, 15s, 1ms };
        // Members are initialised in declaration order before this body runs, so the backend
        // already holds the same clock that the controller receives here.
        controller = std::make_unique<SystemdTunnelController>(settings, backend, installer, clock);
    }

    QTemporaryDir dir;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ScriptedBackend> backend = std::make_shared<ScriptedBackend>(clock);
    std::shared_ptr<ScriptedInstaller> installer = std::make_shared<ScriptedInstaller>();
    std::unique_ptr<SystemdTunnelController> controller;
};

} // namespace

class SystemdTunnelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // In each row, the first state answers the read made before start and the rest feed the wait.
    // error is the expected message, and stops is the expected number of stop calls.
    void startWaits_data()
    {
        QTest::addColumn<QList<TunnelUnitState>>("states"); // after the load read
        QTest::addColumn<QString>("error");                 // empty: success
        QTest::addColumn<int>("stops");
        const auto up = state(TunnelStatus::connected);
        const auto down = state(TunnelStatus::disconnected);
        const auto coming = state(TunnelStatus::connecting);
        QTest::newRow("connecting, then up")
            << QList { down, coming, coming, up } << QString() << 0;
        // A disconnected state that carries no lastError is not a failure while waiting, so
        // polling goes on until connected.
        QTest::newRow("down without an error keeps polling")
            << QList { down, down, down, coming, up } << QString() << 0;
        QTest::newRow("failed unit raises its reason")
            << QList { down, coming, state(TunnelStatus::disconnected, u"tunnel unit failed: exit-code (status 1)"_s) }
            << u"tunnel unit failed: exit-code (status 1)"_s << 0;
        QTest::newRow("invalid while waiting")
            << QList { down, coming, state(TunnelStatus::invalid) } << u"Network Extension 配置无效"_s << 0;
        // After the single down state the fallback, connecting, repeats until the 50-second
        // deadline, and then exactly one stop is sent.
        QTest::newRow("never up within the wait: stopped")
            << QList { down } << u"Network Extension 启动超时"_s << 1;
    }
    void startWaits()
    {
        QFETCH(QList<TunnelUnitState>, states);
        QFETCH(QString, error);
        QFETCH(int, stops);
        Rig rig;
        rig.backend->states = states;
        const ServiceResult<> started = QCoro::waitFor(rig.controller->start(u"/home/alice/Work.conf"_s));
        QCOMPARE(started.ok() ? QString() : started.error().message, error);
        // The first two calls must be a state read followed by the start, so the load check always
        // comes before starting.
        QCOMPARE(rig.backend->calls.mid(0, 2), (QStringList { u"state "_s + unit, u"start "_s + unit }));
        QCOMPARE(rig.backend->count(u"start "_s), 1);
        QCOMPARE(rig.backend->count(u"stop "_s), stops);
        QCOMPARE(rig.controller->isConnected(), error.isEmpty());
        if (stops)
            QCOMPARE(rig.backend->count(u"state "_s), 1 + 50); // one load, then one read per second
    }

    // After a successful start, the JSON file in the runtime directory holds the settings' paths,
    // has mode 0600, and is the only file in its directory, hidden files included.
    void savedConfigurationIsPrivate()
    {
        Rig rig;
        rig.backend->states = { state(TunnelStatus::disconnected), state(TunnelStatus::connected) };
        QVERIFY(QCoro::waitFor(rig.controller->start(u"/home/alice/Work.conf"_s)).ok());
        const QString file = rig.dir.filePath(u"run/user/1000/palvex/tunnel.json"_s);
        const QJsonObject saved = QJsonDocument::fromJson(TestSupport::readFile(file)).object();
        QCOMPARE(saved.value(u"configPath"_s).toString(), u"/home/alice/Work.conf"_s);
        QCOMPARE(saved.value(u"tokenDir"_s).toString(), u"/home/alice/.local/share/Palvex"_s);
        QCOMPARE(saved.value(u"stateHome"_s).toString(), u"/home/alice/.local/state"_s);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        // Masking with 07777 keeps the permission bits plus the setuid, setgid and sticky bits, so
        // any extra bit fails the compare.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        // Hidden files are counted too, so a temporary file left next to the saved one fails this
        // check.
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    // Without a runtime directory, start fails with a message naming it, makes no backend call,
    // and leaves the directory absent.
    void noRuntimeDirectoryIsAnError()
    {
        Rig rig;
        QVERIFY(QDir(rig.dir.filePath(u"run/user/1000"_s)).removeRecursively());
        const ServiceResult<> started = QCoro::waitFor(rig.controller->start(u"/home/alice/Work.conf"_s));
        QVERIFY(!started.ok());
        QVERIFY2(started.error().message.contains(rig.dir.filePath(u"run/user/1000"_s)), qPrintable(started.error().message));
        QVERIFY(rig.backend->calls.isEmpty());
        QVERIFY(!QFileInfo::exists(rig.dir.filePath(u"run/user/1000"_s)));
    }

    // An invalid state on the load read ends start before any start call is made.
    void unitThatDoesNotLoadIsInvalid()
    {
        Rig rig;
        rig.backend->states = { state(TunnelStatus::invalid) };
        const ServiceResult<> started = QCoro::waitFor(rig.controller->start(u"/home/alice/Work.conf"_s));
        QCOMPARE(started.error().message, u"Network Extension 配置无效"_s);
        QCOMPARE(rig.backend->count(u"start "_s), 0);
    }

    // A refused start returns its error word for word, and no wait reads follow the single load
    // read.
    void refusedStartComesBackUnchanged()
    {
        Rig rig;
        rig.backend->states = { state(TunnelStatus::disconnected) };
        rig.backend->startResult = ServiceError { u"Access denied"_s };
        const ServiceResult<> started = QCoro::waitFor(rig.controller->start(u"/home/alice/Work.conf"_s));
        QCOMPARE(started.error().message, u"Access denied"_s);
        QCOMPARE(rig.backend->count(u"state "_s), 1);
    }

    // With hold set, both starts park in their load reads. The three queued states cover two load
    // reads and one wait read. The first start ends cancelled, only one start call and no stop are
    // sent, and the second start's path is the one saved.
    void secondStartCancelsTheFirstWithoutTouchingTheTunnel()
    {
        Rig rig;
        rig.backend->hold = true;
        rig.backend->states = { state(TunnelStatus::disconnected), state(TunnelStatus::disconnected),
            state(TunnelStatus::connected) };
        auto first = rig.controller->start(u"/home/alice/A.conf"_s);
        auto second = rig.controller->start(u"/home/alice/B.conf"_s);
        // hold is cleared before the release, so reads made after the gate opens do not park
        // again.
        rig.backend->hold = false;
        rig.backend->gate.release();
        const ServiceResult<> firstResult = QCoro::waitFor(std::move(first));
        const ServiceResult<> secondResult = QCoro::waitFor(std::move(second));
        QCOMPARE(firstResult.error().message, SystemdTunnelController::cancelledMessage);
        QVERIFY(secondResult.ok());
        QCOMPARE(rig.backend->count(u"start "_s), 1);
        QCOMPARE(rig.backend->count(u"stop "_s), 0);
        const QJsonObject saved = QJsonDocument::fromJson(
            TestSupport::readFile(rig.dir.filePath(u"run/user/1000/palvex/tunnel.json"_s))).object();
        QCOMPARE(saved.value(u"configPath"_s).toString(), u"/home/alice/B.conf"_s);
    }

    // The second read, which is the first read of the wait, calls stop from inside the backend.
    // Start then reports the cancelled message, one stop is sent, and no further read happens.
    void stopDuringTheWait()
    {
        Rig rig;
        rig.backend->states = { state(TunnelStatus::disconnected), state(TunnelStatus::connecting) };
        SystemdTunnelController *controller = rig.controller.get();
        int reads = 0;
        // reads and controller are captured by reference. Both outlive the waitFor below, which is
        // the only place the hook runs.
        rig.backend->onState = [&] {
            if (++reads == 2)
                controller->stop();
        };
        const ServiceResult<> started = QCoro::waitFor(rig.controller->start(u"/home/alice/Work.conf"_s));
        QCOMPARE(started.error().message, SystemdTunnelController::cancelledMessage);
        QCOMPARE(rig.backend->count(u"stop "_s), 1);
        QCOMPARE(rig.backend->count(u"state "_s), 2);
    }

    // adopted says whether a connected unit is adopted first. reads is the expected number of
    // state reads, and the test sets the fallback to disconnecting.
    void waitUntilStopped_data()
    {
        QTest::addColumn<bool>("adopted");
        QTest::addColumn<QList<TunnelUnitState>>("states");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("reads");
        QTest::newRow("nothing known: at once") << false << QList<TunnelUnitState> {} << QString() << 0;
        QTest::newRow("goes down")
            << true << QList { state(TunnelStatus::disconnecting), state(TunnelStatus::disconnected) } << QString() << 2;
        // 15 reads means the 15-second stop wait passes at one second per read while the unit
        // stays disconnecting.
        QTest::newRow("stays disconnecting")
            << true << QList<TunnelUnitState> {} << u"Network Extension 停止超时"_s << 15;
    }
    void waitUntilStopped()
    {
        QFETCH(bool, adopted);
        QFETCH(QList<TunnelUnitState>, states);
        QFETCH(QString, error);
        QFETCH(int, reads);
        Rig rig;
        // Adoption uses up one queued state. The log is cleared afterwards so the counts cover
        // only waitUntilStopped.
        if (adopted) {
            rig.backend->states = { state(TunnelStatus::connected) };
            QVERIFY(*QCoro::waitFor(rig.controller->adoptConnected()));
            rig.backend->calls.clear();
        }
        rig.backend->states = states;
        rig.backend->fallback = state(TunnelStatus::disconnecting);
        const ServiceResult<> stopped = QCoro::waitFor(rig.controller->waitUntilStopped());
        QCOMPARE(stopped.ok() ? QString() : stopped.error().message, error);
        // A stop is sent only when a unit was adopted. With nothing known, the wait returns at
        // once without reading any state.
        QCOMPARE(rig.backend->count(u"stop "_s), adopted ? 1 : 0);
        QCOMPARE(rig.backend->count(u"state "_s), reads);
    }

    // The status column holds the enum as an int. kept means that a later stop is still sent to
    // the unit.
    void adoption_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("kept"); // a later stop addresses it
        QTest::newRow("connected") << int(TunnelStatus::connected) << true << true;
        QTest::newRow("disconnected instance kept") << int(TunnelStatus::disconnected) << false << true;
        QTest::newRow("unit not loaded forgotten") << int(TunnelStatus::invalid) << false << false;
    }
    void adoption()
    {
        QFETCH(int, status);
        QFETCH(bool, connected);
        QFETCH(bool, kept);
        Rig rig;
        rig.backend->states = { state(TunnelStatus(status)) };
        const ServiceResult<bool> adopted = QCoro::waitFor(rig.controller->adoptConnected());
        QVERIFY(adopted.ok());
        QCOMPARE(*adopted, connected);
        QCOMPARE(rig.controller->isConnected(), connected);
        rig.controller->stop();
        // The result of stop() is discarded, so queued event-loop work is processed here before
        // the stop calls are counted.
        QCoreApplication::processEvents();
        QCOMPARE(rig.backend->count(u"stop "_s), kept ? 1 : 0);
    }

    // A missing template fails before the installer is asked. Install runs only when nothing is
    // installed, and an install error is passed through as its message.
    void prepare_data()
    {
        QTest::addColumn<bool>("templatePresent");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("installError");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("installs");
        QTest::newRow("no template in the bundle")
            << false << false << QString() << u"应用内缺少 Network Extension，请使用包含系统扩展的构建"_s << 0;
        QTest::newRow("installed") << true << true << QString() << QString() << 0;
        QTest::newRow("installs") << true << false << QString() << QString() << 1;
        QTest::newRow("install fails") << true << false << u"Cancelled"_s << u"Cancelled"_s << 1;
    }
    void prepare()
    {
        QFETCH(bool, templatePresent);
        QFETCH(bool, installed);
        QFETCH(QString, installError);
        QFETCH(QString, error);
        QFETCH(int, installs);
        Rig rig;
        if (!templatePresent)
            QVERIFY(QFile::remove(rig.dir.filePath(u"Resources/systemd/dev.palvex.Palvex.tunnel@.service"_s)));
        rig.installer->isInstalled = installed;
        if (!installError.isEmpty())
            rig.installer->result = ServiceError { installError };
        const ServiceResult<> prepared = QCoro::waitFor(rig.controller->prepare());
        QCOMPARE(prepared.ok() ? QString() : prepared.error().message, error);
        QCOMPARE(rig.installer->installs, installs);
    }

    // Three prepares made while the install is parked start only one install, and all three get
    // its error. After that outcome, the next prepare installs again.
    void concurrentPreparesJoinOneInstall()
    {
        Rig rig;
        rig.installer->hold = true;
        rig.installer->result = ServiceError { u"E"_s };
        auto first = rig.controller->prepare();
        auto second = rig.controller->prepare();
        auto third = rig.controller->prepare();
        // Checked before the release: only the first prepare entered install, and the other two
        // joined it instead of calling install themselves.
        QCOMPARE(rig.installer->installs, 1);
        rig.installer->gate.release();
        const QList<ServiceResult<>> results = QCoro::waitFor(collect(std::move(first), std::move(second), std::move(third)));
        const ServiceResult<> r1 = results[0];
        const ServiceResult<> r2 = results[1];
        const ServiceResult<> r3 = results[2];
        QVERIFY(!r1.ok());
        QCOMPARE(r1.error().message, u"E"_s);
        QVERIFY(!r2.ok());
        QCOMPARE(r2.error().message, u"E"_s);
        QVERIFY(!r3.ok());
        QCOMPARE(r3.error().message, u"E"_s);
        // The next prepare after the outcome starts afresh.
        rig.installer->hold = false;
        // A default-built result is success, so the fresh install succeeds.
        rig.installer->result = {};
        QVERIFY(QCoro::waitFor(rig.controller->prepare()).ok());
        QCOMPARE(rig.installer->installs, 2);
    }

    void installedUnits_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("installed");
        QTest::newRow("both in place") << QString() << true;
        QTest::newRow("unit missing") << u"remove-unit"_s << false;
        QTest::newRow("rule missing") << u"remove-rule"_s << false;
        QTest::newRow("unit is a link") << u"link-unit"_s << false;
        QTest::newRow("unit of another owner") << u"chown-unit"_s << false;
        QTest::newRow("rule group-writable") << u"chmod-rule"_s << false;
        QTest::newRow("unit writable by others") << u"chmod-unit"_s << false;
    }
    // The owners are checked against root, so this runs only as root. Each change away from the
    // baseline must make installed() report false.
    void installedUnits()
    {
        if (::geteuid() != 0)
            QSKIP("owners are checked against root");
        QFETCH(QString, change);
        QFETCH(bool, installed);
        QTemporaryDir root;
        // The unit and rule paths come from the installer under the temporary root. Both files are
        // written, then given a known 0644 baseline that passes.
        UnitFileTunnelInstaller installer({}, root.path());
        TestSupport::writeFile(installer.unitPath(), "[Service]\n");
        TestSupport::writeFile(installer.rulePath(), "polkit.addRule(function () {});\n");
        const QByteArray unit = QFile::encodeName(installer.unitPath());
        const QByteArray rule = QFile::encodeName(installer.rulePath());
        QCOMPARE(::chmod(unit.constData(), 0644), 0);
        QCOMPARE(::chmod(rule.constData(), 0644), 0);
        if (change == u"remove-unit"_s)
            QVERIFY(QFile::remove(installer.unitPath()));
        else if (change == u"remove-rule"_s)
            QVERIFY(QFile::remove(installer.rulePath()));
        else if (change == u"link-unit"_s) {
            // The real file is moved aside and a symbolic link is placed at the unit path, so the
            // content stays reachable but the path is a link.
            QVERIFY(QFile::rename(installer.unitPath(), root.filePath(u"real.service"_s)));
            QVERIFY(QFile::link(root.filePath(u"real.service"_s), installer.unitPath()));
        } else if (change == u"chown-unit"_s)
            QCOMPARE(::chown(unit.constData(), 65534, 65534), 0);
        else if (change == u"chmod-rule"_s)
            QCOMPARE(::chmod(rule.constData(), 0664), 0);
        else if (change == u"chmod-unit"_s)
            QCOMPARE(::chmod(unit.constData(), 0646), 0);
        QCOMPARE(installer.installed(), installed);
        // Without the compatibility installation, installing says so instead of pretending.
        const ServiceResult<> installing = QCoro::waitFor(installer.install());
        // Whatever change was made, install reports notAvailableMessage here.
        QCOMPARE(installing.error().message, UnitFileTunnelInstaller::notAvailableMessage);
    }

    // Accepted user names appear between the template's "@" and ".service". A rejected name yields
    // no unit at all.
    void unitNames_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("unit");
        QTest::newRow("plain") << u"alice"_s << u"dev.palvex.Palvex.tunnel@alice.service"_s;
        QTest::newRow("all allowed") << u"a.B-c_9"_s << u"dev.palvex.Palvex.tunnel@a.B-c_9.service"_s;
        QTest::newRow("slash") << u"a/b"_s << QString();
        QTest::newRow("space") << u"a b"_s << QString();
        // A backslash is refused, so a user name cannot carry a systemd escape sequence into the
        // unit name.
        QTest::newRow("escape") << u"a\\x2d"_s << QString();
        QTest::newRow("empty") << QString() << QString();
        // A regular expression's $ also matches before a final line feed.
        QTest::newRow("line feed at the end") << u"alice\n"_s << QString();
        // Only ASCII letters pass, so a letter with a diaeresis is refused.
        QTest::newRow("non-ASCII letter") << u"al\u00efce"_s << QString();
    }
    void unitNames()
    {
        QFETCH(QString, user);
        QFETCH(QString, unit);
        // nullopt becomes an empty string, so an empty expected unit means the name is rejected.
        QCOMPARE(SystemdTunnelController::unitName(user).value_or(QString()), unit);
    }
};

PALVEX_TEST_GUILESS_MAIN(SystemdTunnelTest)
#include "tst_systemdtunnel.moc"
