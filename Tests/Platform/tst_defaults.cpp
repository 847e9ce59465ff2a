/*
 * Tests Defaults, a typed key-value store kept as one JSON file per domain in a given directory.
 * Each test makes a store on a temporary folder and writes through the typed setters or setValue.
 * Many then open a second Defaults on the same folder to prove the value reached the file. A
 * FailingFileOps passed to the constructor makes chosen reads or atomic writes fail, which shows
 * how the in-memory map and the file part ways. inodeOf tells a replacement by rename from a
 * rewrite in place.
 */
#include "Platform/Defaults.h"
#include "Platform/FileOps.h"

#include "FileOpsFakes.h"
#include "TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <limits>

using namespace Qt::StringLiterals;
using TestSupport::readFile;
using TestSupport::writeFile;

// Registers Defaults::Value with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(Defaults::Value)

namespace {

// Returns the file's inode number, or 0 if stat fails. A new inode after a save means the file was
// replaced, not written in place.
ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

class DefaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows reach the edges of each form: both ends of qint64, the smallest subnormal and
    // largest finite double, and a whole double that must stay a double. They also cover a string
    // with quotes, a newline and an embedded NUL; a numeric string that must stay a string; and
    // binary data with NUL and 0xff bytes.
    void typesRoundTrip_data()
    {
        QTest::addColumn<Defaults::Value>("value");
        QTest::newRow("true") << Defaults::Value(true);
        QTest::newRow("false") << Defaults::Value(false);
        QTest::newRow("int 0") << Defaults::Value(qint64(0));
        QTest::newRow("int min") << Defaults::Value(std::numeric_limits<qint64>::min());
        QTest::newRow("int max") << Defaults::Value(std::numeric_limits<qint64>::max());
        QTest::newRow("double 0.1") << Defaults::Value(0.1);
        QTest::newRow("whole double") << Defaults::Value(2.0);
        QTest::newRow("tiny double") << Defaults::Value(5e-324);
        QTest::newRow("big double") << Defaults::Value(1.7976931348623157e308);
        QTest::newRow("string") << Defaults::Value(u"路由 \"x\"\n\u0000end"_s);
        QTest::newRow("empty string") << Defaults::Value(QString());
        QTest::newRow("numeric string") << Defaults::Value(u"5"_s);
        QTest::newRow("data") << Defaults::Value(QByteArray("\x00\xff{\"a\":1}", 10));
        QTest::newRow("empty data") << Defaults::Value(QByteArray());
    }
    void typesRoundTrip()
    {
        QFETCH(Defaults::Value, value);
        QTemporaryDir dir;
        {
            Defaults d(dir.path(), u"dom"_s);
            QVERIFY(d.setValue(u"k"_s, value));
            QCOMPARE(d.value(u"k"_s), value);
        }
        // The first store has gone out of scope, so this one reads only what was saved to the
        // file.
        Defaults reopened(dir.path(), u"dom"_s);
        const std::optional<Defaults::Value> back = reopened.value(u"k"_s);
        QVERIFY(back.has_value());
        QCOMPARE(back->index(), value.index());
        QCOMPARE(*back, value);
    }

    // Each typed getter returns nullopt when the key holds another type. There is no conversion
    // between forms, not even from the string "true" to a bool or from the integer 1 to a double.
    void wrongTypeReadsAbsent()
    {
        QTemporaryDir dir;
        Defaults d(dir.path(), u"dom"_s);
        d.setInteger(u"n"_s, 1);
        d.setString(u"s"_s, u"true"_s);
        d.setDouble(u"x"_s, 1.0);
        d.setData(u"b"_s, "1");
        QCOMPARE(d.integer(u"n"_s), qint64(1));
        QCOMPARE(d.boolValue(u"n"_s), std::nullopt);
        QCOMPARE(d.doubleValue(u"n"_s), std::nullopt);
        QCOMPARE(d.string(u"n"_s), std::nullopt);
        QCOMPARE(d.boolValue(u"s"_s), std::nullopt);
        QCOMPARE(d.integer(u"x"_s), std::nullopt);
        QCOMPARE(d.string(u"b"_s), std::nullopt);
        QCOMPARE(d.data(u"s"_s), std::nullopt);
        QCOMPARE(d.string(u"missing"_s), std::nullopt);
    }

