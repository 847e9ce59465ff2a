// The whole road of the daemon, as root under a temporary root: `cmake --install` lays the bundle,
// the application's installer puts the daemon and its units in place, a stand-in systemctl starts
// the installed daemon from the installed unit alone (systemd-socket-activate, the unit's
// Environment= lines), and the application then finds the installation, reaches the daemon and
// passes its self test against it and the reference core; the uninstall removes everything.
#include "DirectRunner.h"
#include "HelperHarness.h"
#include "TestSupport.h"

#include "system/DaemonService.h"
#include "system/HelperCommand.h"
#include "system/HelperLiveCheck.h"
#include "system/HelperReadiness.h"
#include "system/SocketHelperClient.h"
#include "system/SystemdCompatibilityHelper.h"
#include "system/UnitFileTunnelInstaller.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

bool processGone(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

QStringList filesUnder(const QString &directory)
{
    QStringList found;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(directory).relativeFilePath(it.next());
    found.sort();
    return found;
}

} // namespace

class InstalledDaemonTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<HelperHarness::RunDir> m_run;
    std::unique_ptr<TestSupport::TempHome> m_home;
    InstallLocations m_locations;
    QString m_socket;

    QString state() const { return m_root->filePath(u"systemd"_s); }
    QString systemctlLog() const { return QString::fromUtf8(TestSupport::readFile(state() + u"/systemctl.log"_s)); }
    qint64 servicePid() const { return TestSupport::readFile(state() + u"/helper.pid"_s).trimmed().toLongLong(); }

    SocketHelperClient::Settings clientSettings() const
    {
        QProcessEnvironment env;
        env.insert(u"PALVEX_HELPER_SOCKET"_s, m_socket);
        return SocketHelperClient::Settings::forApplication(AppPaths::fromEnvironment(), env);
    }

