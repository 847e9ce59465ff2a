/*
 * Exercises PosixFileOps and FileReads::regularFile on real files in temporary directories, built
 * with TestSupport::writeFile, symlinks, chmod and mkfifo. Each test calls one operation, then
 * checks both what it returned and what it left on disk. A failure is expected as a thrown
 * FileError whose code holds an errno value (ENOENT, EEXIST, ENOTDIR, EFBIG or EINVAL), with its
 * path or message checked where they matter. Tests share no state, and every QTemporaryDir is
 * removed when its test returns.
 */
#include "Platform/FileOps.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using TestSupport::readFile;
using TestSupport::writeFile;

class FileOpsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // list reports each entry by its own type, never its target's. By the expected rows the three
    // flags are regular file, directory and link, so y.conf (a link to a regular file) and
    // dangling.conf show only the link flag, and dot-files are kept.
    void listReportsLinksWithoutFollowing()
    {
        QTemporaryDir dir;
        const QString d = dir.path();
        writeFile(d + u"/.hidden.conf"_s, "h");
        writeFile(d + u"/a.conf"_s, "a");
        QDir().mkdir(d + u"/x.conf"_s);
        QVERIFY(QFile::link(d + u"/a.conf"_s, d + u"/y.conf"_s));
        QVERIFY(QFile::link(d + u"/missing"_s, d + u"/dangling.conf"_s));
        // A name that is not UTF-8 can name nothing of ours.
        QVERIFY(::close(::open(QByteArray(QFile::encodeName(d) + "/bad\xff.conf").constData(), O_CREAT | O_WRONLY, 0644)) == 0);

        PosixFileOps files;
        QList<DirectoryEntry> entries = files.list(d);
        // Sorting by name makes the comparison independent of the order in which list returns
        // entries.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.name < b.name; });
        const QList<DirectoryEntry> expected {
            { u".hidden.conf"_s, true, false, false },
            { u"a.conf"_s, true, false, false },
            { u"dangling.conf"_s, false, false, true },
            { u"x.conf"_s, false, true, false },
            { u"y.conf"_s, false, false, true },
        };
        QCOMPARE(entries, expected);
        // exists is true for the dangling link, so it checks the link itself rather than its
        // missing target.
        QVERIFY(files.exists(d + u"/dangling.conf"_s));
        QVERIFY(!files.exists(d + u"/nothing"_s));

        // A missing directory throws ENOENT instead of yielding an empty list.
        try {
            files.list(d + u"/nothing"_s);
            QFAIL("listing a missing directory succeeded");
        } catch (const FileError &error) {
            QCOMPARE(error.code, ENOENT);
        }
    }

    // writeNew, copy and move must each refuse an existing destination with EEXIST and leave both
    // files as they were; with new destinations, copy keeps the source and move removes it.
    void neverOverwrites()
    {
        QTemporaryDir dir;
        const QString a = dir.path() + u"/a"_s, b = dir.path() + u"/b"_s;
        writeFile(a, "A");
        writeFile(b, "B");
        PosixFileOps files;
        const auto expectExists = [&](auto op) {
            try {
                op();
                QFAIL("an existing file was replaced");
            } catch (const FileError &error) {
                QCOMPARE(error.code, EEXIST);
            }
        };
        expectExists([&] { files.writeNew(b, "new"); });
        expectExists([&] { files.copy(a, b); });
        expectExists([&] { files.move(a, b); });
        QCOMPARE(readFile(a), "A");
        QCOMPARE(readFile(b), "B");

        files.copy(a, dir.path() + u"/c"_s);
        QCOMPARE(readFile(dir.path() + u"/c"_s), "A");
        files.move(a, dir.path() + u"/d"_s);
        QVERIFY(!QFile::exists(a));
        QCOMPARE(readFile(dir.path() + u"/d"_s), "A");
        files.remove(dir.path() + u"/d"_s);
        QVERIFY(!QFile::exists(dir.path() + u"/d"_s));
    }

    // The old file's permission bits (0640, not a default mode) must survive the replacement, and
    // the listing, hidden names included, shows no temporary file left beside it.
    void atomicWriteKeepsModeAndLeavesNoTemp()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/p.conf"_s;
        writeFile(path, "old");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        PosixFileOps files;
        files.writeAtomically(path, "new");
        QCOMPARE(readFile(path), "new");
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits that st_mode also carries.
        QCOMPARE(st.st_mode & 07777, 0640u);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), { u"p.conf"_s });

        // Into a missing directory: fails and leaves nothing behind.
        try {
            files.writeAtomically(dir.path() + u"/no/p.conf"_s, "x");
            QFAIL("wrote into a missing directory");
        } catch (const FileError &error) {
            QCOMPARE(error.code, ENOENT);
            // The message quotes only the file name p.conf, not the full path.
            QVERIFY(error.message.startsWith(u"无法写入文件“p.conf”："_s));
        }
    }

    void atomicWriteOfLongestName()
    {
        // A file name of NAME_MAX bytes (the side file of the longest profile name) leaves no room
        // for a temporary name built from it; the write must still succeed.
        QTemporaryDir dir;
        // 255 ASCII characters are 255 bytes, Linux's NAME_MAX, so no temporary name can be made
        // by adding to this one.
        const QString path = dir.path() + u'/' + QString(255, u'a');
        writeFile(path, "old");
        PosixFileOps files;
        files.writeAtomically(path, "new");
        QCOMPARE(readFile(path), "new");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), { QString(255, u'a') });
    }

    void createDirectories()
    {
        QTemporaryDir dir;
        PosixFileOps files;
        files.createDirectories(dir.path() + u"/a/b/c"_s);
        files.createDirectories(dir.path() + u"/a/b/c/"_s);
        QVERIFY(QFileInfo(dir.path() + u"/a/b/c"_s).isDir());
        writeFile(dir.path() + u"/file"_s, "x");
        try {
            files.createDirectories(dir.path() + u"/file/sub"_s);
            QFAIL("made a directory below a file");
        } catch (const FileError &error) {
            QVERIFY(error.code == ENOTDIR);
        }
    }

    // A path someone else reported: only a small regular file is read, and nothing it names can
    // make the read wait or grow without end.
    void regularFileReads_data()
    {
        // A code of 0 means the read succeeds and returns the whole file.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("error"); // 0: read
        QTest::newRow("regular file") << u"file"_s << 0;
        QTest::newRow("link to a regular file") << u"link"_s << 0;
        // The fixture is exactly 10 bytes and the limit is 10, so a file at the limit is read,
        // while the 11-byte "large" file gives EFBIG.
        QTest::newRow("at the limit") << u"limit"_s << 0;
        QTest::newRow("past the limit") << u"large"_s << EFBIG;
        // A FIFO, an endless device and a directory all give EINVAL, so the kind of file decides,
        // not only its size.
        QTest::newRow("FIFO without a writer") << u"fifo"_s << EINVAL;
        QTest::newRow("endless device") << u"zero"_s << EINVAL;
        QTest::newRow("directory") << u"directory"_s << EINVAL;
        QTest::newRow("missing") << u"missing"_s << ENOENT;
    }
    // "file" and "limit" read the 10-byte file itself, "link" reads it through a symlink that is
    // followed, and "missing" names a path that was never created.
    void regularFileReads()
    {
        QFETCH(QString, kind);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"p.conf"_s);
        writeFile(file, "[General]\n"); // 10 bytes
        QString path = dir.filePath(kind);
        if (kind == u"file" || kind == u"limit")
            path = file;
        else if (kind == u"link")
            QVERIFY(QFile::link(file, path));
        else if (kind == u"large")
            writeFile(path, QByteArray(11, 'x'));
        else if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == u"zero")
            path = u"/dev/zero"_s;
        else if (kind == u"directory")
            path = dir.path();
        try {
            const QByteArray bytes = FileReads::regularFile(path, 10);
            // Reaching here means the read succeeded, which only rows with code 0 allow.
            QCOMPARE(error, 0);
            QCOMPARE(bytes, "[General]\n");
        } catch (const FileError &failure) {
            QCOMPARE(failure.code, error);
            // The error carries the path as it was given, such as /dev/zero or the directory.
            QCOMPARE(failure.path, path);
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(FileOpsTest)
#include "tst_fileops.moc"
