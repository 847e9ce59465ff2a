// Whether the daemon can be used, and what is done to make it so: the state texts and their
// recognition, the bundle check, and readiness over scripted daemon, registration and installer.
#include "HelperBundle.h"
#include "SystemFakes.h"

#include "system/HelperReadiness.h"
#include "system/HelperStatus.h"
#include "system/UnitFile.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Readiness = HelperReadiness::Readiness;

// These declarations register the status and optional types used as data columns so QFETCH can
// read them.
Q_DECLARE_METATYPE(HelperStatus)
Q_DECLARE_METATYPE(std::optional<HelperStatus>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// QCoro::waitFor runs an event loop until the task finishes. This lets coroutine results be
// compared inline.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// Success maps to an empty string, so rows use an empty expected text to mean the call succeeded.
QString messageOf(const ServiceResult<> &result)
{
    return result ? QString() : result.error().message;
}

// Readiness is held by pointer so it can be built in the constructor from an optional install
// prefix.
struct Rig {
    HelperBundle bundle;
    FakeHelperClient client;
    FakeDaemonService service;
    FakeCompatibilityHelper compatibility;
    std::unique_ptr<HelperReadiness> readiness;

    // Passing a prefix other than the bundle path models a copy running from somewhere else.
    explicit Rig(std::optional<QString> installPrefix = std::nullopt)
    {
        // The 200 ms duration keeps waits short, including the unregister row whose completion
        // never arrives and ends in the timeout message.
        readiness = std::make_unique<HelperReadiness>(client, service, compatibility, bundle.path(),
            installPrefix.value_or(bundle.path()), HelperReadiness::Durations { 200ms });
    }
};

} // namespace