private Q_SLOTS:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("installs and runs the daemon as root");
        if (QStandardPaths::findExecutable(u"systemd-socket-activate"_s).isEmpty())
            QSKIP("systemd-socket-activate is not installed");
        m_root = std::make_unique<QTemporaryDir>();
        m_run = std::make_unique<HelperHarness::RunDir>();
        QVERIFY(m_run->isValid());
        m_home = std::make_unique<TestSupport::TempHome>();
        QVERIFY(QDir().mkpath(m_home->dataHome() + u"/Palvex"_s));

        InstallLocations &l = m_locations;
        l.installPrefix = m_root->filePath(u"opt/palvex"_s);
        l.bundle = l.installPrefix;
        l.helperDirectory = l.installPrefix + u"/helper"_s;
        l.unitDirectory = m_root->filePath(u"etc/systemd/system"_s);
        l.polkitDirectory = m_root->filePath(u"etc/polkit-1/rules.d"_s);
        l.polkitActionsDirectory = m_root->filePath(u"usr/share/polkit-1/actions"_s);
        l.systemctl = m_root->filePath(u"bin/systemctl"_s);
        l.temporaryRoot = m_root->filePath(u"tmp"_s);
        l.systemdRunDirectory = m_root->filePath(u"run/systemd/system"_s);
        for (const QString &dir : { l.unitDirectory, l.polkitDirectory, l.polkitActionsDirectory, l.temporaryRoot, l.systemdRunDirectory })
            QVERIFY(QDir().mkpath(dir));
        m_socket = m_root->filePath(u"run/palvex/helper.sock"_s);
        l.daemonSocket = m_socket;

        // The bundle as an install lays it.
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(PALVEX_CMAKE), { u"--install"_s, QStringLiteral(PALVEX_BUILD_DIR), u"--prefix"_s,
                                                          l.installPrefix, u"--component"_s, u"bundle"_s });
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
        // This test is the application: the daemon pins its digest.
        QFile::remove(l.applicationExecutable());
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), l.applicationExecutable()));

        // systemctl of a machine without systemd, with the test's own daemon directories (the unit
        // names none of them, so the daemon would otherwise use the machine's).
        const auto q = [](const QString &s) { return InstallScript::quoted(s); };
        TestSupport::writeFile(l.systemctl,
            (u"#!/bin/sh\nexec "_s + q(QStringLiteral(PALVEX_FAKE_SYSTEMCTL)) + u" --units "_s + q(l.unitDirectory)
                + u" --socket "_s + q(m_socket) + u" --state "_s + q(state()) + u" --setenv "_s
                + q(u"PALVEX_HELPER_STAGE_DIR="_s + m_run->path() + u"/stage"_s) + u" --setenv "_s
                + q(u"PALVEX_HELPER_LOG="_s + m_run->path() + u"/log/core.log"_s) + u" --setenv "_s
                + q(u"PALVEX_HELPER_PROXY_STATE_DIR="_s + m_run->path() + u"/proxy-state"_s) + u" -- \"$@\"\n"_s)
                .toUtf8());
        QFile::setPermissions(l.systemctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void cleanup()
    {
        if (m_root && QFile::exists(state() + u"/helper.pid"_s)) {
            const qint64 pid = servicePid();
            if (pid > 0 && !processGone(pid)) {
                ::kill(pid_t(pid), SIGKILL);
                QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
            }
        }
        if (m_root) // the installed files are 0500 in a 0755 directory of root: removable as root
            m_root->remove();
        m_root.reset();
        m_run.reset();
        m_home.reset();
    }

    // The install lays the bundle byte for byte: the daemon keeps the core digest recorded after
    // the build, and the core is not stripped, so the installed daemon accepts the installed core.
    void bundleAsInstalled()
    {
        const InstallLocations &l = m_locations;
        const QString build = QStringLiteral(PALVEX_BUILD_DIR) + u"/bundle"_s;
        QCOMPARE(TestSupport::readFile(l.bundleCore()), TestSupport::readFile(build + u"/Resources/palvex"_s));
        QCOMPARE(TestSupport::readFile(l.bundleDaemon()), TestSupport::readFile(QStringLiteral(PALVEX_HELPER_BIN)));
        QVERIFY(QFileInfo(l.bundleCore()).isExecutable());
        QVERIFY(QFileInfo(l.bundleDaemon()).isExecutable());
        const QStringList templates = filesUnder(l.bundle + u"/Resources/systemd"_s);
        QVERIFY(templates.contains(PalvexHelperInfo::serviceUnitName));
        QVERIFY(templates.contains(PalvexHelperInfo::socketUnitName));
        QVERIFY(templates.contains(u"dev.palvex.Palvex.tunnel@.service"_s));
        QCOMPARE(filesUnder(l.bundle + u"/Resources/polkit"_s), QStringList { u"50-dev.palvex.Palvex.tunnel.rules"_s });
        QCOMPARE(filesUnder(l.bundle + u"/Resources/polkit-actions"_s), QStringList { u"dev.palvex.Palvex.policy"_s });
        // Nothing of the system's own directories: units and rules are the installer's.
        QVERIFY(QDir(l.unitDirectory).isEmpty());
        QVERIFY(QDir(l.polkitDirectory).isEmpty());
    }

    void installVerifyUninstall()
    {
        const InstallLocations &l = m_locations;
        SocketHelperClient client(clientSettings());
        DirectRunner runner;
        SystemdCompatibilityHelper helper(l, client, runner);
        // The enhanced mode's installer installs through the daemon's, as the application wires it.
        UnitFileTunnelInstaller tunnel([&helper] { return helper.install(); }, m_root->path());

        QVERIFY(!helper.installed());
        QVERIFY(!tunnel.installed());
        QVERIFY(await(helper.uninstall())); // nothing there: nothing asked
        QVERIFY(runner.commands.isEmpty());

        // The install ends with the readiness check against the daemon it started.
        const ServiceResult<> installed = await(tunnel.install());
        QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().message
                                     + u"\n"_s + QString::fromUtf8(TestSupport::readFile(state() + u"/service.log"_s))));
        QCOMPARE(runner.commands.size(), 1);
        QVERIFY(helper.installed());
        QVERIFY(tunnel.installed()); // the tunnel's template and rule came with it
        // And the enhanced-mode action the daemon asks polkit about.
        QCOMPARE(TestSupport::readFile(l.polkitActionsDirectory + u"/dev.palvex.Palvex.policy"_s),
                 TestSupport::readFile(l.bundle + u"/Resources/polkit-actions/dev.palvex.Palvex.policy"_s));
        QVERIFY(QDir(l.temporaryRoot).isEmpty());
        QCOMPARE(systemctlLog(),
            u"disable --now dev.palvex.Palvex.helper.socket dev.palvex.Palvex.helper.service\ndaemon-reload\n"
            "enable --now dev.palvex.Palvex.helper.socket\nenable dev.palvex.Palvex.helper.service\n"
            "try-restart dev.palvex.Palvex.tunnel@*.service\n"_s);
        // What runs is the installed daemon, started from the unit.
        const qint64 pid = servicePid();
        QVERIFY(pid > 0);
        QCOMPARE(QFileInfo(u"/proc/%1/exe"_s.arg(pid)).symLinkTarget(), l.installedDaemon());
        const QByteArray environ = TestSupport::readFile(u"/proc/%1/environ"_s.arg(pid));
        QVERIFY(environ.split('\0').contains("PALVEX_HELPER_CORE=" + l.installedCore().toUtf8()));
        QVERIFY(environ.split('\0').contains("PALVEX_HELPER_PROXY_BACKEND=gnome"));

        // `Palvex --helper verify` against it.
        UnregisteredDaemonService service;
        HelperReadiness readiness(client, service, helper, l.bundle, l.installPrefix);
        QString printed;
        QTextStream out(&printed);
        HelperLiveCheck check(client, helper, client.settings().tokenDirectory, out);
        const HelperCommand::Services services { client, readiness, service, [&] { return check.run(); } };
        QTemporaryDir selfTestTemp;
        {
            TestSupport::ScopedEnv tmpdir("TMPDIR", selfTestTemp.path().toUtf8());
            QCOMPARE(HelperCommand::run(u"verify"_s, services, out), 0);
        }
        QCOMPARE(printed,
            u"PASS installed root-only files and authenticated helper\n"
            "PASS production proxy RPC reached helper validation without registration or network changes\n"
            "PASS real root core start/stop cycle 1, port released; TUN disabled\n"
            "PASS real root core start/stop cycle 2, port released; TUN disabled\n"_s);
        QCOMPARE(await(client.status()).value(), 0); // no core left
        QVERIFY(QDir(selfTestTemp.path()).isEmpty()); // nor its temporary directory
        printed.clear();
        QCOMPARE(HelperCommand::run(u"hello"_s, services, out), 0);
        QCOMPARE(printed, u"helper version 5, uid 0\n"_s);

        // A second install over a working one replaces the daemon: the old one is stopped.
        const ServiceResult<> again = await(helper.install());
        QVERIFY2(again, qPrintable(again ? QString() : again.error().message));
        QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 10000);
        QVERIFY(servicePid() != pid);

        const qint64 second = servicePid();
        QVERIFY(await(helper.uninstall()));
        QCOMPARE(runner.commands.size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(second), 10000);
        QVERIFY(!helper.installed());
        QVERIFY(!tunnel.installed());
        QVERIFY(!QFile::exists(l.helperDirectory));
        QCOMPARE(filesUnder(l.unitDirectory), QStringList());
        QCOMPARE(filesUnder(l.polkitDirectory), QStringList());
        QCOMPARE(filesUnder(l.polkitActionsDirectory), QStringList());
        QVERIFY(!await(client.checkReady()));
        // The bundle itself stays.
        QVERIFY(QFile::exists(l.bundleDaemon()));
        QVERIFY(await(helper.uninstall())); // and once more: nothing to ask
        QCOMPARE(runner.commands.size(), 3);
    }
};

PALVEX_TEST_GUILESS_MAIN(InstalledDaemonTest)
#include "tst_installeddaemon.moc"
