// The installer of the daemon under a temporary root: the script it writes, its refusals, the
// check of an installation, and an install and uninstall run for real as root with a fake
// systemctl (the argv runs directly: CI has no polkit agent).
#include "DirectRunner.h"
#include "HelperHarness.h"
#include "PlatformFakes.h"
#include "SystemFakes.h"
#include "TestSupport.h"

#include "system/DaemonService.h"
#include "system/HelperCommand.h"
#include "system/HelperReadiness.h"
#include "system/SystemdCompatibilityHelper.h"

#include "Platform/PrivilegedRunner.h"
#include "Platform/ToolRunner.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <cstring>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The digest is forty lowercase hex digits. The refusal rows show that 39 digits or upper case are
// rejected. The stage id is a UUID, and "not-a-uuid" is rejected.
const QString digestA = u"0123456789abcdef0123456789abcdef01234567"_s;
const QString stage = u"8a0d6e2c-3b1f-4c55-9e7a-2f1b3c4d5e6f"_s;

// Blocks on a coroutine's result through QCoro::waitFor, so each test can assert on it inline.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// The old target is removed first because QFile::copy does not overwrite an existing file. The
// copy gets mode 0755. If the copy fails, QVERIFY returns from this function and the test fails.
void copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).path());
    QFile::remove(to);
    QVERIFY(QFile::copy(from, to));
    QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
}

// A machine under a temporary root: the bundle at the install prefix, empty system directories
// and a systemctl that records its arguments.
struct Machine {
    // Every path in `locations` lives under this directory, which is deleted when the Machine is
    // destroyed.
    QTemporaryDir root;
    InstallLocations locations;

    Machine()
    {
        locations.installPrefix = root.filePath(u"opt/palvex"_s);
        locations.bundle = locations.installPrefix;
        locations.helperDirectory = root.filePath(u"opt/palvex/helper"_s);
        locations.unitDirectory = root.filePath(u"etc/systemd/system"_s);
        locations.polkitDirectory = root.filePath(u"etc/polkit-1/rules.d"_s);
        locations.systemctl = root.filePath(u"bin/systemctl"_s);
        locations.systemdRunDirectory = root.filePath(u"run/systemd/system"_s);
        // Only the socket's path is set here. Its directory is created by whoever listens on it.
        locations.daemonSocket = root.filePath(u"run/palvex/helper.sock"_s);
        locations.temporaryRoot = root.filePath(u"tmp"_s);
        QDir().mkpath(locations.systemdRunDirectory);
        QDir().mkpath(locations.unitDirectory);
        QDir().mkpath(locations.polkitDirectory);
        QDir().mkpath(locations.temporaryRoot);
        // This is the same recording systemctl the bundle update test uses. systemctlLog() reads
        // back one line per call.
        TestSupport::writeFile(locations.systemctl,
            "#!/bin/sh\necho \"$*\" >> '" + root.filePath(u"systemctl.log"_s).toUtf8() + "'\n");
        QFile::setPermissions(locations.systemctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString source = QStringLiteral(PALVEX_SOURCE_DIR) + u"/Sources/PalvexHelper/systemd/"_s;
        // The real unit templates are used, so the units the installer renders match the shipped
        // ones and systemd-analyze can verify them.
        for (const QString &name : { PalvexHelperInfo::serviceUnitName, PalvexHelperInfo::socketUnitName })
            TestSupport::writeFile(locations.bundle + u"/Resources/systemd/"_s + name, TestSupport::readFile(source + name));
        // The rule's name is unique to the test. The install, uninstall and differences checks
        // look for this exact file.
        TestSupport::writeFile(locations.bundle + u"/Resources/polkit/50-palvex-test.rules"_s, "// a rule\n");
        copyExecutable(QStringLiteral(PALVEX_HELPER_BIN), locations.bundleDaemon());
        copyExecutable(TestSupport::referenceCorePath(), locations.bundleCore());
        // This test names itself as the application: the pin is its digest.
        copyExecutable(QCoreApplication::applicationFilePath(), locations.applicationExecutable());
    }
    QString systemctlLog() const { return QString::fromUtf8(TestSupport::readFile(root.filePath(u"systemctl.log"_s))); }
};

// Ends the processes this test started from `executable` (a path of its own temporary root).
void killRunning(const QString &executable)
{
    // Only directories under /proc are scanned. An entry without a readable exe link gives an
    // empty target and is skipped. Each process whose exe resolves to `executable` gets SIGKILL.
    const QDir proc(u"/proc"_s);
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (QFileInfo(proc.filePath(pid + u"/exe"_s)).symLinkTarget() == executable)
            ::kill(pid_t(pid.toInt()), SIGKILL);
    }
}

} // namespace

class CompatibilityInstallerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // First the quote sits in both the bundle and the helper directory, and the plan is refused.
    // Then only the bundle keeps its quote, and the plan is accepted with that path shell-quoted.
    void goldenScript()
    {
        InstallLocations l;
        l.bundle = u"/opt/pal'vex"_s;
        l.helperDirectory = u"/opt/pal'vex/helper"_s; // a quote here would reach the trap: refused
        l.unitDirectory = u"/etc/systemd/system"_s;
        l.polkitDirectory = u"/etc/polkit-1/rules.d"_s;
        QCOMPARE(InstallPlan::make(l, digestA, digestA, digestA, stage, u"/tmp/t"_s).error().message,
            u"无效的辅助程序安装参数"_s);

        l.helperDirectory = u"/opt/palvex/helper"_s;
        QTemporaryDir templates;
        const QString source = QStringLiteral(PALVEX_SOURCE_DIR) + u"/Sources/PalvexHelper/systemd/"_s;
        for (const QString &name : { PalvexHelperInfo::serviceUnitName, PalvexHelperInfo::socketUnitName })
            TestSupport::writeFile(templates.filePath(u"Resources/systemd/"_s + name), TestSupport::readFile(source + name));
        const ServiceResult<InstallPlan> plan
            = InstallPlan::make(l, digestA, digestA, digestA, stage, u"/tmp/t"_s, templates.path());
        QVERIFY(plan);
        const QStringList lines = plan->script.split(u'\n');
        // The script has no trailing newline, so split() ends with "fi" rather than an empty line.
        QVERIFY(!plan->script.endsWith(u'\n'));
        QCOMPARE(lines.first(), u"set -eu"_s);
        QCOMPARE(lines.last(), u"fi"_s);
        // The quote in the bundle path appears as '\''. The daemon is installed with mode 500 into
        // the stage directory .install-<stage id>, not straight into place.
        QVERIFY(lines.contains(u"/usr/bin/install -o root -g root -m 500 '/opt/pal'\\''vex/bin/PalvexHelper' "
                                "'/opt/palvex/helper/.install-8a0d6e2c-3b1f-4c55-9e7a-2f1b3c4d5e6f/PalvexHelper'"_s));
        // The script re-hashes the core it just installed and compares the first 40 characters of
        // sha256sum to the expected digest. Under `set -eu`, a mismatch aborts the script.
        QVERIFY(lines.contains(u"/usr/bin/test \"$(/usr/bin/sha256sum "
                                "'/opt/palvex/helper/.install-8a0d6e2c-3b1f-4c55-9e7a-2f1b3c4d5e6f/palvex' | /usr/bin/cut -c1-40)\" = '"_s
            + digestA + u"'"_s));
        // Units wait beside their targets and are renamed into place after the old daemon stopped;
        // what an interrupted script staged goes with it.
        const QString staged = u"'/etc/systemd/system/.dev.palvex.Palvex.helper.service.new-8a0d6e2c-3b1f-4c55-9e7a-2f1b3c4d5e6f'"_s;
        QVERIFY(lines.contains(u"/usr/bin/install -o root -g root -m 644 '/tmp/t/dev.palvex.Palvex.helper.service' "_s + staged));
        // systemctl is guarded by a test for the systemd run directory, so without systemd the
        // step is skipped. `|| true` keeps a failed disable from aborting the script under set -e.
        const qsizetype disable = lines.indexOf(u"if /usr/bin/test -d '/run/systemd/system'; then '/usr/bin/systemctl' disable --now "
                                                 "dev.palvex.Palvex.helper.socket dev.palvex.Palvex.helper.service || true; fi"_s);
        const qsizetype rename = lines.indexOf(u"/bin/mv -f -T "_s + staged + u" '/etc/systemd/system/dev.palvex.Palvex.helper.service'"_s);
        const qsizetype stopped = lines.indexOf(u"pids=$(old)"_s);
        // indexOf gives -1 for a missing line. `disable > 0` proves that line exists, and the two
        // other comparisons prove both other lines exist and that the order is disable, stop,
        // rename.
        QVERIFY(disable > 0 && stopped > disable && rename > stopped);
        // One cleanup function removes both the stage directory and the staged unit, and `trap
        // cleanup EXIT` runs it on failure too.
        QVERIFY(lines.filter(u"cleanup() { /bin/rm -rf '/opt/palvex/helper/.install-"_s).first().contains(staged));
        QVERIFY(lines.contains(u"trap cleanup EXIT"_s));
        // The four-space indent places the enable inside the systemd guard.
        QVERIFY(lines.contains(u"    '/usr/bin/systemctl' enable --now dev.palvex.Palvex.helper.socket"_s));
        // The installed service unit records the digests the script checked.
        const auto service = std::find_if(plan->files.begin(), plan->files.end(),
            [](const InstallPlan::File &file) { return file.name == PalvexHelperInfo::serviceUnitName; });
        QVERIFY(service != plan->files.end());
        // The first two lines of the rendered service unit are comments recording the daemon's and
        // the core's digests.
        const QByteArray recorded = "# installed daemon " + digestA.toLatin1() + "\n# installed core " + digestA.toLatin1() + "\n";
        QVERIFY(service->content.startsWith(recorded));
        // The script runs in a shell as written.
        QCOMPARE(QProcess::execute(u"/bin/sh"_s, { u"-n"_s, u"-c"_s, plan->script }), 0);
    }

    void unitValuesAreQuoted()
    {
        // unitQuoted wraps the value in double quotes, doubles `%` and backslash-escapes `"` and
        // `\`. For example, `100%"x\` becomes `100%%\"x\\`. quoted() uses single quotes and writes
        // each `'` as `'\''`.
        QCOMPARE(InstallScript::unitQuoted(u"/opt/a b/100%\"x\\"_s), u"\"/opt/a b/100%%\\\"x\\\\\""_s);
        QCOMPARE(InstallScript::quoted(u"it's"_s), u"'it'\\''s'"_s);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QString>("stageId");
        QTest::addColumn<QString>("bundle");
        // Each row breaks exactly one input. The test feeds it into the plan while every other
        // argument stays valid.
        QTest::newRow("39 digits") << digestA.left(39) << stage << u"/opt/palvex"_s;
        QTest::newRow("upper case") << digestA.toUpper() << stage << u"/opt/palvex"_s;
        QTest::newRow("bad UUID") << digestA << u"not-a-uuid"_s << u"/opt/palvex"_s;
        QTest::newRow("line break in a path") << digestA << stage << u"/opt/pal\nvex"_s;
    }
    void refusals()
    {
        QFETCH(QString, digest);
        QFETCH(QString, stageId);
        QFETCH(QString, bundle);
        InstallLocations l;
        l.bundle = bundle;
        l.helperDirectory = u"/opt/palvex/helper"_s;
        // The row's digest goes only in the second digest slot, so any refusal comes from that
        // column, the stage id or the bundle path.
        QCOMPARE(InstallPlan::make(l, digestA, digest, digestA, stageId, u"/tmp/t"_s).error().message,
            u"无效的辅助程序安装参数"_s);
    }

    // The bundle is moved out of the install prefix. needed() still says a helper is needed, but
    // install() refuses before anything is written or run.
    void locationRefusal()
    {
        Machine machine;
        machine.locations.bundle = machine.root.filePath(u"home/u/Palvex"_s);
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(machine.locations, client, runner);
        QVERIFY(helper.needed());
        QCOMPARE(await(helper.install()).error().message, u"请先将新版 Palvex 安装到「应用程序」文件夹，再安装兼容辅助程序"_s);
        QVERIFY(runner.commands.isEmpty());
        QVERIFY(QDir(machine.locations.temporaryRoot).isEmpty());
    }

    void installAndUninstall()
    {
        if (::geteuid() != 0)
            QSKIP("installs as root");
        Machine machine;
        FakeHelperClient client;
        DirectRunner runner;
        int unregistered = 0;
        SystemdCompatibilityHelper helper(machine.locations, client, runner, [&]() -> QCoro::Task<ServiceResult<>> {
            ++unregistered;
            co_return ServiceResult<> {};
        });
        QVERIFY(!helper.installed());
        // With nothing installed, uninstall() succeeds without running any command.
        QVERIFY(await(helper.uninstall())); // nothing installed: nothing asked
        QVERIFY(runner.commands.isEmpty());

        const ServiceResult<> installed = await(helper.install());
        QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().message));
        QCOMPARE(runner.commands.size(), 1);
        // The whole install is one `/bin/sh -c <script>` run under the runner. The script itself
        // is argument two.
        QCOMPARE(runner.commands[0].mid(0, 2), (QStringList { u"/bin/sh"_s, u"-c"_s }));
        // The callback passed to the helper ran once during the install, and the client's
        // readiness was checked once afterwards.
        QCOMPARE(unregistered, 1);
        QCOMPARE(client.checkReadyCalls, 1);
        QVERIFY(helper.installed());
        QVERIFY(QDir(machine.locations.temporaryRoot).isEmpty());
        QStringList inPlace = QDir(machine.locations.helperDirectory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        inPlace.sort();
        // No stage directory left; the record of what was installed beside the executables.
        QCOMPARE(inPlace, (QStringList { u"PalvexHelper"_s, u"installed-files"_s, u"palvex"_s }));
        // The record must be world-readable, because differences() judges the root-only
        // executables by this record without privileges.
        QCOMPARE(QFileInfo(machine.locations.installedRecord()).permissions() & QFile::ReadOther, QFile::ReadOther);
        // The exact systemctl sequence: disable the old units, reload, enable the socket with
        // --now, enable the service, and restart any running tunnel instances.
        QCOMPARE(machine.systemctlLog(),
            u"disable --now dev.palvex.Palvex.helper.socket dev.palvex.Palvex.helper.service\ndaemon-reload\n"
            "enable --now dev.palvex.Palvex.helper.socket\nenable dev.palvex.Palvex.helper.service\n"
            "try-restart dev.palvex.Palvex.tunnel@*.service\n"_s);
        const QString service = QString::fromUtf8(TestSupport::readFile(machine.locations.serviceUnit()));
        QVERIFY(service.contains(u"ExecStart=\""_s + machine.locations.installedDaemon() + u'"'));
        // Machine installed this test binary as the application, so the pin must equal that
        // binary's digest.
        QVERIFY(service.contains(u"Environment=\"PALVEX_HELPER_CLIENT_CDHASH="_s
            + *PalvexHelperInfo::fileDigest(QCoreApplication::applicationFilePath()) + u'"'));
        QVERIFY(service.contains(u"Environment=\"PALVEX_HELPER_PROXY_BACKEND=gnome\""_s));
        QVERIFY(QFile::exists(machine.locations.polkitDirectory + u"/50-palvex-test.rules"_s));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(machine.locations.installedDaemon()).constData(), &st), 0);
        // The daemon is 0500, the core 0511 (others may only execute it) and the units 0644.
        // installedChecks treats deviations such as group-writable or missing owner execute as
        // broken.
        QCOMPARE(st.st_mode & 07777, mode_t(0500));
        QCOMPARE(::stat(QFile::encodeName(machine.locations.installedCore()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0511));
        QCOMPARE(::stat(QFile::encodeName(machine.locations.serviceUnit()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0644));
        // systemd-analyze verification runs only where the tool exists, with a 60-second limit.
        if (!QStandardPaths::findExecutable(u"systemd-analyze"_s).isEmpty()) {
            QProcess verify;
            verify.start(u"systemd-analyze"_s, { u"verify"_s, machine.locations.serviceUnit(), machine.locations.socketUnit() });
            QVERIFY(verify.waitForFinished(60000));
            QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError().constData());
        }

        const QString installLog = machine.systemctlLog();
        QVERIFY(await(helper.uninstall()));
        // The log keeps growing, so only the part the uninstall appended is compared.
        QCOMPARE(machine.systemctlLog().mid(installLog.size()),
            u"disable --now dev.palvex.Palvex.helper.socket dev.palvex.Palvex.helper.service\n"
            "stop dev.palvex.Palvex.tunnel@*.service\ndaemon-reload\n"_s);
        QVERIFY(!helper.installed());
        QVERIFY(!QFile::exists(machine.locations.helperDirectory));
        QVERIFY(!QFile::exists(machine.locations.serviceUnit()));
        QVERIFY(!QFile::exists(machine.locations.socketUnit()));
        QVERIFY(!QFile::exists(machine.locations.polkitDirectory + u"/50-palvex-test.rules"_s));
    }

    // Without systemd the uninstall skips only systemd's steps: the daemon started by hand from the
    // installed file ends on SIGTERM (its own orderly stop runs), and every file goes.
    void uninstallWithoutSystemd()
    {
        if (::geteuid() != 0)
            QSKIP("installs as root");
        Machine machine;
        InstallLocations &l = machine.locations;
        // Removing the systemd run directory makes the script's guard fail, so every systemctl
        // step is skipped.
        QDir(l.systemdRunDirectory).removeRecursively();
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        const ServiceResult<InstallOutcome> installed = await(helper.replace());
        QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().message));
        // A daemon started by hand (a shell standing in, run from the installed file) that stops
        // in order on SIGTERM.
        QFile::remove(l.installedDaemon());
        // The installed daemon is replaced with bash, so the running process's exe is the
        // installed file.
        copyExecutable(QStandardPaths::findExecutable(u"bash"_s), l.installedDaemon());
        const QString stopped = machine.root.filePath(u"stopped"_s);
        QProcess daemon;
        // In this script `$0` is the marker path. The TERM trap writes "in order" and exits. `: >
        // "$0"` creates the empty marker after the trap is set, which is what the next line waits
        // for.
        daemon.start(l.installedDaemon(),
            { u"-c"_s, u"trap 'echo in order > \"$0\"; exit 0' TERM; : > \"$0\"; while :; do /bin/sleep 0.05; done"_s, stopped });
        QVERIFY(daemon.waitForStarted());
        QTRY_VERIFY(QFile::exists(stopped)); // its trap is set

        const ServiceResult<UninstallOutcome> removed = await(helper.removeInstallation());
        QVERIFY2(removed, qPrintable(removed ? QString() : removed.error().message));
        // The report lists the parts in the order daemon, units, rules.
        QCOMPARE(removed->removed, (QStringList { u"daemon"_s, u"units"_s, u"rules"_s }));
        QCOMPARE(removed->failed, QStringList());
        // `killed` is false: SIGTERM alone stopped the daemon.
        QVERIFY(!removed->killed);
        QTRY_COMPARE(daemon.state(), QProcess::NotRunning);
        QCOMPARE(TestSupport::readFile(stopped), QByteArray("in order\n"));
        QVERIFY(!QFile::exists(machine.root.filePath(u"systemctl.log"_s))); // systemctl never ran
        QVERIFY(!QFile::exists(l.helperDirectory));
        QVERIFY(QDir(l.unitDirectory).isEmpty());
        QVERIFY(QDir(l.polkitDirectory).isEmpty());
        // Nothing left: nothing asked.
        const qsizetype ran = runner.commands.size();
        // A second removal finds nothing to remove and runs no command.
        const ServiceResult<UninstallOutcome> again = await(helper.removeInstallation());
        QVERIFY(again && again->removed.isEmpty());
        QCOMPARE(runner.commands.size(), ran);
    }

    // The installation's files are gone (or its folder renamed away) while its daemon, started by
    // hand, still serves: unregister finds what holds the socket, knows it for ours by the digest
    // of what it runs (this bundle's, or the one the install's record names), and stops it in
    // order (it removes its socket file on the way out). Looking never connects: the daemon logs
    // no refused client. Another program on the socket it names and leaves running, and does not
    // say it unregistered.
    void unregisterFindsWhatListensOnTheSocket_data()
    {
        QTest::addColumn<QString>("what"); // how the installed folder went, or "another program"
        QTest::addColumn<QString>("executable"); // what the listener's exe link reads, under the root
        QTest::newRow("its file deleted") << u"deleted"_s << u"opt/palvex/helper/PalvexHelper (deleted)"_s;
        QTest::newRow("its folder renamed, then deleted") << u"renamed, deleted"_s
                                                          << u"opt/palvex/helper.saved/PalvexHelper (deleted)"_s;
        QTest::newRow("its folder renamed") << u"renamed"_s << u"opt/palvex/helper.saved/PalvexHelper"_s;
        // Not this bundle's daemon: the record beside it names its digest.
        QTest::newRow("an older bundle's, its file deleted") << u"older"_s << u"opt/palvex/helper/PalvexHelper (deleted)"_s;
        QTest::newRow("another program") << u"another program"_s << QString();
    }
    void unregisterFindsWhatListensOnTheSocket()
    {
        if (::geteuid() != 0)
            QSKIP("installs as root");
        QFETCH(QString, what);
        QFETCH(QString, executable);
        Machine machine;
        InstallLocations &l = machine.locations;
        QDir(l.systemdRunDirectory).removeRecursively();
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        const ServiceResult<InstallOutcome> installed = await(helper.replace());
        QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().message));

        // The installed daemon gets different bytes, and the record is rewritten to name their
        // digest. The installation then belongs to an older bundle, which socketListener must
        // still recognise through the record.
        if (what == u"older") {
            // Another digest than this bundle's daemon has: a byte more at its end.
            QByteArray binary = TestSupport::readFile(l.bundleDaemon());
            binary.append('\0');
            const QString bundled = *PalvexHelperInfo::fileDigest(l.bundleDaemon());
            QVERIFY(QFile::remove(l.installedDaemon()));
            TestSupport::writeFile(l.installedDaemon(), binary);
            QCOMPARE(::chmod(QFile::encodeName(l.installedDaemon()).constData(), 0500), 0);
            const QString older = *PalvexHelperInfo::fileDigest(l.installedDaemon());
            QVERIFY(older != bundled);
            QByteArray record = TestSupport::readFile(l.installedRecord());
            // The bundled digest occurs exactly once in the record, so the replace below changes
            // only the daemon's entry.
            QCOMPARE(record.count(bundled.toLatin1()), 1);
            TestSupport::writeFile(l.installedRecord(), record.replace(bundled.toLatin1(), older.toLatin1()));
        }

        QProcess daemon;
        QByteArray output; // what the daemon wrote
        pid_t other = -1;
        // On every exit path, failing QVERIFYs included, the forked listener is killed and reaped.
        const auto endOther = qScopeGuard([&other] {
            if (other > 0) {
                ::kill(other, SIGKILL);
                ::waitpid(other, nullptr, 0);
            }
        });
        qint64 pid = 0;
        if (what == u"another program") {
            // This test's own program listens there, in a child that never accepts.
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(l.daemonSocket);
            // The address was zero-initialised, so copying the path without its terminator still
            // leaves sun_path NUL-terminated.
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QVERIFY(QDir().mkpath(QFileInfo(l.daemonSocket).path()));
            other = ::fork();
            if (other == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                // A child that cannot bind and listen exits with status 1. The later check on
                // socketListener then fails instead of hanging.
                if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
                    ::_exit(1);
                // The child never calls accept, so a connection attempt would hang unanswered.
                for (;;)
                    ::pause();
            }
            QVERIFY(other > 0);
            pid = other;
            // A fork keeps its parent's executable, so the listener's exe is this test binary.
            executable = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
        } else {
            QProcessEnvironment env;
            // These variables point the socket, the log, the proxy file and the state and stage
            // directories into the temporary root, so the daemon leaves the system alone.
            env.insert(u"PALVEX_HELPER_SOCKET"_s, l.daemonSocket);
            env.insert(u"PALVEX_HELPER_LOG"_s, machine.root.filePath(u"core.log"_s));
            env.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
            env.insert(u"PALVEX_HELPER_PROXY_FILE"_s, machine.root.filePath(u"proxy.json"_s));
            env.insert(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, machine.root.filePath(u"proxy-state"_s));
            env.insert(u"PALVEX_HELPER_STAGE_DIR"_s, machine.root.filePath(u"stage"_s));
            daemon.setProcessEnvironment(env);
            // Merging stderr into stdout lets readAll() catch the daemon's log lines.
            daemon.setProcessChannelMode(QProcess::MergedChannels);
            daemon.start(l.installedDaemon(), {});
            QVERIFY(daemon.waitForStarted());
            pid = daemon.processId();
            executable = machine.root.filePath(executable);
            // Listening before anything looks: a look before it would find nothing and try a connect.
            QTRY_VERIFY_WITH_TIMEOUT((output += daemon.readAll()).contains("PalvexHelper: listening on "), 20000);
        }
        QTRY_VERIFY(helper.listening());
        // Nothing of the installation is left where it was.
        const QString saved = l.helperDirectory + u".saved"_s;
        if (what.startsWith(u"renamed"))
            QVERIFY(QDir().rename(l.helperDirectory, saved));
        if (what == u"renamed, deleted")
            QVERIFY(QDir(saved).removeRecursively());
        // The older daemon's record stays, and with it the rest of its folder.
        if (what == u"older")
            QVERIFY(QFile::remove(l.installedDaemon()));
        else
            QDir(l.helperDirectory).removeRecursively();
        for (const QString &path : { l.unitDirectory, l.polkitDirectory })
            QDir(path).removeRecursively();
        // socketListener() must name the pid, the exe link's text as the kernel reports it
        // (including a " (deleted)" suffix), and whether the process is one of ours.
        const std::optional<SocketListener> found = helper.socketListener();
        QVERIFY(found);
        QCOMPARE(found->pid, pid);
        QCOMPARE(found->executable, executable);
        QCOMPARE(found->ours, what != u"another program");

        FakeDaemonService service;
        HelperReadiness readiness(client, service, helper, l.bundle, l.installPrefix);
        const HelperCommand::Services services { client, readiness, service, nullptr, true, {}, true };
        QString printed;
        QTextStream out(&printed);
        // HelperCommand::run returns the process exit code and writes its messages to `out`.
        const int exit = HelperCommand::run(u"unregister"_s, services, out);
        if (what == u"another program") {
            QCOMPARE(exit, 1);
            QCOMPARE(printed, u"error: a daemon still listens on "_s + l.daemonSocket + u" (pid "_s + QString::number(pid) + u", "_s
                    + executable + u"); stop it as root\n"_s);
            // waitpid with WNOHANG returns 0 while the child still runs, so the unregister left
            // the foreign listener alive.
            QCOMPARE(::waitpid(other, nullptr, WNOHANG), 0); // still running
            QVERIFY(helper.listening());
            return;
        }
        QCOMPARE(exit, 0);
        QCOMPARE(printed, u"stopped the daemon that still listened on its socket (pid "_s + QString::number(pid) + u", "_s
                + executable + u")\n"_s + (what == u"older" ? u"removed daemon\n"_s : QString()) + u"unregistered\n"_s);
        QTRY_COMPARE(daemon.state(), QProcess::NotRunning);
        output += daemon.readAll();
        QVERIFY2(output.contains("PalvexHelper: exiting"), "it stopped in order");
        // The log has no "rejected pid" line because finding the listener went through /proc,
        // never through a connection.
        QVERIFY2(!output.contains("rejected pid"), output.constData());
        QVERIFY(!QFile::exists(l.daemonSocket));
        // Nothing left: nothing asked.
        const qsizetype ran = runner.commands.size();
        const ServiceResult<UninstallOutcome> again = await(helper.removeInstallation());
        // After the unregister, removing the installation finds nothing to remove, no listener to
        // stop and nothing still listening, and runs no command.
        QVERIFY(again && again->removed.isEmpty() && !again->stoppedListener && again->stillListening.isEmpty());
        QCOMPARE(runner.commands.size(), ran);
    }

    void refusedConnectionsAreToldApart_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("this program is the daemon's client") << true;
        QTest::newRow("this program is not") << false;
    }

    // `--helper status` asks the daemon with a hello: one that closes this program's connection
    // unanswered refuses it (a bare connect succeeds all the same); one that answers does not.
    void refusedConnectionsAreToldApart()
    {
        if (::geteuid() != 0)
            QSKIP("the daemon runs as root");
        QFETCH(bool, allowed);
        HelperHarness::Daemon daemon;
        // When PALVEX_HELPER_CLIENT names this test binary, the daemon answers it. Without it, the
        // daemon closes the connection unanswered.
        if (allowed)
            daemon.setEnv(u"PALVEX_HELPER_CLIENT"_s, QCoreApplication::applicationFilePath());
        QVERIFY2(daemon.start(), qPrintable(daemon.log()));
        InstallLocations l;
        l.daemonSocket = daemon.socketPath();
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        QVERIFY(helper.listening());
        // listening() is true in both rows. Only connection() tells answers from refused, which
        // means a successful connect alone proves nothing.
        QCOMPARE(helper.connection(), allowed ? CompatibilityHelper::Connection::answers : CompatibilityHelper::Connection::refused);
        QCOMPARE(daemon.log().contains(u"rejected pid "_s), !allowed);
    }

    // What the script reports is what the command line prints.
    void uninstallReport()
    {
        const UninstallOutcome outcome = InstallScript::uninstallOutcome(
            u"removed rules\nremoved units\nremoved units\nkilled 12 13\nfailed /etc/x: Read-only file system\nremoved daemon\n"_s);
        QCOMPARE(outcome.removed, (QStringList { u"daemon"_s, u"units"_s, u"rules"_s }));
        QCOMPARE(outcome.failed, QStringList { u"/etc/x: Read-only file system"_s });
        QVERIFY(outcome.killed);
        InstallLocations l;
        l.helperDirectory = u"/opt/palvex/helper"_s;
        l.unitDirectory = u"/etc/systemd/system"_s;
        l.polkitDirectory = u"/etc/polkit-1/rules.d"_s;
        const QString script = InstallScript::uninstall(l);
        QCOMPARE(QProcess::execute(u"/bin/sh"_s, { u"-n"_s, u"-c"_s, script }), 0);
        l.helperDirectory = u"/opt/pal\nvex"_s;
        // A line break in a path yields an empty script rather than a malformed one.
        QVERIFY(InstallScript::uninstall(l).isEmpty());
    }

    void failingScriptLeavesNoTemporaryFiles()
    {
        if (::geteuid() != 0)
            QSKIP("installs as root");
        Machine machine;
        QFile::remove(machine.locations.bundleCore());
        // The core's bytes no longer match the digest the plan would check. The runner cancels
        // anyway, so the check is never reached.
        TestSupport::writeFile(machine.locations.bundleCore(), "not the core that was hashed\n");
        FakeHelperClient client;
        FakePrivilegedRunner cancelled;
        cancelled.result = ServiceError { PrivilegedRunner::cancelledMessage };
        SystemdCompatibilityHelper helper(machine.locations, client, cancelled);
        QCOMPARE(await(helper.install()).error().message, PrivilegedRunner::cancelledMessage);
        QVERIFY(QDir(machine.locations.temporaryRoot).isEmpty());
        // The script failed, so readiness was never checked. The temporary root was cleaned all
        // the same.
        QCOMPARE(client.checkReadyCalls, 0);
    }

    // What differs is found by digest and content, part by part, after a real install.
    void differences_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("this bundle's") << QString() << QStringList();
        QTest::newRow("another daemon") << u"daemon"_s << QStringList { u"daemon"_s };
        QTest::newRow("another core") << u"core"_s << QStringList { u"core"_s };
        QTest::newRow("another pin") << u"pin"_s << QStringList { u"pin"_s };
        // Changing the application changes its digest, so the mismatch appears as "pin" against
        // the installed unit.
        QTest::newRow("another application") << u"application"_s << QStringList { u"pin"_s };
        QTest::newRow("another socket unit") << u"socket"_s << QStringList { u"units"_s };
        QTest::newRow("another rule") << u"rule"_s << QStringList { u"rules"_s };
        // Mode 0570 makes the daemon group-writable, which counts as a different daemon even
        // though its bytes are unchanged.
        QTest::newRow("daemon group-writable") << u"chmod daemon"_s << QStringList { u"daemon"_s };
        // Users judge the executables (root's alone) by the install's record.
        QTest::newRow("no record") << u"no record"_s << QStringList { u"daemon"_s, u"core"_s };
        QTest::newRow("record of another daemon") << u"record daemon"_s << QStringList { u"daemon"_s };
        QTest::newRow("nothing installed") << u"uninstall"_s
                                           << QStringList { u"daemon"_s, u"core"_s, u"pin"_s, u"units"_s, u"rules"_s };
    }
    void differences()
    {
        if (::geteuid() != 0)
            QSKIP("installs as root");
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        Machine machine;
        const InstallLocations &l = machine.locations;
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        QVERIFY(await(helper.install()));
        // The appended text changes both the content and the digest of the target.
        const auto append = [](const QString &path) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n# changed\n");
        };
        if (change == u"daemon")
            append(l.installedDaemon());
        else if (change == u"core")
            append(l.installedCore());
        else if (change == u"application")
            append(l.applicationExecutable());
        else if (change == u"socket")
            append(l.socketUnit());
        else if (change == u"rule")
            append(l.polkitDirectory + u"/50-palvex-test.rules"_s);
        else if (change == u"chmod daemon")
            ::chmod(QFile::encodeName(l.installedDaemon()).constData(), 0570);
        else if (change == u"uninstall")
            QVERIFY(await(helper.uninstall()));
        else if (change == u"no record")
            QVERIFY(QFile::remove(l.installedRecord()));
        else if (change == u"record daemon") {
            QByteArray record = TestSupport::readFile(l.installedRecord());
            // The daemon's digest in the record is replaced by forty zeros. Only "daemon" then
            // differs, because the core's entry stays intact.
            record.replace(PalvexHelperInfo::fileDigest(l.installedDaemon())->toLatin1(), QByteArray(40, '0'));
            TestSupport::writeFile(l.installedRecord(), record);
        }
        else if (change == u"pin") {
            QByteArray unit = TestSupport::readFile(l.serviceUnit());
            // The unit's pin is replaced by forty zeros while the application stays the same.
            unit.replace(PalvexHelperInfo::fileDigest(l.applicationExecutable())->toLatin1(), QByteArray(40, '0'));
            TestSupport::writeFile(l.serviceUnit(), unit);
        }
        QCOMPARE(helper.differences(), expected);
    }

    // replace() runs the script only when something differs, and stops the daemon that ran by hand
    // from the installed file, with whose cores it ran; without systemd it asks nothing of
    // systemctl and hands back the command that starts the installed daemon.
    void replacement()
    {
        if (::geteuid() != 0)
            QSKIP("installs as root");
        Machine machine;
        InstallLocations &l = machine.locations;
        QDir(l.systemdRunDirectory).removeRecursively();
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        // managed() is false because the systemd run directory was removed above.
        QVERIFY(!helper.managed());

        const ServiceResult<InstallOutcome> first = await(helper.replace());
        QVERIFY2(first, qPrintable(first ? QString() : first.error().message));
        // The first replace is fresh and replaces all five parts with one command. systemctl never
        // ran, and nothing started the daemon.
        QVERIFY(first->fresh);
        QCOMPARE(first->replaced, (QStringList { u"daemon"_s, u"core"_s, u"pin"_s, u"units"_s, u"rules"_s }));
        QCOMPARE(runner.commands.size(), 1);
        QVERIFY(!QFile::exists(machine.root.filePath(u"systemctl.log"_s))); // systemctl never ran
        QCOMPARE(client.checkReadyCalls, 0); // nothing started the daemon
        // Without a service manager, the outcome carries the command that starts the daemon by
        // hand. `env -i` clears the environment, and the variables set the core, the client, its
        // pin and the gnome proxy backend.
        QCOMPARE(first->startByHand,
            u"env -i PALVEX_HELPER_CORE="_s + l.installedCore() + u" PALVEX_HELPER_CLIENT="_s + l.applicationExecutable()
                + u" PALVEX_HELPER_CLIENT_CDHASH="_s + *PalvexHelperInfo::fileDigest(l.applicationExecutable())
                + u" PALVEX_HELPER_PROXY_BACKEND=gnome "_s + l.installedDaemon());
        // The same bundle again: nothing run.
        const ServiceResult<InstallOutcome> same = await(helper.replace());
        QVERIFY(same && same->replaced.isEmpty() && !same->fresh);
        QCOMPARE(runner.commands.size(), 1);

        // An earlier daemon (a shell standing in) runs from the installed file, with a core of
        // another user under it; its file is not this bundle's.
        const QString shell = QStandardPaths::findExecutable(u"bash"_s);
        const QString sleeper = QStandardPaths::findExecutable(u"sleep"_s);
        QFile::remove(l.installedDaemon());
        copyExecutable(shell, l.installedDaemon());
        const QString core = machine.root.filePath(u"cores/palvex"_s);
        copyExecutable(sleeper, core);
        QProcess earlier;
        earlier.start(l.installedDaemon(), { u"-c"_s, u"setpriv --reuid=65534 --regid=65534 --clear-groups "_s + core + u" 300; :"_s });
        QVERIFY(earlier.waitForStarted());
        // coreUsers() names the user of each core under the installed daemon, as text ending in "
        // (uid N)".
        QTRY_VERIFY(helper.coreUsers().size() == 1);
        const QString nobody = helper.coreUsers().first();
        QVERIFY(nobody.endsWith(u" (uid 65534)"_s));
        // The installed daemon is now bash, so it differs. Everything else still matches.
        QCOMPARE(helper.differences(), QStringList { u"daemon"_s });

        const ServiceResult<InstallOutcome> replaced = await(helper.replace());
        QVERIFY2(replaced, qPrintable(replaced ? QString() : replaced.error().message));
        QCOMPARE(replaced->replaced, QStringList { u"daemon"_s });
        QVERIFY(!replaced->fresh);
        // The replace stopped the earlier daemon and reports the user whose core was running under
        // it.
        QCOMPARE(replaced->stoppedCores, QStringList { nobody });
        // Stopped before its file was replaced: gone, or a zombie its parent (this test) has not reaped.
        const QString stat = u"/proc/%1/stat"_s.arg(earlier.processId());
        // In /proc/<pid>/stat the state follows the command's closing parenthesis. "Z" means the
        // process has ended but has not yet been reaped.
        QTRY_VERIFY(!QFile::exists(stat) || TestSupport::readFile(stat).contains(") Z "));
        QCOMPARE(TestSupport::readFile(l.installedDaemon()), TestSupport::readFile(l.bundleDaemon()));
        QVERIFY(helper.differences().isEmpty());
        QVERIFY(!QFile::exists(machine.root.filePath(u"systemctl.log"_s)));
        killRunning(core); // the stand-in core has no parent-death signal

        // install() (the repair) cannot leave the daemon answering here: it says how to start it.
        const ServiceResult<> repaired = await(helper.install());
        QVERIFY(!repaired);
        QCOMPARE(repaired.error().message, InstallerTexts::noServiceManager + u'\n' + helper.startByHand());
    }

    // The cores named at an update are those of the daemons the install script's stop ends: a
    // process runs the installed daemon when it runs that very file (device and inode, as -ef
    // compares), not when its link's text only reads as the file's path.
    void coreUsersAreThoseTheStopEnds_data()
    {
        QTest::addColumn<QString>("daemon");
        QTest::addColumn<QString>("linkText"); // of the daemon's exe; %1: the installed file
        QTest::addColumn<bool>("named");
        QTest::newRow("the installed file") << u"installed"_s << u"%1"_s << true;
        QTest::newRow("another file at its path in another mount namespace") << u"namespace"_s << u"%1"_s << false;
        QTest::newRow("the file it ran, replaced since") << u"replaced"_s << u"%1 (deleted)"_s << false;
    }
    void coreUsersAreThoseTheStopEnds()
    {
        QFETCH(QString, daemon);
        QFETCH(QString, linkText);
        QFETCH(bool, named);
        if (::geteuid() != 0)
            QSKIP("runs a core as another user and mounts in a namespace of its own");
        Machine machine;
        InstallLocations &l = machine.locations;
        FakeHelperClient client;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        const QString shell = QStandardPaths::findExecutable(u"bash"_s);
        copyExecutable(shell, l.installedDaemon());
        const QString other = machine.root.filePath(u"other/PalvexHelper"_s);
        copyExecutable(shell, other);
        const QString core = machine.root.filePath(u"cores/palvex"_s);
        copyExecutable(QStandardPaths::findExecutable(u"sleep"_s), core);
        const QString script = u"setpriv --reuid=65534 --regid=65534 --clear-groups "_s + core + u" 300; :"_s;
        QProcess earlier;
        // In a private mount namespace, `other` is bind-mounted over the installed path and exec'd
        // there. Its exe link then reads as the installed path, but it names another device and
        // inode.
        if (daemon == u"namespace")
            earlier.start(u"unshare"_s, { u"-m"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                                            u"mount --bind \"$1\" \"$2\" && exec \"$2\" -c \"$3\""_s, u"sh"_s, other,
                                            l.installedDaemon(), script });
        else
            earlier.start(l.installedDaemon(), { u"-c"_s, script });
        QVERIFY(earlier.waitForStarted());
        // Killing the core lets bash run its `:` and exit, so waitForFinished returns.
        auto end = qScopeGuard([&] {
            killRunning(core);
            earlier.waitForFinished(10000);
        });
        const QString exe = u"/proc/%1/exe"_s.arg(earlier.processId());
        // Waits until the exe link reads as the installed path, which in the namespace row happens
        // only after the exec.
        QTRY_VERIFY(QFileInfo(exe).symLinkTarget() == l.installedDaemon());
        // Its core is running under it: the child has passed setpriv's exec.
        const auto child = [&] {
            // The children file lists the child pids of the shell's main thread. Here there is
            // one: the setpriv process, which becomes the core.
            return TestSupport::readFile(u"/proc/%1/task/%1/children"_s.arg(earlier.processId())).trimmed().toLongLong();
        };
        // comm becomes "palvex" once setpriv has exec'd the core, so the core runs under the right
        // uid before coreUsers() looks.
        QTRY_VERIFY(child() > 0 && TestSupport::readFile(u"/proc/%1/comm"_s.arg(child())).trimmed() == "palvex");
        if (daemon == u"replaced")
            copyExecutable(shell, l.installedDaemon());
        QCOMPARE(QFileInfo(exe).symLinkTarget(), linkText.arg(l.installedDaemon()));

        const QStringList users = helper.coreUsers();
        QCOMPARE(users.size(), named ? 1 : 0);
        QVERIFY(!named || users.first().endsWith(u" (uid 65534)"_s));
        // The stop's own test agrees.
        QProcess same;
        // `-ef` is true when both paths name the same device and inode. Opening /proc/<pid>/exe
        // reaches the file the process actually runs.
        same.start(u"/bin/sh"_s, { u"-c"_s, u"[ \"$1\" -ef \"$2\" ]"_s, u"sh"_s, exe, l.installedDaemon() });
        QVERIFY(same.waitForFinished(10000));
        QCOMPARE(same.exitCode() == 0, named);
    }

    void installedChecks_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("intact") << QString();
        QTest::newRow("any client path") << u"client"_s;
        QTest::newRow("service missing") << u"rm service"_s;
        QTest::newRow("core missing") << u"rm core"_s;
        QTest::newRow("daemon a link") << u"link daemon"_s;
        QTest::newRow("core of another owner") << u"chown core"_s;
        QTest::newRow("unit group-writable") << u"chmod 664 service"_s;
        QTest::newRow("daemon other-writable") << u"chmod 502 daemon"_s;
        QTest::newRow("unit not world-readable") << u"chmod 640 socket"_s;
        QTest::newRow("daemon without u+x") << u"chmod 444 daemon"_s;
        QTest::newRow("ExecStart differs") << u"exec"_s;
        QTest::newRow("core path differs") << u"core path"_s;
        QTest::newRow("pin upper case") << u"pin upper"_s;
        QTest::newRow("pin 39 digits") << u"pin short"_s;
    }
    void installedChecks()
    {
        if (::geteuid() != 0)
            QSKIP("root-owned fixtures");
        QFETCH(QString, damage);
        Machine machine;
        const InstallLocations &l = machine.locations;
        // Builds a service unit with just the four lines installed() inspects: ExecStart, the
        // core, the client and the pin.
        const auto unit = [&](const QString &exec, const QString &core, const QString &pin, const QString &client) {
            return (u"[Service]\nExecStart=\""_s + exec + u"\"\nEnvironment=\"PALVEX_HELPER_CORE="_s + core
                + u"\"\nEnvironment=\"PALVEX_HELPER_CLIENT="_s + client + u"\"\nEnvironment=\"PALVEX_HELPER_CLIENT_CDHASH="_s + pin
                + u"\"\n"_s)
                .toUtf8();
        };
        // Every damage starts from the correct values. The "client" row proves that any client
        // path is accepted.
        QString exec = l.installedDaemon(), core = l.installedCore(), pin = digestA, client = l.applicationExecutable();
        if (damage == u"client")
            client = u"/anything/else"_s;
        else if (damage == u"exec")
            exec = u"/usr/bin/true"_s;
        else if (damage == u"core path")
            core = u"/opt/palvex/Resources/palvex"_s;
        else if (damage == u"pin upper")
            pin = digestA.toUpper();
        else if (damage == u"pin short")
            pin = digestA.left(39);
        TestSupport::writeFile(l.serviceUnit(), unit(exec, core, pin, client));
        TestSupport::writeFile(l.socketUnit(), "[Socket]\nListenStream=/run/palvex/helper.sock\n");
        // The executables' content is irrelevant here: installed() judges their presence, owner,
        // type and mode.
        TestSupport::writeFile(l.installedDaemon(), "x");
        TestSupport::writeFile(l.installedCore(), "x");
        for (const QString &f : { l.serviceUnit(), l.socketUnit() })
            ::chmod(QFile::encodeName(f).constData(), 0644);
        for (const QString &f : { l.installedDaemon(), l.installedCore() })
            ::chmod(QFile::encodeName(f).constData(), 0500);
        const auto path = [&](const QString &which) {
            return which == u"service" ? l.serviceUnit() : which == u"socket" ? l.socketUnit()
                : which == u"daemon"   ? l.installedDaemon()
                                       : l.installedCore();
        };
        if (damage.startsWith(u"rm "))
            QFile::remove(path(damage.mid(3)));
        else if (damage == u"link daemon") {
            QFile::rename(l.installedDaemon(), l.installedDaemon() + u".real"_s);
            // The daemon's path becomes a symbolic link to the real file, and installed() rejects
            // the link.
            QFile::link(l.installedDaemon() + u".real"_s, l.installedDaemon());
        } else if (damage == u"chown core")
            QVERIFY(::chown(QFile::encodeName(l.installedCore()).constData(), 1000, 1000) == 0);
        else if (damage.startsWith(u"chmod ")) {
            // For example, "chmod 664 service" splits into a mode, read as octal 0664, and a
            // target, which path() maps to the service unit.
            const QStringList parts = damage.split(u' ');
            ::chmod(QFile::encodeName(path(parts[2])).constData(), mode_t(parts[1].toUInt(nullptr, 8)));
        }
        FakeHelperClient fakeClient;
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, fakeClient, runner);
        // Only the intact row and the any-client row count as installed. Every other damage must
        // be detected.
        QCOMPARE(helper.installed(), damage.isEmpty() || damage == u"client");
    }
};

PALVEX_TEST_GUILESS_MAIN(CompatibilityInstallerTest)
#include "tst_compatibilityinstaller.moc"
