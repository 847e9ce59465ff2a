// Staging of the core as root: the trusted-root rules, the copy and its checks, the digest list.
#include "HelperHarness.h"
#include "TestSupport.h"

#include "PalvexHelper/CoreStaging.h"
#include "PalvexHelperShared/HelperInfo.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace HelperHarness;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

QString unsafe(const QString &at, bool last)
{
    return QStringLiteral("unsafe helper staging directory at ") + at + QStringLiteral(": must be a directory owned by ")
        + (last ? QStringLiteral("the helper") : QStringLiteral("root or the helper")) + QStringLiteral(" and not group/other-writable");
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

class TestCoreStaging : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("staging checks need root (CI runs as root)");
    }

    void stageRoot_data()
    {
        QTest::addColumn<QString>("setup"); // what to build below the run directory first
        QTest::addColumn<QString>("root"); // the staging root, "@" standing for the run directory
        QTest::addColumn<QString>("error"); // "" = accepted; "@" as above
        QTest::addColumn<QString>("cleaned");
        QTest::newRow("missing root made 0700") << "" << "@/a/b" << "" << "@/a/b";
        QTest::newRow("dot-dot parts") << "mkdir:@/x" << "@/x/../y/./z" << "" << "@/y/z";
        QTest::newRow("link component") << "link:@/real>@/ln" << "@/ln/stage" << unsafe(QStringLiteral("@/ln"), false) << "";
        QTest::newRow("group-writable ancestor") << "mkdir775:@/gw" << "@/gw/stage" << unsafe(QStringLiteral("@/gw"), false) << "";
        QTest::newRow("root 0775") << "mkdir775:@/r" << "@/r" << unsafe(QStringLiteral("@/r"), true) << "";
        QTest::newRow("ancestor of another owner") << "chown:@/o" << "@/o/stage" << unsafe(QStringLiteral("@/o"), false) << "";
        QTest::newRow("root of another owner") << "chown:@/o" << "@/o" << unsafe(QStringLiteral("@/o"), true) << "";
        QTest::newRow("a file in the way") << "file:@/f" << "@/f/stage" << unsafe(QStringLiteral("@/f"), false) << "";
        QTest::newRow("the file system root") << "" << "/" << "invalid helper staging directory" << "";
        QTest::newRow("relative") << "" << "run/stage" << "helper staging directory must be absolute" << "";
    }

    void stageRoot()
    {
        QFETCH(QString, setup);
        QFETCH(QString, root);
        QFETCH(QString, error);
        QFETCH(QString, cleaned);
        RunDir run;
        QVERIFY(run.isValid());
        auto at = [&run](QString s) { return s.replace(u'@', run.path()); };
        const QString arg = at(setup.section(u':', 1));
        if (setup.startsWith(u"mkdir:"))
            QVERIFY(QDir().mkpath(arg));
        if (setup.startsWith(u"mkdir775:")) {
            QVERIFY(QDir().mkpath(arg));
            ::chmod(QFile::encodeName(arg).constData(), 0775);
        }
        if (setup.startsWith(u"link:")) {
            QVERIFY(QDir().mkpath(arg.section(u'>', 0, 0)));
            QVERIFY(QFile::link(arg.section(u'>', 0, 0), arg.section(u'>', 1)));
        }
        if (setup.startsWith(u"chown:")) {
            QVERIFY(QDir().mkpath(arg));
            ::chmod(QFile::encodeName(arg).constData(), 0755);
            QCOMPARE(::chown(QFile::encodeName(arg).constData(), 4321, 4321), 0);
        }
        if (setup.startsWith(u"file:"))
            TestSupport::writeFile(arg, "x");

        const StagingResult result = CoreStaging::prepareStageDirectory(at(root));
        QCOMPARE(result.error, at(error));
        if (error.isEmpty()) {
            QCOMPARE(result.path, at(cleaned));
            QCOMPARE(modeOf(result.path), mode_t(0700));
            QCOMPARE(modeOf(QFileInfo(result.path).absolutePath()), mode_t(0700));
        }
    }

    void rootUnderTheTemporaryDirectory()
    {
        // /tmp is world-writable (sticky or not), so nothing below it is a trusted root.
        QTemporaryDir tmp;
        const QString tmpRoot = QStringLiteral("/") + QDir::cleanPath(tmp.path()).section(u'/', 1, 1);
        const StagingResult result = CoreStaging::prepareStageDirectory(tmp.path() + QStringLiteral("/stage"));
        QCOMPARE(result.error, unsafe(tmpRoot, false));
    }

    void stageCopiesAndChecks_data()
    {
        QTest::addColumn<QString>("source"); // "core", "link", "script", "dir"
        QTest::addColumn<QString>("digests"); // "own", "none", "other", "OWN"
        QTest::addColumn<QString>("error");
        QTest::newRow("the core") << "core" << "own" << "";
        QTest::newRow("the core among others") << "core" << "own+other" << "";
        QTest::newRow("linked source") << "link" << "own" << "can't open core binary at @link";
        QTest::newRow("a directory") << "dir" << "own" << "core binary is not a regular file";
        QTest::newRow("not an executable") << "script" << "own" << "core signature validation failed (-1)";
        QTest::newRow("empty list") << "core" << "none" << "no core cdhashes embedded in helper; rebuild with record-core-cdhash.sh";
        QTest::newRow("another build") << "core" << "other" << "core cdhash does not match this helper's build";
        QTest::newRow("upper case never matches") << "core" << "OWN" << "core cdhash does not match this helper's build";
    }

    void stageCopiesAndChecks()
    {
        QFETCH(QString, source);
        QFETCH(QString, digests);
        QFETCH(QString, error);
        RunDir run;
        QVERIFY(run.isValid());
        const QString core = TestSupport::referenceCorePath();
        const QString own = *PalvexHelperInfo::fileDigest(core);
        QString path = core;
        if (source == u"link") {
            path = run.path() + QStringLiteral("/link");
            QVERIFY(QFile::link(core, path));
        } else if (source == u"dir") {
            path = run.path() + QStringLiteral("/dir");
            QVERIFY(QDir().mkpath(path));
        } else if (source == u"script") {
            path = run.path() + QStringLiteral("/script");
            TestSupport::writeFile(path, "#!/bin/sh\nexit 0\n");
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
            const auto scriptDigest = PalvexHelperInfo::fileDigest(path);
            if (digests == u"own")
                digests = *scriptDigest;
        }
        QSet<QString> set;
        if (digests == u"own" || digests == u"own+other")
            set.insert(own);
        if (digests.contains(u"other"))
            set.insert(QString(40, u'0'));
        if (digests == u"OWN")
            set.insert(own.toUpper());
        if (digests.size() == 40)
            set.insert(digests);

        const QString stage = run.path() + QStringLiteral("/stage");
        const StagingResult result = CoreStaging::stageCore(path, stage, set);
        QCOMPARE(result.error, QString(error).replace(u'@', run.path() + u'/'));
        if (error.isEmpty()) {
            const QStringList ids = entries(stage);
            QCOMPARE(ids.size(), 1);
            QVERIFY(QUuid::fromString(ids.first()) != QUuid());
            QCOMPARE(ids.first(), ids.first().toUpper());
            QCOMPARE(result.path, stage + u'/' + ids.first() + QStringLiteral("/palvex"));
            QCOMPARE(modeOf(result.path), mode_t(0511));
            QCOMPARE(modeOf(stage + u'/' + ids.first()), mode_t(0700));
            QCOMPARE(PalvexHelperInfo::fileDigest(result.path), std::optional<QString>(own));
        } else {
            // No private directory is left after a refusal.
            QCOMPARE(entries(stage), QStringList());
        }
    }

    // A start repeated in a loop copies the core once: the copy is handed out again while the
    // source holds the same digest (also when the file was replaced by an equal one), and a new
    // build is staged afresh, the old copy going with its last holder.
    void cacheStagesOncePerBuild()
    {
        RunDir run;
        QVERIFY(run.isValid());
        const QString stage = run.path() + QStringLiteral("/stage");
        const QString source = run.path() + QStringLiteral("/palvex");
        const QByteArray first = "\x7f" "ELF first build";
        const QByteArray second = "\x7f" "ELF second build";
        TestSupport::writeFile(source, first);
        const QSet<QString> onlyFirst { *PalvexHelperInfo::fileDigest(source) };
        TestSupport::writeFile(run.path() + QStringLiteral("/second"), second);
        const QSet<QString> both { *PalvexHelperInfo::fileDigest(source), *PalvexHelperInfo::fileDigest(run.path() + QStringLiteral("/second")) };

        CoreStaging::StagingCache cache;
        auto held = cache.acquire(source, stage, both);
        QVERIFY2(held.core, qPrintable(held.error));
        const QString firstCopy = held.core->path;
        QCOMPARE(modeOf(firstCopy), mode_t(0511));
        QCOMPARE(cache.acquire(source, stage, both).core, held.core);

        // Replaced by an equal file (another inode, new times): still the same copy.
        TestSupport::writeFile(source + QStringLiteral(".new"), first);
        QCOMPARE(::rename(QFile::encodeName(source + QStringLiteral(".new")).constData(), QFile::encodeName(source).constData()), 0);
        QCOMPARE(cache.acquire(source, stage, both).core, held.core);
        QCOMPARE(entries(stage).size(), 1);

        // A new build: a fresh copy, the first one kept while a core still runs from it.
        TestSupport::writeFile(source, second);
        auto next = cache.acquire(source, stage, both);
        QVERIFY2(next.core, qPrintable(next.error));
        QVERIFY(next.core->path != firstCopy);
        QCOMPARE(PalvexHelperInfo::fileDigest(next.core->path), PalvexHelperInfo::fileDigest(source));
        QCOMPARE(entries(stage).size(), 2);
        held = {};
        QCOMPARE(entries(stage).size(), 1);
        QVERIFY(QFile::exists(next.core->path));

        // A build that is not allowed is refused, not served from the old copy.
        const auto refused = cache.acquire(source, stage, onlyFirst);
        QVERIFY(!refused.core);
        QCOMPARE(refused.error, QStringLiteral("core cdhash does not match this helper's build"));

        // The copy goes once neither the cache nor a core holds it.
        const QString lastCopy = next.core->path;
        cache.clear();
        QVERIFY(QFile::exists(lastCopy));
        next = {};
        QCOMPARE(entries(stage), QStringList());
    }

    void digestList_data()
    {
        QTest::addColumn<QByteArray>("region");
        QTest::addColumn<QStringList>("digests");
        const QByteArray a(40, 'a');
        const QByteArray b(40, 'b');
        QTest::newRow("empty") << QByteArray(181, '\0') << QStringList();
        QTest::newRow("one") << QByteArray(a + QByteArray(141, '\0')) << QStringList { QString::fromLatin1(a) };
        QTest::newRow("doubled and edge commas") << QByteArray(",," + a + ",," + b + "," + QByteArray(95, '\0'))
                                                 << QStringList { QString::fromLatin1(a), QString::fromLatin1(b) };
        QTest::newRow("181 bytes without NUL") << QByteArray(a + "," + b + "," + a + "," + b + "," + QByteArray(16, 'c'))
                                               << QStringList { QString::fromLatin1(a), QString::fromLatin1(b), QStringLiteral("cccccccccccccccc") };
        QTest::newRow("never past 181 bytes") << QByteArray(QByteArray(181, 'd') + "," + a) << QStringList { QString(181, u'd') };
        QTest::newRow("kept as written") << QByteArray(" " + a.toUpper() + QByteArray(140, '\0')) << QStringList { u' ' + QString::fromLatin1(a.toUpper()) };
    }

    void digestList()
    {
        QFETCH(QByteArray, region);
        QFETCH(QStringList, digests);
        const QSet<QString> got = CoreStaging::parseDigestList(region);
        QCOMPARE(got, QSet<QString>(digests.begin(), digests.end()));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreStaging)
#include "tst_corestaging.moc"