class TestHelperReadiness : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Matching ignores case. "helper" counts only when followed by a colon, while the other
    // markers count anywhere in the text.
    void isHelperMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("expected");
        QTest::newRow("transport") << u"helper: timed out"_s << true;
        QTest::newRow("transport, capitals") << u"HELPER: TIMED OUT"_s << true;
        QTest::newRow("XPC any case") << u"the Xpc connection failed"_s << true;
        QTest::newRow("launchd any case") << u"LaunchD refused"_s << true;
        QTest::newRow("Chinese name") << u"辅助程序未以管理员权限运行"_s << true;
        QTest::newRow("approval marker") << u"status RequiresApproval"_s << true;
        QTest::newRow("settings path") << u"请在登录项与扩展中打开"_s << true;
        QTest::newRow("helper without colon") << u"helper missing"_s << false;
        QTest::newRow("none") << u"Couldn't launch the core"_s << false;
    }
    void isHelperMessage()
    {
        QFETCH(QString, message);
        QFETCH(bool, expected);
        QCOMPARE(HelperUnavailable::isHelperMessage(message), expected);
    }

    // wrap adds an issue to a helper-marked error. No blocking state means failing, approval means
    // notApproved, and not installed means missing.
    void wrap_data()
    {
        QTest::addColumn<ServiceError>("error");
        QTest::addColumn<std::optional<HelperStatus>>("blocking");
        QTest::addColumn<ServiceError>("expected");
        const QString timedOut = u"helper: timed out"_s;
        QTest::newRow("enabled daemon → failed") << ServiceError { timedOut } << std::optional<HelperStatus>()
                                                 << ServiceError { timedOut, HelperIssue::failing };
        QTest::newRow("approval pending") << ServiceError { timedOut } << std::optional(HelperStatus::needsApproval())
                                          << ServiceError { timedOut, HelperIssue::notApproved };
        QTest::newRow("not installed") << ServiceError { timedOut } << std::optional(HelperStatus::notInstalled())
                                       << ServiceError { timedOut, HelperIssue::missing };
        // A message without any helper marker passes through unchanged, with no issue added.
        QTest::newRow("no marker unchanged") << ServiceError { u"boom"_s } << std::optional(HelperStatus::notInstalled())
                                             << ServiceError { u"boom"_s };
        // An error that already names an issue keeps it whatever the blocking state is.
        QTest::newRow("already carrying a state")
            << ServiceError { timedOut, HelperIssue::notApproved } << std::optional(HelperStatus::notInstalled())
            << ServiceError { timedOut, HelperIssue::notApproved };
    }
    void wrap()
    {
        QFETCH(ServiceError, error);
        QFETCH(std::optional<HelperStatus>, blocking);
        QFETCH(ServiceError, expected);
        QCOMPARE(HelperUnavailable::wrap(error, blocking), expected);
    }

    // The status column uses the numbering given by the row names: 0 not registered, 1 enabled, 2
    // approval, 3 not found.
    void resolve_data()
    {
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<HelperStatus>("expected");
        const std::optional<QString> none;
        // An incomplete bundle fails first, whatever the service status says.
        QTest::newRow("not bundled") << false << 1 << none << HelperStatus::failed(HelperUnavailable::incompleteBundle);
        QTest::newRow("not registered") << true << 0 << none << HelperStatus::notInstalled();
        QTest::newRow("not found") << true << 3 << none << HelperStatus::notInstalled();
        // For a not-found service, a supplied error turns the result into failed with that error,
        // rather than not installed.
        QTest::newRow("not found, error") << true << 3 << std::optional(u"e"_s) << HelperStatus::failed(u"e"_s);
        // For an enabled service, the error is ignored and the state is ready.
        QTest::newRow("enabled") << true << 1 << std::optional(u"e"_s) << HelperStatus::ready();
        QTest::newRow("approval") << true << 2 << none << HelperStatus::needsApproval();
        // A status outside the known ones fails with a generic retry text unless an error is
        // supplied, in which case that error is used.
        QTest::newRow("unknown") << true << 7 << none << HelperStatus::failed(u"无法识别辅助程序状态，请重试"_s);
        QTest::newRow("unknown, error") << true << 7 << std::optional(u"e"_s) << HelperStatus::failed(u"e"_s);
    }
    void resolve()
    {
        QFETCH(bool, bundled);
        QFETCH(int, status);
        QFETCH(std::optional<QString>, error);
        QFETCH(HelperStatus, expected);
        QCOMPARE(HelperStatus::resolve(bundled, status, error), expected);
    }

    // When the compatibility helper is needed, only whether it is installed matters; the service
    // status is ignored, as rows 1 and 2 show.
    void blockingState_data()
    {
        QTest::addColumn<bool>("needed");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("status");
        QTest::addColumn<std::optional<HelperStatus>>("expected");
        QTest::newRow("needed, installed") << true << true << 3 << std::optional<HelperStatus>();
        QTest::newRow("needed, missing") << true << false << 1 << std::optional(HelperStatus::notInstalled());
        // When it is not needed, an installed helper still clears the block, even with status 0.
        QTest::newRow("installed only") << false << true << 0 << std::optional<HelperStatus>();
        QTest::newRow("enabled service") << false << false << 1 << std::optional<HelperStatus>();
        QTest::newRow("approval") << false << false << 2 << std::optional(HelperStatus::needsApproval());
        QTest::newRow("not found") << false << false << 3 << std::optional(HelperStatus::notInstalled());
    }
    void blockingState()
    {
        QFETCH(bool, needed);
        QFETCH(bool, installed);
        QFETCH(int, status);
        QFETCH(std::optional<HelperStatus>, expected);
        Rig rig;
        rig.compatibility.isNeeded = needed;
        rig.compatibility.isInstalled = installed;
        rig.service.currentStatus = status;
        QCOMPARE(rig.readiness->blockingState(), expected);
    }

    // Each row damages one part of a fresh bundle, and only the intact row may pass.
    void bundled_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("intact") << QString();
        QTest::newRow("no service template") << u"rm service"_s;
        QTest::newRow("no socket template") << u"rm socket"_s;
        QTest::newRow("service unparsable") << u"garble service"_s;
        QTest::newRow("service without ExecStart") << u"empty service"_s;
        QTest::newRow("daemon missing") << u"rm daemon"_s;
        QTest::newRow("daemon not executable") << u"chmod daemon"_s;
        QTest::newRow("daemon a directory") << u"dir daemon"_s;
        QTest::newRow("daemon a link") << u"link daemon"_s;
    }
    void bundled()
    {
        QFETCH(QString, damage);
        // A new bundle per row means one row's damage never reaches another.
        HelperBundle bundle;
        if (damage == u"rm service")
            QFile::remove(bundle.service());
        else if (damage == u"rm socket")
            QFile::remove(bundle.socket());
        else if (damage == u"garble service")
            TestSupport::writeFile(bundle.service(), "[Service]\nExecStart=/x\nthis is no unit line\n");
        else if (damage == u"empty service")
            TestSupport::writeFile(bundle.service(), "[Service]\nType=simple\n");
        else if (damage == u"rm daemon")
            QFile::remove(bundle.daemon());
        else if (damage == u"chmod daemon")
            QFile::setPermissions(bundle.daemon(), QFile::ReadOwner | QFile::WriteOwner);
        else if (damage == u"dir daemon")
            QVERIFY(QFile::remove(bundle.daemon()) && QDir().mkpath(bundle.daemon()));
        else if (damage == u"link daemon") {
            // The daemon becomes a symlink to the real executable. This row still expects failure,
            // so a link is rejected even when its target is valid.
            QVERIFY(QFile::rename(bundle.daemon(), bundle.path() + u"/real"_s));
            QVERIFY(QFile::link(bundle.path() + u"/real"_s, bundle.daemon()));
        }
        // bundled must be true only when nothing was damaged.
        QCOMPARE(HelperReadiness::bundled(bundle.path()), damage.isEmpty());
    }

    void unitFile()
    {
        // The comment line, the upper-case @…@ placeholder line and the blank line are all
        // accepted in a unit.
        const auto unit = UnitFile::parse("# c\n[Service]\nEnvironment=A=1\nEnvironment=\"B=2\"\n@PLACEHOLDER@\n\n[Install]\nWantedBy=x\n");
        QVERIFY(unit);
        // Repeated keys are collected in file order, and quotes around a value are kept verbatim.
        QCOMPARE(unit->values(u"Service"_s, u"Environment"_s), (QStringList { u"A=1"_s, u"\"B=2\""_s }));
        QCOMPARE(unit->value(u"Install"_s, u"WantedBy"_s), std::optional(u"x"_s));
        // The parse is rejected for a key before any section, an unclosed header, an empty key, a
        // dot in a key, a lower-case placeholder, or an empty placeholder.
        QVERIFY(!UnitFile::parse("Key=before any section\n"));
        QVERIFY(!UnitFile::parse("[Service\nA=1\n"));
        QVERIFY(!UnitFile::parse("[Service]\n=value\n"));
        QVERIFY(!UnitFile::parse("[Service]\nKey.Dot=value\n"));
        QVERIFY(!UnitFile::parse("[Service]\n@lower@\n"));
        QVERIFY(!UnitFile::parse("[Service]\n@@\n"));
        // Digits and underscores are allowed in placeholders, digits, hyphens and underscores in
        // keys, and a value may be empty.
        QVERIFY(UnitFile::parse("[Service]\n@A_1@\nKey-2_b=\n"));
    }

    // describe() renders the Readiness result as text, so each row states its expected outcome
    // directly.
    void prepare_data()
    {
        QTest::addColumn<bool>("needed");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("registers");
        QTest::addColumn<int>("statusAfter");
        QTest::addColumn<QString>("expected");
        // Once the compatibility helper is installed, prepare is ready whatever the service
        // status.
        QTest::newRow("installed") << true << true << 3 << true << 3 << u"ready"_s;
        QTest::newRow("needed, not installed") << true << false << 1 << true << 1
                                               << u"unavailable(\"请安装兼容辅助程序，首次安装需要一次管理员授权，之后切换无需重复输入密码\")"_s;
        QTest::newRow("enabled") << false << false << 1 << true << 1 << u"ready"_s;
        QTest::newRow("approval") << false << false << 2 << true << 2 << u"needsApproval"_s;
        // Status 0 makes prepare register and then read statusAfter, which decides between ready,
        // approval and still unavailable.
        QTest::newRow("registered → enabled") << false << false << 0 << true << 1 << u"ready"_s;
        QTest::newRow("registered → approval") << false << false << 0 << true << 2 << u"needsApproval"_s;
        QTest::newRow("registered → still nothing") << false << false << 0 << true << 0
                                                    << u"unavailable(\"辅助程序注册后仍不可用，请重试或重新安装 Palvex.app\")"_s;
        // A failed registration is outweighed by a later status of approval.
        QTest::newRow("register failed → approval") << false << false << 3 << false << 2 << u"needsApproval"_s;
        // When the status after a failed registration is still not found, the registration error
        // becomes the text.
        QTest::newRow("register failed") << false << false << 3 << false << 3 << u"unavailable(\"no registration\")"_s;
    }
    void prepare()
    {
        QFETCH(bool, needed);
        QFETCH(bool, installed);
        QFETCH(int, status);
        QFETCH(bool, registers);
        QFETCH(int, statusAfter);
        QFETCH(QString, expected);
        Rig rig;
        rig.compatibility.isNeeded = needed;
        rig.compatibility.isInstalled = installed;
        rig.service.currentStatus = status;
        rig.service.statusAfterRegister = statusAfter;
        if (!registers)
            rig.service.registerResult = ServiceError { u"no registration"_s };
        QCOMPARE(rig.readiness->prepare().describe(), expected);

        // A second bundle without its daemon makes prepare fail as not running from the app. The
        // rig's service and fakes are reused.
        HelperBundle other;
        QFile::remove(other.daemon());
        FakeHelperClient client;
        HelperReadiness unbundled(client, rig.service, rig.compatibility, other.path(), other.path());
        QCOMPARE(unbundled.prepare(), Readiness::unavailable(u"not running from Palvex.app"_s));
    }

    // The test checks requireReady's answer for approval, for a missing compatibility helper, and
    // after installation.
    void requireReady()
    {
        Rig rig;
        rig.compatibility.isNeeded = false;
        rig.service.currentStatus = DaemonService::requiresApproval;
        // Pending approval fails with the approval text and opens the system settings once.
        QCOMPARE(messageOf(await(rig.readiness->requireReady())),
            u"请在系统设置 › 通用 › 登录项与扩展中批准 Palvex 辅助程序，然后重试，批准后无需每次输入密码"_s);
        QCOMPARE(rig.service.openSettingsCalls, 1);
        rig.compatibility.isNeeded = true;
        // A needed but missing helper fails with the install text set inside a longer sentence.
        QCOMPARE(messageOf(await(rig.readiness->requireReady())),
            u"辅助程序不可用：请安装兼容辅助程序，首次安装需要一次管理员授权，之后切换无需重复输入密码，请从已安装的 Palvex.app 运行，并在设置中修复辅助程序"_s);
        rig.compatibility.isInstalled = true;
        // Once the helper is installed, requireReady succeeds.
        QVERIFY(await(rig.readiness->requireReady()));
    }

    // The four cases by (needed, installed, managed), and the answer of the daemon.
    void ensureReady_data()
    {
        // Besides the states, rows give the daemon's answer and the installer's result, then
        // expect a message, an install count, a daemon check count, and whether systemd manages
        // the helper.
        QTest::addColumn<bool>("needed");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("daemonAnswers");
        QTest::addColumn<bool>("installSucceeds");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("installs");
        QTest::addColumn<int>("checks");
        QTest::addColumn<bool>("systemd");
        // A needed but missing helper is installed straight away, without asking the daemon.
        QTest::newRow("A: install") << true << false << 3 << false << true << QString() << 1 << 0 << true;
        QTest::newRow("A: install fails") << true << false << 3 << false << false << u"install failed"_s << 1 << 0 << true;
        QTest::newRow("B: installed, answers") << true << true << 3 << true << true << QString() << 0 << 1 << true;
        // An installed helper that stays silent is reinstalled after one check, and the call
        // succeeds with no further check counted.
        QTest::newRow("B: installed, silent → install") << true << true << 3 << false << true << QString() << 1 << 1 << true;
        // Without systemd nothing starts the installed daemon: its start is what is missing, not an
        // install (which would ask for an administrator and leave it stopped).
        QTest::newRow("B: installed, no systemd, silent → how to start it")
            << true << true << 3 << false << true
            << u"辅助程序没有运行：请在终端以管理员身份运行下面的命令启动它，然后重试\nenv -i /opt/palvex/helper/PalvexHelper"_s << 0 << 1
            << false;
        // An enabled service stands in for a missing installation when the daemon answers, so
        // nothing is installed.
        QTest::newRow("B: managed, answers") << true << false << 1 << true << true << QString() << 0 << 1 << true;
        QTest::newRow("C: not needed, installed") << false << true << 3 << true << true << QString() << 0 << 1 << true;
        QTest::newRow("D: enabled, answers") << false << false << 1 << true << true << QString() << 0 << 1 << true;
        // Pending approval fails before the daemon is asked at all.
        QTest::newRow("D: approval") << false << false << 2 << true << true
                                     << u"请在系统设置 › 通用 › 登录项与扩展中批准 Palvex 辅助程序，然后重试，批准后无需每次输入密码"_s << 0 << 0 << true;
        // A silent daemon under an enabled service is re-registered and checked again. The
        // daemon's message follows the explanation after a newline, and no install runs.
        QTest::newRow("D: re-registered, still silent")
            << false << false << 1 << false << true << u"辅助程序已重新注册，但仍无法启动，请在设置中修复辅助程序\nhelper: timed out"_s << 0 << 2 << true;
    }
    void ensureReady()
    {
        QFETCH(bool, needed);
        QFETCH(bool, installed);
        QFETCH(int, status);
        QFETCH(bool, daemonAnswers);
        QFETCH(bool, installSucceeds);
        QFETCH(QString, expected);
        QFETCH(int, installs);
        QFETCH(int, checks);
        QFETCH(bool, systemd);
        Rig rig;
        rig.compatibility.isManaged = systemd;
        rig.compatibility.isNeeded = needed;
        rig.compatibility.isInstalled = installed;
        rig.service.currentStatus = status;
        // Registering again returns the same status, so only the daemon's answer can change the
        // outcome.
        rig.service.statusAfterRegister = status; // re-registering changes nothing
        if (!daemonAnswers)
            rig.client.readyResult = ServiceError { u"helper: timed out"_s, HelperIssue::failing };
        if (!installSucceeds)
            rig.compatibility.installResult = ServiceError { u"install failed"_s };
        const ServiceResult<> result = await(rig.readiness->ensureReady());
        QCOMPARE(messageOf(result), expected);
        QCOMPARE(rig.compatibility.installCalls, installs);
        QCOMPARE(rig.client.checkReadyCalls, checks);
        // recentlyReady must follow the result of the last ensureReady.
        QCOMPARE(rig.readiness->recentlyReady(), bool(result));
    }

    void ensureReadyFastPathAndTheInstallLimit()
    {
        Rig rig;
        rig.compatibility.installResult = ServiceError { u"install failed"_s };
        // The first failure reports the installer's own message.
        QCOMPARE(messageOf(await(rig.readiness->ensureReady())), u"install failed"_s);
        // The second call does not install again; the once-per-run limit returns the repair text
        // instead.
        QCOMPARE(messageOf(await(rig.readiness->ensureReady())),
            u"兼容辅助程序安装未完成或仍不可用，请在设置的「代理辅助程序」中点击修复"_s);
        QCOMPARE(rig.compatibility.installCalls, 1);

        // Trace: call 1 has a fast check failing? No: call 1 checks once, call 2 checks once on
        // the fast path, call 3 fails the fast check (3) and the full path checks again (4) and
        // then reinstalls (install 1).
        Rig ready;
        ready.compatibility.isInstalled = true;
        QVERIFY(await(ready.readiness->ensureReady()));
        QVERIFY(await(ready.readiness->ensureReady()));
        QCOMPARE(ready.client.checkReadyCalls, 2); // the second call only asks the daemon
        // The fast check fails: the full path runs in the same call.
        ready.client.readyResult = ServiceError { u"helper: timed out"_s, HelperIssue::failing };
        QVERIFY(await(ready.readiness->ensureReady())); // reinstalled
        QCOMPARE(ready.client.checkReadyCalls, 4);
        QCOMPARE(ready.compatibility.installCalls, 1);
    }

    // Both tasks start before either is awaited, while a 100 ms install is in progress.
    void interleavedCallsStartOneInstall()
    {
        Rig rig;
        rig.compatibility.installTime = 100ms;
        QCoro::Task<ServiceResult<>> first = rig.readiness->ensureReady();
        QCoro::Task<ServiceResult<>> second = rig.readiness->ensureReady();
        const ServiceResult<> a = await(std::move(first));
        const ServiceResult<> b = await(std::move(second));
        // The second caller does not start its own install, so there is one install and one
        // success.
        QCOMPARE(rig.compatibility.installCalls, 1);
        QCOMPARE(int(bool(a)) + int(bool(b)), 1);
        // Whichever call failed got the install-limit text.
        QCOMPARE(messageOf(a.ok() ? b : a), u"兼容辅助程序安装未完成或仍不可用，请在设置的「代理辅助程序」中点击修复"_s);
    }

    // The test covers repairRegistration for a copy outside the install prefix, an installed
    // helper, a registered service, and a broken bundle.
    void repairRegistration()
    {
        // A copy outside the install prefix is refused before any install runs.
        Rig elsewhere(u"/opt/palvex"_s);
        elsewhere.compatibility.isInstalled = true;
        QCOMPARE(messageOf(await(elsewhere.readiness->repairRegistration())), u"请先将 Palvex 安装到应用程序文件夹，再修复辅助程序"_s);
        QCOMPARE(elsewhere.compatibility.installCalls, 0);

        Rig installed;
        installed.compatibility.isInstalled = true;
        QVERIFY(await(installed.readiness->repairRegistration()));
        // Repair reinstalls each time it is called, as the count of two below shows.
        QCOMPARE(installed.compatibility.installCalls, 1); // a reinstall, without the once-per-run limit
        QVERIFY(await(installed.readiness->repairRegistration()));
        QCOMPARE(installed.compatibility.installCalls, 2);

        Rig registered;
        registered.compatibility.isNeeded = false;
        registered.service.currentStatus = DaemonService::enabled;
        registered.service.statusAfterRegister = DaemonService::enabled;
        // Without a compatibility helper, repair unregisters the service and registers it again,
        // one call each.
        QVERIFY(await(registered.readiness->repairRegistration()));
        QCOMPARE(registered.service.unregisterCalls, 1);
        QCOMPARE(registered.service.registerCalls, 1);

        HelperBundle broken;
        // A bundle missing its socket template fails both calls, each with its own text.
        QFile::remove(broken.socket());
        FakeHelperClient client;
        FakeDaemonService service;
        FakeCompatibilityHelper compatibility;
        HelperReadiness unbundled(client, service, compatibility, broken.path(), broken.path());
        QCOMPARE(messageOf(await(unbundled.repairRegistration())), u"请从已安装的 Palvex.app 修复辅助程序"_s);
        QCOMPARE(messageOf(await(unbundled.ensureReady())), u"请从已安装的 Palvex.app 运行"_s);
    }

    // Rows give the service status, whether unregistering completes, and the failure it returns,
    // then the expected message and unregister count.
    void unregisterManagedService_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("completes");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("unregisters");
        // Services that are not registered or not found are not unregistered.
        QTest::newRow("not registered") << 0 << true << QString() << QString() << 0;
        QTest::newRow("not found") << 3 << true << QString() << QString() << 0;
        QTest::newRow("enabled") << 1 << true << QString() << QString() << 1;
        QTest::newRow("approval, fails") << 2 << true << u"denied"_s << u"denied"_s << 1;
        // When the unregister never completes, the call ends with the timeout text instead of
        // waiting on.
        QTest::newRow("no completion") << 1 << false << QString() << u"注销旧辅助程序超时，请重新打开应用后重试"_s << 1;
    }
    void unregisterManagedService()
    {
        QFETCH(int, status);
        QFETCH(bool, completes);
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        QFETCH(int, unregisters);
        Rig rig;
        rig.service.currentStatus = status;
        rig.service.completesUnregister = completes;
        if (!failure.isEmpty())
            rig.service.unregisterResult = ServiceError { failure };
        QCOMPARE(messageOf(await(rig.readiness->unregisterManagedService())), expected);
        QCOMPARE(rig.service.unregisterCalls, unregisters);
        // In every row, the client connection is dropped once and recentlyReady is cleared.
        QCOMPARE(rig.client.dropConnectionCalls, 1);
        QVERIFY(!rig.readiness->recentlyReady());
    }
};

// The macro supplies the entry point, and the moc include below serves the Q_OBJECT class defined
// in this file.
PALVEX_TEST_GUILESS_MAIN(TestHelperReadiness)
#include "tst_helperreadiness.moc"