    // A file written by hand or by something else: only the five stored forms read as values;
    // anything else is absent, yet survives the next rewrite.
    void foreignFileValues()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/dom.json"_s;
        // Rejected here are a bare float, an integer beyond qint64, null, an array, tagged objects
        // with invalid content (including a NaN), and a tagged object with a second member. Of the
        // two "dup" members, the later one is read.
        writeFile(path,
                  R"({"plainDouble": 1.5, "huge": 18446744073709551615, "null": null, "list": [1],
                      "badData": {"data": "!!"}, "badDouble": {"double": "1.5x"}, "nan": {"double": "nan"},
                      "twoTags": {"data": "", "x": 1}, "ok": 3, "dup": 1, "dup": "last"})");
        Defaults d(dir.path(), u"dom"_s);
        for (const QString &key : { u"plainDouble"_s, u"huge"_s, u"null"_s, u"list"_s, u"badData"_s,
                                    u"badDouble"_s, u"nan"_s, u"twoTags"_s }) {
            QVERIFY2(!d.value(key).has_value(), qPrintable(key));
            QVERIFY(!d.contains(key));
        }
        QCOMPARE(d.integer(u"ok"_s), qint64(3));
        QCOMPARE(d.string(u"dup"_s), u"last"_s);

        // A successful set rewrites the whole file. The foreign members come back unchanged,
        // though the plain 1.5 is written as 1.5E0.
        QVERIFY(d.setBool(u"new"_s, true));
        const QByteArray rewritten = readFile(path);
        QVERIFY(rewritten.contains(R"("huge":18446744073709551615)"));
        QVERIFY(rewritten.contains(R"("list":[1])"));
        QVERIFY(rewritten.contains(R"("plainDouble":1.5E0)"));
        // Storing a typed value replaces the foreign one.
        d.setString(u"list"_s, u"x"_s);
        QCOMPARE(Defaults(dir.path(), u"dom"_s).string(u"list"_s), u"x"_s);
    }

    // Keys are flat JSON member names. Slashes, a doubled slash, a backslash and a trailing dot do
    // not split them into groups, so three keys stay three entries.
    void keysAreKeptWhole()
    {
        QTemporaryDir dir;
        const QString key = u"routing.mode./home/u/Palvex/profiles//Work.conf"_s;
        const QString backslash = u"a\\b/c"_s;
        {
            Defaults d(dir.path(), u"dom"_s);
            d.setString(key, u"global"_s);
            d.setString(backslash, u"v"_s);
            d.setString(u"routing.mode."_s, u"other"_s);
        }
        Defaults d(dir.path(), u"dom"_s);
        QCOMPARE(d.string(key), u"global"_s);
        QCOMPARE(d.string(backslash), u"v"_s);
        QCOMPARE(d.string(u"routing.mode."_s), u"other"_s);
        QCOMPARE(d.keys().size(), 3);
        QVERIFY(readFile(dir.path() + u"/dom.json"_s).contains("\"routing.mode./home/u/Palvex/profiles//Work.conf\""));
    }

    // changed carries the key and fires only when the stored value differs. The first set, the new
    // string, the same number as an integer and the first remove make four signals.
    void changeSignal()
    {
        QTemporaryDir dir;
        Defaults d(dir.path(), u"dom"_s);
        QSignalSpy spy(&d, &Defaults::changed);
        d.setString(u"a"_s, u"1"_s);
        d.setString(u"a"_s, u"1"_s); // equal rewrite: nothing
        d.setString(u"a"_s, u"2"_s);
        d.setInteger(u"a"_s, 2); // another type is a change
        d.remove(u"a"_s);
        d.remove(u"a"_s); // already gone: nothing
        d.setDouble(u"d"_s, std::numeric_limits<double>::quiet_NaN()); // refused: nothing
        QCOMPARE(spy.size(), 4);
        for (const auto &args : spy)
            QCOMPARE(args.at(0).toString(), u"a"_s);
        QVERIFY(!d.contains(u"d"_s));

        // An equal rewrite does not touch the file either.
        d.setBool(u"b"_s, true);
        // The same inode after the second setBool shows that no file was written at all.
        const ino_t before = inodeOf(d.filePath());
        d.setBool(u"b"_s, true);
        QCOMPARE(inodeOf(d.filePath()), before);
    }

    // The first save creates the missing parent folders, and no temporary file is left beside
    // dom.json.
    void writesAtomically()
    {
        QTemporaryDir dir;
        auto files = std::make_shared<FailingFileOps>();
        Defaults d(dir.path() + u"/nested/dir"_s, u"dom"_s, files);
        QVERIFY(d.setString(u"a"_s, u"1"_s));
        const QString path = d.filePath();
        QCOMPARE(path, dir.path() + u"/nested/dir/dom.json"_s);
        const ino_t first = inodeOf(path);
        QVERIFY(d.setString(u"a"_s, u"2"_s));
        QVERIFY(inodeOf(path) != first); // replaced by rename, never rewritten in place
        QCOMPARE(QDir(dir.path() + u"/nested/dir"_s).entryList(QDir::Files | QDir::Hidden), { u"dom.json"_s });

        // A failed write keeps the old file whole; the session keeps the new value.
        const QByteArray old = readFile(path);
        // Arranges for the setString below to fail in its atomic write with ENOSPC.
        files->failNth(FileOps::Operation::WriteAtomically, 1, ENOSPC);
        QSignalSpy spy(&d, &Defaults::changed);
        QVERIFY(!d.setString(u"a"_s, u"3"_s));
        QVERIFY(!d.lastError().isEmpty());
        // changed still fires once, because the value in memory did change.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(readFile(path), old);
        QCOMPARE(d.string(u"a"_s), u"3"_s);
        // This successful save writes the whole map, so the value kept in memory since the failure
        // reaches the file too, and lastError clears.
        QVERIFY(d.setString(u"b"_s, u"x"_s));
        QVERIFY(d.lastError().isEmpty());
        QCOMPARE(Defaults(dir.path() + u"/nested/dir"_s, u"dom"_s).string(u"a"_s), u"3"_s);
    }

    // A failed read when the store opens makes every save fail, so the existing contents are not
    // replaced by a map that lacks them. Values still update in memory.
    void unreadableFileIsNeverOverwritten()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/dom.json"_s;
        writeFile(path, R"({"kept":"yes"})");
        auto files = std::make_shared<FailingFileOps>();
        files->failNth(FileOps::Operation::Read, 1, EIO);
        Defaults d(dir.path(), u"dom"_s, files);
        QVERIFY(!d.lastError().isEmpty());
        QVERIFY(!d.setString(u"new"_s, u"1"_s));
        QCOMPARE(d.string(u"new"_s), u"1"_s); // kept for the session
        QCOMPARE(readFile(path), QByteArray(R"({"kept":"yes"})"));
        QCOMPARE(Defaults(dir.path(), u"dom"_s).string(u"kept"_s), u"yes"_s);
    }

    // Text that does not parse as JSON reads as an empty store, and unlike a failed read, the next
    // save replaces it.
    void undecodableFileIsReplaced()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/dom.json"_s;
        writeFile(path, "{not json");
        Defaults d(dir.path(), u"dom"_s);
        QVERIFY(d.keys().isEmpty());
        QVERIFY(d.setInteger(u"n"_s, 7));
        QCOMPARE(Defaults(dir.path(), u"dom"_s).integer(u"n"_s), qint64(7));
    }

    // Domains have separate files in a shared folder. removeDomain deletes only its own file,
    // emits changed once for each of its two keys and empties the store, leaving the standard
    // domain as it was.
    void domainsAreIsolatedAndRemovable()
    {
        QTemporaryDir dir;
        Defaults standard(dir.path(), Defaults::standardDomain);
        standard.setString(u"configPath"_s, u"/a.conf"_s);
        Defaults preview(dir.path(), u"dev.palvex.e2e.0F1E2D3C-0000-4000-8000-000000000001"_s);
        QCOMPARE(preview.string(u"configPath"_s), std::nullopt);
        preview.setString(u"configPath"_s, u"/b.conf"_s);
        preview.setBool(u"autoStart"_s, false);
        QVERIFY(QFile::exists(preview.filePath()));

        QSignalSpy spy(&preview, &Defaults::changed);
        QVERIFY(preview.removeDomain());
        QCOMPARE(spy.size(), 2);
        QVERIFY(!QFile::exists(preview.filePath()));
        QVERIFY(preview.keys().isEmpty());
        QCOMPARE(standard.string(u"configPath"_s), u"/a.conf"_s);
        QCOMPARE(Defaults(dir.path(), Defaults::standardDomain).string(u"configPath"_s), u"/a.conf"_s);
    }

    // None of these names can be one file name: empty, "." and "..", a name with a slash, and 251
    // characters, which with ".json" make 256.
    void invalidDomainStaysInMemory_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("slash") << u"../escape"_s;
        QTest::newRow("too long") << QString(251, u'a');
    }
    // Such a store has no file path and keeps values in memory only. It never creates even its
    // directory, so the temporary folder stays empty.
    void invalidDomainStaysInMemory()
    {
        QFETCH(QString, domain);
        QTemporaryDir dir;
        Defaults d(dir.path() + u"/sub"_s, domain);
        QVERIFY(d.filePath().isEmpty());
        QVERIFY(d.setBool(u"k"_s, true));
        QCOMPARE(d.boolValue(u"k"_s), true);
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
    }

    // standard() places its file in the temporary home's config folder, under the application's
    // folder, named after the standard domain.
    void standardUsesSettingsDirectory()
    {
        TestSupport::TempHome home;
        const auto d = Defaults::standard(AppPaths::fromEnvironment());
        d->setBool(u"autoStart"_s, true);
        QCOMPARE(d->filePath(), home.configHome() + u"/Palvex/dev.palvex.Palvex.json"_s);
        QVERIFY(QFile::exists(d->filePath()));
    }
};

PALVEX_TEST_GUILESS_MAIN(DefaultsTest)
#include "tst_defaults.moc"
