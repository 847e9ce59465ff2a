// Installing an update as root under a temporary root: the unpacked bundle swapped in for the
// installed one (the old kept beside it), the daemon installed again from the new bundle so that
// its unit pins the new application, and the new application started afterwards.
#include "DirectRunner.h"
#include "TestSupport.h"

#include "shell/BundleUpdateInstaller.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Builds a complete bundle under `bundle`. The systemd units and the polkit rule come from the
// source tree, the daemon comes from the built helper, and the core comes from the reference core.
// `application` becomes the bundle's bin/Palvex, so the old and new bundles differ only in the
// application's bytes.
void layBundle(const QString &bundle, const QByteArray &application)
{
    const QString source = QStringLiteral(PALVEX_SOURCE_DIR) + u"/Sources/PalvexHelper/"_s;
    for (const QString &name : QStringList { PalvexHelperInfo::serviceUnitName, PalvexHelperInfo::socketUnitName,
             u"dev.palvex.Palvex.tunnel@.service"_s })
        TestSupport::writeFile(bundle + u"/Resources/systemd/"_s + name, TestSupport::readFile(source + u"systemd/"_s + name));
    TestSupport::writeFile(bundle + u"/Resources/polkit/50-dev.palvex.Palvex.tunnel.rules"_s,
        TestSupport::readFile(source + u"polkit/50-dev.palvex.Palvex.tunnel.rules"_s));
    TestSupport::writeFile(bundle + u"/bin/PalvexHelper"_s, TestSupport::readFile(QStringLiteral(PALVEX_HELPER_BIN)));
    TestSupport::writeFile(bundle + u"/Resources/palvex"_s, TestSupport::readFile(TestSupport::referenceCorePath()));
    TestSupport::writeFile(bundle + u"/bin/Palvex"_s, application);
    // The three executables get mode 0705: owner read, write and execute, others read and execute,
    // and no group bits at all.
    for (const QString &f : QStringList { bundle + u"/bin/PalvexHelper"_s, bundle + u"/Resources/palvex"_s, bundle + u"/bin/Palvex"_s })
        QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

class BundleUpdateInstallerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The bundle lies outside the install prefix here. Both checkLocation() and install() refuse
    // with the same message.
    void refusesAnotherLocation()
    {
        InstallLocations l;
        l.installPrefix = u"/opt/palvex"_s;
        l.bundle = u"/home/u/src/palvex/build/bundle"_s;
        DirectRunner runner;
        BundleUpdateInstaller installer(l, runner, [] { return true; });
        QCOMPARE(installer.checkLocation().error().message, u"这个安装位置不能自动更新，请下载安装包更新"_s);
        QCOMPARE(QCoro::waitFor(installer.install(u"/tmp/x"_s, 2, true)).error().message,
            u"这个安装位置不能自动更新，请下载安装包更新"_s);
        // No command reached the runner, so the refusal comes before any request for
        // authentication.
        QVERIFY(runner.commands.isEmpty());
    }

    void swapsAndReinstallsTheDaemon()
    {
        // The swap leaves root-owned files that this test checks by uid, so it runs only as root.
        if (::geteuid() != 0)
            QSKIP("installs as root");
        QTemporaryDir root;
        InstallLocations l;
        l.installPrefix = root.filePath(u"opt/palvex"_s);
        // Here the bundle is the install prefix itself, the one layout checkLocation() accepts in
        // these tests.
        l.bundle = l.installPrefix;
        l.helperDirectory = l.installPrefix + u"/helper"_s;
        l.unitDirectory = root.filePath(u"etc/systemd/system"_s);
        l.polkitDirectory = root.filePath(u"etc/polkit-1/rules.d"_s);
        l.systemctl = root.filePath(u"bin/systemctl"_s);
        l.systemdRunDirectory = root.filePath(u"run/systemd/system"_s);
        l.temporaryRoot = root.filePath(u"tmp"_s);
        for (const QString &d : QStringList { l.unitDirectory, l.polkitDirectory, l.temporaryRoot, l.systemdRunDirectory })
            QDir().mkpath(d);
        // This fake systemctl appends each call's arguments as one line to systemctl.log. The test
        // can then check the daemon's enable without touching the machine's systemd.
        TestSupport::writeFile(l.systemctl, "#!/bin/sh\necho \"$*\" >> '" + root.filePath(u"systemctl.log"_s).toUtf8() + "'\n");
        QFile::setPermissions(l.systemctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray oldApp = "#!/bin/sh\necho old\n", newApp = "#!/bin/sh\necho new\n";
        layBundle(l.installPrefix, oldApp);
        QVERIFY(QDir().mkpath(l.helperDirectory)); // an earlier daemon installation inside the bundle
        // The staged bundle lies outside the prefix. Its name carries the same 2 that install() is
        // given below.
        const QString staged = root.filePath(u"home/u/.cache/Palvex/updates/staged-2"_s);
        layBundle(staged, newApp);

        DirectRunner runner;
        int relaunches = 0;
        BundleUpdateInstaller installer(l, runner, [&] {
            ++relaunches;
            return true;
        });
        QVERIFY(installer.checkLocation());
        const ServiceResult<> installed = QCoro::waitFor(installer.install(staged, 2, true));
        QVERIFY2(installed, qPrintable(installed ? QString() : installed.error().message));
        // The swap, the daemon's reinstall and its enable all ran under one privileged command, so
        // there was one prompt.
        QCOMPARE(runner.commands.size(), 1); // one authentication
        QCOMPARE(relaunches, 1);

        QCOMPARE(TestSupport::readFile(l.installPrefix + u"/bin/Palvex"_s), newApp);
        // The old bundle survives beside the new one, at the prefix's path plus ".old".
        QCOMPARE(TestSupport::readFile(l.installPrefix + u".old/bin/Palvex"_s), oldApp);
        QStringList beside = QDir(root.filePath(u"opt"_s)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        beside.sort();
        QCOMPARE(beside, (QStringList { u"palvex"_s, u"palvex.old"_s })); // no half-copied bundle left
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(l.installPrefix + u"/bin/Palvex"_s).constData(), &st), 0);
        // The swapped-in application is owned by root, and `mode & 022` being zero means neither
        // group nor others can write it.
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_mode & 022, mode_t(0));
        // The daemon pins the new application and runs from the new bundle's copies.
        const QString service = QString::fromUtf8(TestSupport::readFile(l.serviceUnit()));
        // The pin is the digest of the application now in place. A unit still pinning the old
        // application would fail this check.
        const QString pin = *PalvexHelperInfo::fileDigest(l.installPrefix + u"/bin/Palvex"_s);
        QVERIFY(service.contains(u"PALVEX_HELPER_CLIENT_CDHASH="_s + pin));
        QVERIFY(QFile::exists(l.installedDaemon()));
        QVERIFY(QFile::exists(l.unitDirectory + u"/dev.palvex.Palvex.tunnel@.service"_s));
        QVERIFY(TestSupport::readFile(root.filePath(u"systemctl.log"_s)).contains("enable --now dev.palvex.Palvex.helper.socket"));
        // The temporary root is emptied after a successful install as well as after a failure.
        QVERIFY(QDir(l.temporaryRoot).isEmpty());
    }

    // The runner reports a cancelled authentication. The error passes through unchanged, the
    // relaunch callback never runs, the temporary root is cleaned, and the old application stays
    // in place.
    void failedScriptStartsNothing()
    {
        InstallLocations l;
        QTemporaryDir root;
        l.installPrefix = root.filePath(u"opt/palvex"_s);
        l.bundle = l.installPrefix;
        l.helperDirectory = l.installPrefix + u"/helper"_s;
        l.temporaryRoot = root.filePath(u"tmp"_s);
        QDir().mkpath(l.temporaryRoot);
        layBundle(l.installPrefix, "old");
        const QString staged = root.filePath(u"staged"_s);
        layBundle(staged, "new");
        // This runner ignores its argv and answers every run() with the cancellation message.
        struct Cancelled final : PrivilegedRunner {
            QCoro::Task<ServiceResult<QString>> run(QStringList) override
            {
                co_return ServiceError { PrivilegedRunner::cancelledMessage };
            }
        } runner;
        int relaunches = 0;
        BundleUpdateInstaller installer(l, runner, [&] {
            ++relaunches;
            return true;
        });
        QCOMPARE(QCoro::waitFor(installer.install(staged, 2, true)).error().message, PrivilegedRunner::cancelledMessage);
        QCOMPARE(relaunches, 0);
        QVERIFY(QDir(l.temporaryRoot).isEmpty());
        QCOMPARE(TestSupport::readFile(l.installPrefix + u"/bin/Palvex"_s), QByteArray("old"));
    }
};

PALVEX_TEST_GUILESS_MAIN(BundleUpdateInstallerTest)
#include "tst_bundleupdateinstaller.moc"
