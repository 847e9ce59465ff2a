// The daemon's settings from its environment and its own location.
#include "TestSupport.h"

#include "PalvexHelper/HelperSettings.h"

#include <QDir>
#include <QFile>
#include <QTest>

// Each case builds its own QProcessEnvironment and passes it to fromEnvironment, so variables set
// in the runner's environment cannot change the results.
class TestHelperSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaultsFollowTheBundleThroughALink()
    {
        // The daemon file sits in bundle/bin and is reached only through a symlink at the top of
        // the temporary directory, so the defaults must come from the link's target and not from
        // the link's own folder.
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bundle/bin"));
        QVERIFY(QDir().mkpath(bin));
        TestSupport::writeFile(bin + QStringLiteral("/PalvexHelper"), "x");
        const QString link = dir.filePath(QStringLiteral("PalvexHelper"));
        QVERIFY(QFile::link(bin + QStringLiteral("/PalvexHelper"), link));
        // canonicalFilePath also resolves links in the temporary directory's own path, so every
        // expected value is built from it rather than from bin.
        const QString canonicalBin = QFileInfo(bin).canonicalFilePath();

        // With an empty environment, every field below comes from its default.
        const HelperSettings s = HelperSettings::fromEnvironment(link, QProcessEnvironment());
        QCOMPARE(s.selfDir, canonicalBin);
        // The core is looked for one level above selfDir: for .../bundle/bin this gives
        // .../bundle/Resources/palvex.
        QCOMPARE(s.coreBinary, QFileInfo(canonicalBin).absolutePath() + QStringLiteral("/Resources/palvex"));
        QCOMPARE(s.allowedClient, canonicalBin + QStringLiteral("/Palvex"));
        QCOMPARE(s.coreLog, QStringLiteral("/var/log/palvex/core.log"));
        QCOMPARE(s.coreStageDirectory, QStringLiteral("/var/lib/palvex/helper"));
        QCOMPARE(s.socketPath, QStringLiteral("/run/palvex/helper.sock"));
        QCOMPARE(s.timeDivisor, 1);
    }

    void variablesCountWhenPresent()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PALVEX_HELPER_CORE"), QStringLiteral("/opt/core"));
        env.insert(QStringLiteral("PALVEX_HELPER_CLIENT"), QString()); // present though empty: used as is
        env.insert(QStringLiteral("PALVEX_HELPER_LOG"), QStringLiteral("/l/core.log"));
        env.insert(QStringLiteral("PALVEX_HELPER_STAGE_DIR"), QStringLiteral("/s"));
        env.insert(QStringLiteral("PALVEX_HELPER_TEST_TIME_DIVISOR"), QStringLiteral("10")); // ignored without hooks
        // Any existing file can stand as the daemon's path here, because this case only checks the
        // fields that the variables set.
        const HelperSettings s = HelperSettings::fromEnvironment(QStringLiteral("/usr/bin/true"), env);
        QCOMPARE(s.coreBinary, QStringLiteral("/opt/core"));
        QCOMPARE(s.allowedClient, QString());
        QCOMPARE(s.coreLog, QStringLiteral("/l/core.log"));
        QCOMPARE(s.coreStageDirectory, QStringLiteral("/s"));
        QCOMPARE(s.timeDivisor, 1);
        // The same environment, with only the hooks switch added, now lets the divisor variable
        // through, so the 10 counts.
        env.insert(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        QCOMPARE(HelperSettings::fromEnvironment(QStringLiteral("/usr/bin/true"), env).timeDivisor, 10);
    }

    // The start checks' deadline and their hold, read only under the test hooks.
    void startCheckHooks_data()
    {
        QTest::addColumn<bool>("hooks");
        QTest::addColumn<QString>("hold");
        QTest::addColumn<int>("holdUid"); // -1: none held
        QTest::addColumn<QString>("holdFile");
        QTest::newRow("a uid and a file") << true << QStringLiteral("65534:/run/t/go") << 65534 << QStringLiteral("/run/t/go");
        // Only the first colon splits the value, so "0:/run/a:b" keeps "/run/a:b" whole as the
        // file.
        QTest::newRow("a file holding a colon") << true << QStringLiteral("0:/run/a:b") << 0 << QStringLiteral("/run/a:b");
        // A missing uid, a non-numeric uid or an empty file each drops the whole hold, and then
        // neither the uid nor the file is set.
        QTest::newRow("no uid") << true << QStringLiteral(":/run/t/go") << -1 << QString();
        QTest::newRow("not a uid") << true << QStringLiteral("nobody:/run/t/go") << -1 << QString();
        QTest::newRow("no file") << true << QStringLiteral("65534:") << -1 << QString();
        // Without the hooks, a well-formed hold is ignored entirely.
        QTest::newRow("without the hooks") << false << QStringLiteral("65534:/run/t/go") << -1 << QString();
    }
    void startCheckHooks()
    {
        QFETCH(bool, hooks);
        QFETCH(QString, hold);
        QFETCH(int, holdUid);
        QFETCH(QString, holdFile);
        QProcessEnvironment env;
        if (hooks)
            env.insert(QStringLiteral("PALVEX_TEST_HOOKS"), QStringLiteral("1"));
        env.insert(QStringLiteral("PALVEX_HELPER_TEST_HOLD_START_CHECK"), hold);
        // The deadline override is 1500 ms, and only a run with the hooks should pick it up.
        env.insert(QStringLiteral("PALVEX_HELPER_TEST_START_CHECK_MS"), QStringLiteral("1500"));
        const HelperSettings s = HelperSettings::fromEnvironment(QStringLiteral("/usr/bin/true"), env);
        QCOMPARE(s.startCheckHoldUid.has_value(), holdUid >= 0);
        if (holdUid >= 0)
            QCOMPARE(*s.startCheckHoldUid, uid_t(holdUid));
        QCOMPARE(s.startCheckHold, holdFile);
        // Without the hooks the deadline stays at kStartCheckLimit, even though the variable is
        // set.
        QCOMPARE(s.startCheckDeadline, hooks ? std::chrono::milliseconds(1500) : HelperSettings::kStartCheckLimit);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestHelperSettings)
#include "tst_helpersettings.moc"
