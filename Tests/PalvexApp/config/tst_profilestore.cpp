/*
 * Tests the store that keeps named profiles as .conf files in a profiles directory. The store
 * records the active name in Defaults and on first use copies a legacy profile into Default.conf.
 * It carries each profile's companion files, the .selections.json side file and the .previous
 * copy, through duplicate, rename and remove. Fixture gives each test a temporary support folder,
 * in-memory defaults and a FailingFileOps that can fail the nth or every operation of a kind with
 * an errno. Many tests inject such a failure and check that the files, the listing and the active
 * name are left as they were. Store rule violations are thrown as StoreError kinds, and file
 * system failures as FileError carrying the errno.
 */
#include "config/ProfileStore.h"

#include "api/APIError.h"

#include "Platform/Defaults.h"

#include "FileOpsFakes.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using TestSupport::readFile;
using TestSupport::writeFile;
using StoreError = ProfileStore::StoreError;
using Op = FileOps::Operation;

// Runs statement and fails the test if it throws nothing; a throw of type runs check with e bound
// to the caught exception, while other exception types propagate. The do/while(false) makes the
// macro a single statement, which the unbraced if/else in companionInTheWay relies on.
#define EXPECT_THROW(type, statement, check)                                                                 \
    do {                                                                                                     \
        try {                                                                                                \
            statement;                                                                                       \
            QFAIL("no " #type " thrown by " #statement);                                                     \
        } catch (const type &e) {                                                                            \
            check;                                                                                           \
        }                                                                                                    \
    } while (false)

#define EXPECT_STORE_ERROR(kind, statement) EXPECT_THROW(StoreError, statement, QCOMPARE(e.kind, StoreError::kind))

namespace {

// A support directory with its profiles directory, and the defaults of a fresh user.
struct Fixture {
    // Each Fixture owns its temporary folder, so the store and its files vanish with the test.
    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults = Defaults::inMemory();
    // Shared with the store, so a test can arm failures after opening it.
    std::shared_ptr<FailingFileOps> files = std::make_shared<FailingFileOps>();

    QString profiles() const { return dir.path() + u"/profiles"_s; }
    QString path(const QString &file) const { return profiles() + u'/' + file; }
    // put writes straight to disk and bypasses files, so injected faults never affect the setup.
    void put(const QString &file, const QByteArray &bytes = "[General]\n") const { writeFile(path(file), bytes); }
    // migratingFrom names a configured legacy profile path; without it the store looks for
    // palvex.conf beside the profiles directory.
    std::unique_ptr<ProfileStore> open(std::optional<QString> migratingFrom = std::nullopt)
    {
        return std::make_unique<ProfileStore>(profiles(), defaults.get(), migratingFrom, files);
    }
    // Every entry, hidden and system ones included, sorted by name, so temporary or leftover files
    // show up in comparisons.
    QStringList entries() const
    {
        return QDir(profiles()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
    }
};

} // namespace

class ProfileStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void migratesLegacyProfile()
    {
        Fixture f;
        // CR LF and a byte that is not UTF-8 check that the migration copies bytes and never
        // decodes them.
        const QByteArray legacy = "[General]\r\nhttp-listen = 127.0.0.1:6252\r\n\xff raw bytes";
        writeFile(f.dir.path() + u"/palvex.conf"_s, legacy);
        auto store = f.open();
        QCOMPARE(store->names(), QStringList { u"Default"_s });
        QCOMPARE(store->activeName(), u"Default"_s);
        QCOMPARE(f.defaults->string(u"activeProfileName"_s), u"Default"_s);
        QCOMPARE(readFile(f.path(u"Default.conf"_s)), legacy);
        // The legacy file is left where it was.
        QCOMPARE(readFile(f.dir.path() + u"/palvex.conf"_s), legacy);

        // The configured profile path wins over the file beside the directory.
        Fixture g;
        writeFile(g.dir.path() + u"/palvex.conf"_s, "beside");
        writeFile(g.dir.path() + u"/elsewhere/mine.conf"_s, "configured");
        auto other = g.open(g.dir.path() + u"/elsewhere/mine.conf"_s);
        QCOMPARE(readFile(g.path(u"Default.conf"_s)), "configured");
    }

    void migrationFailures()
    {
        Fixture f;
        // With no legacy file and no profiles, opening fails with ENOENT, yet the profiles
        // directory has already been created and stays empty.
        EXPECT_THROW(FileError, f.open(), QCOMPARE(e.code, ENOENT));
        QVERIFY(QFileInfo(f.profiles()).isDir());
        QVERIFY(f.entries().isEmpty());

        // Something else already bears the name Default.conf: no overwrite, no store.
        writeFile(f.dir.path() + u"/palvex.conf"_s, "x");
        // A directory named DEFAULT.conf clashes with Default.conf by case, so the migration
        // refuses rather than writing beside it.
        QDir().mkdir(f.path(u"DEFAULT.conf"_s));
        EXPECT_STORE_ERROR(duplicateName, f.open());

        Fixture g;
        writeFile(g.dir.path() + u"/palvex.conf"_s, "x");
        // The first WriteNew is the copy into Default.conf; its ENOSPC comes out as a FileError.
        g.files->failNth(Op::WriteNew, 1, ENOSPC);
        EXPECT_THROW(FileError, g.open(), QCOMPARE(e.code, ENOSPC));
    }

    void activeNameFromDefaults_data()
    {
        // stored is what the defaults hold before opening, and active is the name the store must
        // settle on.
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("active");
        QTest::newRow("listed") << std::optional(u"b"_s) << u"b"_s;
        // A stale name, a name differing only by case, or no name at all falls back to the first
        // name in sort order: a2 comes before a10 and b.
        QTest::newRow("stale") << std::optional(u"gone"_s) << u"a2"_s;
        QTest::newRow("other case") << std::optional(u"B"_s) << u"a2"_s;
        QTest::newRow("absent") << std::optional<QString>() << u"a2"_s;
    }
    void activeNameFromDefaults()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, active);
        Fixture f;
        f.put(u"b.conf"_s);
        f.put(u"a10.conf"_s);
        f.put(u"a2.conf"_s);
        if (stored)
            f.defaults->setString(u"activeProfileName"_s, *stored);
        auto store = f.open();
        QCOMPARE(store->activeName(), active);
        // The chosen name is also written back to the defaults.
        QCOMPARE(f.defaults->string(u"activeProfileName"_s), active);
    }

    void storedNameOfWrongTypeIsAbsent()
    {
        Fixture f;
        f.put(u"a.conf"_s);
        // An integer under the key is treated as no name at all.
        f.defaults->setInteger(u"activeProfileName"_s, 1);
        QCOMPARE(f.open()->activeName(), u"a"_s);
        QCOMPARE(f.defaults->string(u"activeProfileName"_s), u"a"_s);
    }

    void listingRules()
    {
        Fixture f;
        f.put(u"Work.conf"_s, "lower");
        // Both spellings map to the profile Work, which is listed once.
        f.put(u"Work.CONF"_s, "upper");
        f.put(u"Notes.Conf"_s);
        // A hidden file, a doubled .conf, an invalid name, another extension, a side file, a
        // temporary file, a directory, a link and a dangling link all stay out of names.
        f.put(u".hidden.conf"_s);
        f.put(u"a.conf.conf"_s);
        f.put(u"bad:name.conf"_s);
        f.put(u"readme.txt"_s);
        f.put(u"Work.conf.selections.json"_s);
        f.put(u".Work.conf.1A2B.tmp"_s);
        QDir().mkdir(f.path(u"x.conf"_s));
        QVERIFY(QFile::link(f.path(u"Work.conf"_s), f.path(u"y.conf"_s)));
        QVERIFY(QFile::link(f.path(u"missing"_s), f.path(u"z.conf"_s)));
        auto store = f.open();
        QCOMPARE(store->names(), (QStringList { u"Notes"_s, u"Work"_s }));
        QCOMPARE(store->url(u"Work"_s), f.path(u"Work.conf"_s));
        QCOMPARE(store->url(u"Notes"_s), f.path(u"Notes.Conf"_s));
        // url builds the path for y even though the link is not a listed profile.
        QCOMPARE(store->url(u"y"_s), f.path(u"y.conf"_s));
        QCOMPARE(store->read(u"Work"_s), u"lower"_s);
        // Lookup by name is exact in case, and links and directories count as missing.
        EXPECT_STORE_ERROR(missingProfile, store->read(u"work"_s));
        EXPECT_STORE_ERROR(missingProfile, store->read(u"y"_s));
        EXPECT_STORE_ERROR(missingProfile, store->read(u"x"_s));
        EXPECT_STORE_ERROR(invalidName, store->read(u"bad:name"_s));
        // Without the lower-case file, the other spelling is the profile's file.
        QFile::remove(f.path(u"Work.conf"_s));
        QCOMPARE(store->url(u"Work"_s), f.path(u"Work.CONF"_s));
        QCOMPARE(store->read(u"Work"_s), u"upper"_s);
    }

    void canonicallyEqualNames()
    {
        Fixture f;
        // The file name uses e plus a combining accent; the name is found by the precomposed
        // letter, and a name differing by case and composition counts as a duplicate.
        f.put(u"Cafe\u0301.conf"_s, "decomposed");
        auto store = f.open();
        QCOMPARE(store->read(u"Caf\u00e9"_s), u"decomposed"_s);
        QCOMPARE(store->url(u"Caf\u00e9"_s), f.path(u"Cafe\u0301.conf"_s));
        EXPECT_STORE_ERROR(duplicateName, store->create(u"caf\u00e9"_s, u""_s));
    }

    void namesOrder()
    {
        Fixture f;
        // Numeric runs compare by value (a2 before a10), letters compare without case first, and a
        // tie in that order puts the upper-case name first (Work before work).
        for (const QString &name : { u"a10"_s, u"a2"_s, u"b1"_s, u"B"_s, u"work"_s, u"Work"_s, u"Alpha 3"_s, u"alpha 20"_s })
            f.put(name + u".conf"_s);
        const QStringList expected { u"a2"_s, u"a10"_s, u"Alpha 3"_s, u"alpha 20"_s, u"B"_s, u"b1"_s, u"Work"_s, u"work"_s };
        QCOMPARE(f.open()->names(), expected);
    }

    void validateName_data()
    {
        // Each row is a name and whether the store accepts it.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << u"Work"_s << true;
        QTest::newRow("inner dot") << u"Work.v2"_s << true;
        // Spaces, including NBSP, are allowed inside a name but not at either end.
        QTest::newRow("inner spaces") << u"My Work\u00a0x"_s << true;
        QTest::newRow("chinese") << u"工作配置"_s << true;
        QTest::newRow("emoji") << u"\U0001F600"_s << true;
        QTest::newRow("empty") << u""_s << false;
        QTest::newRow("leading space") << u" Work"_s << false;
        QTest::newRow("trailing tab") << u"Work\t"_s << false;
        QTest::newRow("trailing LF") << u"Work\n"_s << false;
        QTest::newRow("leading NBSP") << u"\u00a0Work"_s << false;
        QTest::newRow("leading dot") << u".Work"_s << false;
        QTest::newRow("trailing dot") << u"Work."_s << false;
        // A .conf ending in any case is refused because the store adds the extension itself;
        // .config is fine.
        QTest::newRow(".conf") << u"Work.conf"_s << false;
        QTest::newRow(".CONF") << u"Work.CONF"_s << false;
        QTest::newRow(".config") << u"Work.config"_s << true;
        // One row per character reserved in file names, each placed between two letters.
        for (const char16_t c : { u'/', u'\\', u':', u'<', u'>', u'"', u'|', u'?', u'*' })
            QTest::addRow("char %c", char(c)) << (u"a"_s + QChar(c) + u"b"_s) << false;
        QTest::newRow("control") << u"a\u0001b"_s << false;
        QTest::newRow("DEL") << u"a\u007fb"_s << false;
        // Format characters such as the zero-width space and bidi overrides are refused, as are
        // lone surrogates.
        QTest::newRow("zero width space (Cf)") << u"a\u200bb"_s << false;
        QTest::newRow("bidi override (Cf)") << u"a\u202eb"_s << false;
        QTest::newRow("lone surrogate") << (u"a"_s + QChar(0xd800) + u"b"_s) << false;
        // The limit is 234 UTF-8 bytes: 78 CJK characters of 3 bytes each make exactly 234, and
        // one more ASCII letter makes 235.
        QTest::newRow("234 bytes") << QString(78, QChar(0x4e2d)) << true;
        QTest::newRow("235 bytes") << (QString(78, QChar(0x4e2d)) + u"a"_s) << false;
        QTest::newRow("234 ASCII") << QString(234, u'a') << true;
    }
    void validateName()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        // isValidName and validateName must agree; validateName throws invalidName instead of
        // returning false.
        QCOMPARE(ProfileStore::isValidName(name), valid);
        if (valid) {
            ProfileStore::validateName(name);
        } else {
            EXPECT_STORE_ERROR(invalidName, ProfileStore::validateName(name));
        }
    }

    // The longest name still leaves room for its side file within NAME_MAX.
    void longestNameHasSideFile()
    {
        // 234 bytes of name plus .conf (5) and .selections.json (16) make 255 bytes, which is
        // NAME_MAX on Linux.
        Fixture f;
        f.put(u"a.conf"_s);
        const QString name = QString(78, QChar(0x4e2d));
        writeFile(f.path(u"a.conf.selections.json"_s), "{}");
        auto store = f.open();
        store->duplicate(u"a"_s, name);
        // sideFile maps a profile's path to the path of its side file.
        QCOMPARE(readFile(ProfileStore::sideFile(f.path(name + u".conf"_s))), "{}");
    }

    void createNeverOverwrites()
    {
        Fixture f;
        f.put(u"Work.conf"_s, "work");
        QDir().mkdir(f.path(u"Notes.conf"_s));
        auto store = f.open();
        // Duplicates are found case-insensitively, and a directory holding the name also blocks
        // creation; invalid names are refused before anything is written.
        EXPECT_STORE_ERROR(duplicateName, store->create(u"work"_s, u"x"_s));
        EXPECT_STORE_ERROR(duplicateName, store->create(u"notes"_s, u"x"_s));
        EXPECT_STORE_ERROR(invalidName, store->create(u"a/b"_s, u"x"_s));
        QCOMPARE(readFile(f.path(u"Work.conf"_s)), "work");

        // The text is stored as UTF-8, and creating a profile leaves the active name alone.
        store->create(u"新配置"_s, u"[General]\n代理"_s);
        QCOMPARE(readFile(f.path(u"新配置.conf"_s)), u"[General]\n代理"_s.toUtf8());
        QCOMPARE(store->activeName(), u"Work"_s);
        QCOMPARE(store->names(), (QStringList { u"Work"_s, u"新配置"_s }));
    }

    void guardedReplace()
    {
        Fixture f;
        // A byte-order mark and CR LF, with mode 0600, check that read keeps the text as it is and
        // that the mode survives a replace.
        const QByteArray original = "\xef\xbb\xbf[General]\r\nipv6 = true\r\n";
        f.put(u"Work.conf"_s, original);
        ::chmod(QFile::encodeName(f.path(u"Work.conf"_s)).constData(), 0600);
        auto store = f.open();
        const QString text = store->read(u"Work"_s);
        QVERIFY(text.startsWith(QChar(0xfeff)));

        // replace takes the text the caller last read; this one differs only in True, so the store
        // refuses and leaves the file untouched.
        QString stale = text;
        stale.replace(u"true"_s, u"True"_s);
        // The error carries a fixed user message and no HTTP status.
        EXPECT_THROW(APIError, store->replace(u"Work"_s, u"new"_s, stale), {
            QCOMPARE(e.message, u"目标配置已被其他操作修改，没有覆盖，请刷新后重试"_s);
            QCOMPARE(e.status, std::nullopt);
        });
        QCOMPARE(readFile(f.path(u"Work.conf"_s)), original);
        EXPECT_STORE_ERROR(missingProfile, store->replace(u"Home"_s, u"new"_s, text));

        // With the text that is current the write goes through, the mode stays 0600, and no
        // temporary file is left beside it.
        store->replace(u"Work"_s, u"[General]\nipv6 = false\n"_s, text);
        QCOMPARE(readFile(f.path(u"Work.conf"_s)), "[General]\nipv6 = false\n");
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(f.path(u"Work.conf"_s)).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, 0600u);
        QCOMPARE(f.entries(), QStringList { u"Work.conf"_s });

        // A failed write leaves the old text.
        f.files->failNth(Op::WriteAtomically, 1, ENOSPC);
        EXPECT_THROW(FileError, store->replace(u"Work"_s, u"x"_s, u"[General]\nipv6 = false\n"_s), QCOMPARE(e.code, ENOSPC));
        QCOMPARE(readFile(f.path(u"Work.conf"_s)), "[General]\nipv6 = false\n");
    }

    // Invalid UTF-8 makes a profile unreadable; nothing ever writes its lossy decoding back.
    void invalidUtf8IsUnreadable()
    {
        Fixture f;
        // The file ends in a truncated UTF-8 sequence.
        const QByteArray broken = "[General]\nname = caf\xc3\n";
        f.put(u"a.conf"_s);
        f.put(u"Broken.conf"_s, broken);
        auto store = f.open();
        // The error names the file in its message.
        EXPECT_THROW(FileError, store->read(u"Broken"_s), {
            QCOMPARE(e.code, EILSEQ);
            QVERIFY(e.message.contains(u"Broken.conf"_s));
        });
        // Even the text that a lossy decoding would give, with U+FFFD in it, is refused as the
        // expected text.
        EXPECT_THROW(FileError, store->replace(u"Broken"_s, u"x"_s, u"[General]\nname = caf\ufffd\n"_s),
                     QCOMPARE(e.code, EILSEQ));
        // Activation reads the profile, so an undecodable file cannot become active.
        EXPECT_THROW(FileError, store->activate(u"Broken"_s), QCOMPARE(e.code, EILSEQ));
        QCOMPARE(store->activeName(), u"a"_s);
        QCOMPARE(readFile(f.path(u"Broken.conf"_s)), broken);
    }

    void activate()
    {
        Fixture f;
        f.put(u"a.conf"_s);
        f.put(u"b.conf"_s);
        auto store = f.open();
        // Activating updates both the store and the defaults.
        store->activate(u"b"_s);
        QCOMPARE(store->activeName(), u"b"_s);
        QCOMPARE(f.defaults->string(u"activeProfileName"_s), u"b"_s);
        EXPECT_STORE_ERROR(missingProfile, store->activate(u"c"_s));
        // The read that activation does fails with EIO, and the active name stays b.
        f.files->failNth(Op::Read, 1, EIO);
        EXPECT_THROW(FileError, store->activate(u"a"_s), QCOMPARE(e.code, EIO));
        QCOMPARE(store->activeName(), u"b"_s);
    }

    void duplicateWithSideFile()
    {
        Fixture f;
        f.put(u"a.conf"_s, "A");
        f.put(u"a.conf.selections.json"_s, "{\"g\":\"x\"}");
        f.put(u"b.conf"_s, "B");
        auto store = f.open();
        // The side file is copied with its profile when there is one; b has none, so its copy gets
        // none.
        store->duplicate(u"a"_s, u"a copy"_s);
        store->duplicate(u"b"_s, u"b copy"_s);
        QCOMPARE(f.entries(), (QStringList { u"a copy.conf"_s, u"a copy.conf.selections.json"_s, u"a.conf"_s,
                                             u"a.conf.selections.json"_s, u"b copy.conf"_s, u"b.conf"_s }));
        QCOMPARE(readFile(f.path(u"a copy.conf.selections.json"_s)), "{\"g\":\"x\"}");
        // Duplicating does not change the active profile.
        QCOMPARE(store->activeName(), u"a"_s);
        // B clashes with the existing b by case.
        EXPECT_STORE_ERROR(duplicateName, store->duplicate(u"a"_s, u"B"_s));
        EXPECT_STORE_ERROR(missingProfile, store->duplicate(u"c"_s, u"d"_s));

        // A side file that is a dangling link counts as absent.
        QVERIFY(QFile::link(f.path(u"nowhere.json"_s), f.path(u"b.conf.selections.json"_s)));
        store->duplicate(u"b"_s, u"b again"_s);
        QCOMPARE(readFile(f.path(u"b again.conf"_s)), "B");
        QVERIFY(!QFileInfo(f.path(u"b again.conf.selections.json"_s)).exists());

        // The side file's copy fails: the new profile goes again.
        f.files->failNth(Op::Copy, 2, EIO);
        EXPECT_THROW(FileError, store->duplicate(u"a"_s, u"third"_s), QCOMPARE(e.code, EIO));
        QVERIFY(!QFile::exists(f.path(u"third.conf"_s)));
        QVERIFY(!QFile::exists(f.path(u"third.conf.selections.json"_s)));
    }

    // Profiles hold passwords and subscription tokens: the folder and every file the store makes
    // are the user's alone, while a file that exists keeps its mode when it is replaced.
    void createdFilesArePrivate()
    {
        // Returns the permission bits, or 0xffff when stat fails, so a missing file never matches
        // an expected mode.
        const auto modeOf = [](const QString &path) {
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? uint(st.st_mode & 07777) : 0xffffu;
        };
        Fixture f;
        writeFile(f.dir.path() + u"/palvex.conf"_s, "[General]\n");
        auto store = f.open();
        // The migration creates the directory as 0700 and Default.conf as 0600.
        QCOMPARE(modeOf(f.profiles()), 0700u);
        QCOMPARE(modeOf(f.path(u"Default.conf"_s)), 0600u);

        store->create(u"New"_s, u"[General]\n"_s);
        QCOMPARE(modeOf(f.path(u"New.conf"_s)), 0600u);
        f.put(u"Shared.conf"_s, "[General]\n");
        f.put(u"Shared.conf.selections.json"_s, "{}");
        QCOMPARE(::chmod(QFile::encodeName(f.path(u"Shared.conf"_s)).constData(), 0644), 0);
        QCOMPARE(::chmod(QFile::encodeName(f.path(u"Shared.conf.selections.json"_s)).constData(), 0644), 0);
        // Copies of 0644 files come out as 0600.
        store->duplicate(u"Shared"_s, u"Copy"_s);
        QCOMPARE(modeOf(f.path(u"Copy.conf"_s)), 0600u);
        QCOMPARE(modeOf(f.path(u"Copy.conf.selections.json"_s)), 0600u);

        // Replacing an existing file keeps its mode of 0644.
        store->replace(u"Shared"_s, u"[General]\nipv6 = false\n"_s, u"[General]\n"_s);
        QCOMPARE(modeOf(f.path(u"Shared.conf"_s)), 0644u);
    }

    void renameFollowsActiveName()
    {
        Fixture f;
        f.put(u"a.conf"_s, "A");
        f.put(u"a.conf.selections.json"_s, "SA");
        f.put(u"b.conf"_s, "B");
        auto store = f.open();
        QCOMPARE(store->activeName(), u"a"_s);

        // Renaming a profile that is not active leaves the active name alone.
        store->rename(u"b"_s, u"c"_s);
        QCOMPARE(store->activeName(), u"a"_s);
        QCOMPARE(f.defaults->string(u"activeProfileName"_s), u"a"_s);

        // Renaming the active profile updates the store and the defaults, and the side file moves
        // with it.
        store->rename(u"a"_s, u"新"_s);
        QCOMPARE(store->activeName(), u"新"_s);
        QCOMPARE(f.defaults->string(u"activeProfileName"_s), u"新"_s);
        QCOMPARE(f.entries(), (QStringList { u"c.conf"_s, u"新.conf"_s, u"新.conf.selections.json"_s }));
        QCOMPARE(readFile(f.path(u"新.conf.selections.json"_s)), "SA");

        const QStringList before = f.entries();
        // Renaming to the same name is accepted and changes nothing; a change of case only counts
        // as a duplicate.
        store->rename(u"c"_s, u"c"_s);
        EXPECT_STORE_ERROR(duplicateName, store->rename(u"c"_s, u"C"_s));
        EXPECT_STORE_ERROR(invalidName, store->rename(u"c"_s, u"c.conf"_s));
        QCOMPARE(f.entries(), before);
    }

    // A profile whose extension has another case keeps its side file through a rename.
    void renameMovesSideFileOfOtherCase()
    {
        Fixture f;
        f.put(u"a.conf"_s);
        f.put(u"Work.CONF"_s, "W");
        f.put(u"Work.CONF.selections.json"_s, "S");
        auto store = f.open();
        // Work.CONF becomes Job.conf with a lower-case extension, and the side file follows.
        store->rename(u"Work"_s, u"Job"_s);
        QCOMPARE(f.entries(), (QStringList { u"Job.conf"_s, u"Job.conf.selections.json"_s, u"a.conf"_s }));
    }

    void renameUndoesWhenSideFileFails()
    {
        Fixture f;
        f.put(u"a.conf"_s, "A");
        f.put(u"a.conf.selections.json"_s, "SA");
        auto store = f.open();
        // The second move is the side file's; the profile's move is undone, so both files and the
        // active name are as before.
        f.files->failNth(Op::Move, 2, EIO);
        EXPECT_THROW(FileError, store->rename(u"a"_s, u"b"_s), QCOMPARE(e.code, EIO));
        QCOMPARE(f.entries(), (QStringList { u"a.conf"_s, u"a.conf.selections.json"_s }));
        QCOMPARE(readFile(f.path(u"a.conf"_s)), "A");
        QCOMPARE(store->activeName(), u"a"_s);

        // A stray side file under the new name is never overwritten either.
        f.put(u"b.conf.selections.json"_s, "stray");
        EXPECT_THROW(FileError, store->rename(u"a"_s, u"b"_s), QCOMPARE(e.code, EEXIST));
        QCOMPARE(readFile(f.path(u"b.conf.selections.json"_s)), "stray");
        QCOMPARE(readFile(f.path(u"a.conf.selections.json"_s)), "SA");
        QVERIFY(QFile::exists(f.path(u"a.conf"_s)));
    }

    void removeWithSideFile()
    {
        Fixture f;
        f.put(u"a.conf"_s);
        f.put(u"b.conf"_s);
        f.put(u"b.conf.selections.json"_s, "SB");
        f.put(u"c.conf"_s);
        auto store = f.open();
        // The active profile cannot be removed, and a missing name is reported as missing; nothing
        // is deleted.
        EXPECT_STORE_ERROR(activeProfile, store->remove(u"a"_s));
        EXPECT_STORE_ERROR(missingProfile, store->remove(u"z"_s));
        QCOMPARE(f.entries().size(), 4);

        // The profile cannot go: its side file comes back with its old bytes.
        f.files->failAlways(Op::Remove, u"/b.conf"_s, EBUSY);
        EXPECT_THROW(FileError, store->remove(u"b"_s), QCOMPARE(e.code, EBUSY));
        QCOMPARE(readFile(f.path(u"b.conf.selections.json"_s)), "SB");
        QVERIFY(QFile::exists(f.path(u"b.conf"_s)));

        // The side file cannot go: the profile stays.
        f.files->clearFaults();
        // The first removal in this step is the side file's; it fails, so the profile stays and
        // all four entries remain.
        f.files->failNth(Op::Remove, 1, EIO);
        EXPECT_THROW(FileError, store->remove(u"b"_s), QCOMPARE(e.code, EIO));
        QCOMPARE(f.entries().size(), 4);

        // With no faults left both removals succeed, side file included.
        store->remove(u"b"_s);
        store->remove(u"c"_s);
        QCOMPARE(f.entries(), QStringList { u"a.conf"_s });
        QCOMPARE(store->names(), QStringList { u"a"_s });
    }

    void removeRestoresSideFileOfLongestName()
    {
        // The side file of the longest name fills NAME_MAX; putting it back must still work.
        Fixture f;
        // maxNameBytes ASCII letters make a name at exactly the byte limit.
        const QString name(ProfileStore::maxNameBytes, u'n');
        f.put(u"a.conf"_s);
        f.put(name + u".conf"_s);
        f.put(name + u".conf.selections.json"_s, "SN");
        auto store = f.open();
        QCOMPARE(store->names(), (QStringList { u"a"_s, name }));
        f.files->failAlways(Op::Remove, u'/' + name + u".conf"_s, EBUSY);
        EXPECT_THROW(FileError, store->remove(name), QCOMPARE(e.code, EBUSY));
        QCOMPARE(readFile(f.path(name + u".conf.selections.json"_s)), "SN");
    }

    // The side file and the previous copy go wherever their profile goes: renamed with it, removed
    // with it, and back with their bytes when the profile itself cannot be removed.
    void companionsFollowTheProfile_data()
    {
        // The companion suffixes a profile carries in each row.
        QTest::addColumn<QStringList>("suffixes");
        QTest::newRow("side file") << QStringList { u".selections.json"_s };
        QTest::newRow("previous copy") << QStringList { u".previous"_s };
        QTest::newRow("both") << QStringList { u".previous"_s, u".selections.json"_s };
    }

    void companionsFollowTheProfile()
    {
        QFETCH(QStringList, suffixes);
        Fixture f;
        f.put(u"a.conf"_s);
        f.put(u"b.conf"_s, "B");
        // Each companion holds its own suffix as content, so its bytes can be checked after every
        // move.
        for (const QString &suffix : suffixes)
            f.put(u"b.conf"_s + suffix, suffix.toUtf8());
        auto store = f.open();

        store->rename(u"b"_s, u"c"_s);
        QStringList renamed { u"a.conf"_s, u"c.conf"_s };
        for (const QString &suffix : suffixes)
            renamed << u"c.conf"_s + suffix;
        QCOMPARE(f.entries(), renamed);
        for (const QString &suffix : suffixes)
            QCOMPARE(readFile(f.path(u"c.conf"_s + suffix)), suffix.toUtf8());

        // The profile's own removal fails with EBUSY, and every companion is back with its bytes.
        f.files->failAlways(Op::Remove, u"/c.conf"_s, EBUSY);
        EXPECT_THROW(FileError, store->remove(u"c"_s), QCOMPARE(e.code, EBUSY));
        QCOMPARE(f.entries(), renamed);
        for (const QString &suffix : suffixes)
            QCOMPARE(readFile(f.path(u"c.conf"_s + suffix)), suffix.toUtf8());

        f.files->clearFaults();
        store->remove(u"c"_s);
        QCOMPARE(f.entries(), QStringList { u"a.conf"_s });
    }

    // A companion that cannot follow (a directory where it would go, or a directory in its own
    // place) fails the whole step: the profile, its companions and the active name stay as they were.
    void companionInTheWay_data()
    {
        // rename picks rename or remove; directory is the entry made a directory; code is the
        // errno expected.
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<int>("code");
        QTest::newRow("rename onto a previous copy's name") << true << u"c.conf.previous"_s << EEXIST;
        QTest::newRow("rename onto a side file's name") << true << u"c.conf.selections.json"_s << EEXIST;
        QTest::newRow("remove beside a directory named as the previous copy") << false << u"b.conf.previous"_s << EISDIR;
    }

    void companionInTheWay()
    {
        QFETCH(bool, rename);
        QFETCH(QString, directory);
        QFETCH(int, code);
        Fixture f;
        f.put(u"a.conf"_s);
        f.put(u"b.conf"_s, "B");
        f.put(u"b.conf.selections.json"_s, "SB");
        // b.conf.previous is a normal file unless this row makes it the directory.
        if (directory != u"b.conf.previous"_s)
            f.put(u"b.conf.previous"_s, "PB");
        QVERIFY(QDir().mkdir(f.path(directory)));
        // b is made active through the defaults before opening; for removal a is activated first,
        // since the active profile cannot be removed.
        f.defaults->setString(ProfileStore::activeProfileKey, u"b"_s);
        auto store = f.open();
        if (!rename)
            store->activate(u"a"_s);
        const QStringList before = f.entries();

        // An unbraced if/else works here because EXPECT_THROW expands to a single do/while
        // statement.
        if (rename)
            EXPECT_THROW(FileError, store->rename(u"b"_s, u"c"_s), QCOMPARE(e.code, code));
        else
            EXPECT_THROW(FileError, store->remove(u"b"_s), QCOMPARE(e.code, code));
        QCOMPARE(f.entries(), before);
        QCOMPARE(readFile(f.path(u"b.conf"_s)), "B");
        QCOMPARE(readFile(f.path(u"b.conf.selections.json"_s)), "SB");
        if (rename) {
            QCOMPARE(readFile(f.path(u"b.conf.previous"_s)), "PB");
            QCOMPARE(store->activeName(), u"b"_s);
            QCOMPARE(f.defaults->string(ProfileStore::activeProfileKey), u"b"_s);
        }
        QCOMPARE(store->names(), (QStringList { u"a"_s, u"b"_s }));
    }

    void listingFailurePassesThrough()
    {
        Fixture f;
        f.put(u"a.conf"_s);
        auto store = f.open();
        // names lists the directory and passes EACCES through.
        f.files->failNth(Op::List, 1, EACCES);
        EXPECT_THROW(FileError, store->names(), QCOMPARE(e.code, EACCES));
        // url answers even with a listing fault armed.
        f.files->failNth(Op::List, 1, EACCES);
        QCOMPARE(store->url(u"a"_s), f.path(u"a.conf"_s));
        f.files->failNth(Op::List, 1, EACCES);
        EXPECT_THROW(FileError, store->read(u"a"_s), QCOMPARE(e.code, EACCES));
    }

    void messages()
    {
        // messageOf takes an exception_ptr and returns the text for a user: a fixed message for
        // each StoreError kind, the message field of a FileError, and nullopt for anything else.
        const auto message = [](auto error) { return ProfileStore::messageOf(std::make_exception_ptr(error)); };
        QCOMPARE(message(StoreError { StoreError::invalidName }),
                 u"名称不能为空、以点开头或结尾、包含路径或特殊字符，也不能以 .conf 结尾（扩展名会自动添加）"_s);
        QCOMPARE(message(StoreError { StoreError::duplicateName }), u"已存在同名配置，请使用其他名称"_s);
        QCOMPARE(message(StoreError { StoreError::missingProfile }), u"找不到这个配置文件，请刷新列表"_s);
        QCOMPARE(message(StoreError { StoreError::activeProfile }), u"不能删除当前使用的配置，请先切换到其他配置"_s);
        // FileError is built from a message, an errno and a path; only the message is shown.
        QCOMPARE(message(FileError { u"m"_s, EIO, u"p"_s }), u"m"_s);
        QCOMPARE(message(42), std::nullopt);
    }
};

PALVEX_TEST_GUILESS_MAIN(ProfileStoreTest)
#include "tst_profilestore.moc"
