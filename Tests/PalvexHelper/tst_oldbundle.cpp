// The bundle an update replaced: removed beside its prefix, without following links out of it,
// and left alone when it is a link or someone else's.
#include "TestSupport.h"

#include "PalvexHelper/OldBundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Runs OldBundle::removeBeside on real trees inside a QTemporaryDir, with the process's own
// effective uid as the expected owner unless a test passes another.
class TestOldBundle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The ".old" sibling holds symlinks to a directory and to a file outside it; removal must take
    // the links themselves, so "outside/keep" survives, and the live prefix's own files stay
    // untouched.
    void removedWithoutFollowingLinks()
    {
        QTemporaryDir dir;
        const QString prefix = dir.filePath(QStringLiteral("palvex"));
        const QString old = prefix + QStringLiteral(".old");
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(old + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(outside));
        TestSupport::writeFile(prefix + QStringLiteral("/bin/Palvex"), "new");
        TestSupport::writeFile(old + QStringLiteral("/bin/Palvex"), "old");
        TestSupport::writeFile(outside + QStringLiteral("/keep"), "keep");
        // A link into a directory is the case a recursive delete that followed links would empty.
        QVERIFY(QFile::link(outside, old + QStringLiteral("/link-to-dir")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep"), old + QStringLiteral("/link-to-file")));

        // The prefix is given with a trailing slash here and without one below; both reach the
        // same ".old" path, since the first call's removal is verified at that path.
        QVERIFY(OldBundle::removeBeside(prefix + QStringLiteral("/"), ::geteuid()));
        QVERIFY(!QFileInfo::exists(old));
        QVERIFY(QFile::exists(outside + QStringLiteral("/keep")));
        QVERIFY(QFile::exists(prefix + QStringLiteral("/bin/Palvex")));
        // Nothing left to remove is no failure.
        QVERIFY(OldBundle::removeBeside(prefix, ::geteuid()));
    }

    // removeBeside returns false and deletes nothing in two cases: ".old" is a symlink, or a real
    // directory whose owner differs from the uid asked for.
    void aLinkOrAnotherOwnersDirectoryIsKept()
    {
        QTemporaryDir dir;
        const QString prefix = dir.filePath(QStringLiteral("palvex"));
        const QString old = prefix + QStringLiteral(".old");
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        TestSupport::writeFile(target + QStringLiteral("/keep"), "keep");

        // The ".old" name itself is the link, pointing at a directory with content that must not
        // be lost.
        QVERIFY(QFile::link(target, old));
        QVERIFY(!OldBundle::removeBeside(prefix, ::geteuid()));
        QVERIFY(QFileInfo(old).isSymLink());
        QVERIFY(QFile::exists(target + QStringLiteral("/keep")));

        // QFile::remove deletes only the link, so the real directory can take its name.
        QVERIFY(QFile::remove(old));
        QVERIFY(QDir().mkpath(old));
        TestSupport::writeFile(old + QStringLiteral("/file"), "x");
        // This process just created the directory, so geteuid() + 1 is a uid that does not own it.
        QVERIFY(!OldBundle::removeBeside(prefix, ::geteuid() + 1));
        QVERIFY(QFile::exists(old + QStringLiteral("/file")));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestOldBundle)
#include "tst_oldbundle.moc"
