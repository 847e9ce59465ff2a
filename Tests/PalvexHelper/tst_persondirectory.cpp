// Who a uid is for the daemon's limits: the subordinate ranges as shadow's tools write them, and
// the file read again once it is replaced by rename.
#include "TestSupport.h"

#include "PalvexHelper/PersonDirectory.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Owners for the parser: "alice" is 1000, "bob" 1001, "root" 0; digits name those uids.
std::optional<uid_t> owners(const QByteArray &field)
{
    static const QMap<QByteArray, uid_t> names { { "alice", 1000 }, { "bob", 1001 }, { "root", 0 } };
    if (names.contains(field))
        return names.value(field);
    bool ok = false;
    const uint uid = field.toUInt(&ok);
    if (ok && (uid == 0 || uid == 1000 || uid == 1001))
        return uid_t(uid);
    return std::nullopt;
}

constexpr uid_t kNone = PersonDirectory::kWithoutAccount;

} // namespace

class TestPersonDirectory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<uid_t>("uid");
        QTest::addColumn<uid_t>("person");
        const QByteArray both = "alice:100000:65536\nbob:165536:65536\n";
        QTest::newRow("first of a range named by name") << both << uid_t(100000) << uid_t(1000);
        QTest::newRow("last of a range") << both << uid_t(165535) << uid_t(1000);
        QTest::newRow("next range's first") << both << uid_t(165536) << uid_t(1001);
        QTest::newRow("past every range") << both << uid_t(231072) << kNone;
        QTest::newRow("owner named by uid") << QByteArray("1001:5000:10\n") << uid_t(5009) << uid_t(1001);
        QTest::newRow("two ranges of one owner") << QByteArray("alice:5000:10\nalice:5005:10\n") << uid_t(5007) << uid_t(1000);
        QTest::newRow("inside two owners' ranges") << QByteArray("alice:5000:10\nbob:5005:10\n") << uid_t(5007) << kNone;
        QTest::newRow("root's range") << QByteArray("root:5000:10\n") << uid_t(5001) << kNone;
        QTest::newRow("root's by uid, overlapping an account's") << QByteArray("0:5000:10\nalice:5000:10\n") << uid_t(5001) << kNone;
        QTest::newRow("owner without an account: ignored") << QByteArray("mallory:5000:10\nalice:5000:10\n") << uid_t(5001) << uid_t(1000);
        QTest::newRow("comments, blanks, CR LF, spaces") << QByteArray("# alice:5000:10\n\n  bob:5000:10 \r\n") << uid_t(5001) << uid_t(1001);
        QTest::newRow("count 0") << QByteArray("alice:5000:0\n") << uid_t(5000) << kNone;
        QTest::newRow("past the last uid") << QByteArray("alice:4294967290:10\n") << uid_t(4294967291u) << kNone;
        QTest::newRow("too many fields") << QByteArray("alice:5000:10:1\n") << uid_t(5001) << kNone;
        QTest::newRow("signed numbers") << QByteArray("alice:-5000:10\nbob:5000:+10\n") << uid_t(5001) << kNone;
        QTest::newRow("no final line feed") << QByteArray("alice:5000:10") << uid_t(5001) << uid_t(1000);
    }

    void ranges()
    {
        QFETCH(QByteArray, file);
        QFETCH(uid_t, uid);
        QFETCH(uid_t, person);
        const auto ranges = PersonDirectory::parseRanges(file, owners);
        QCOMPARE(PersonDirectory::soleOwner(ranges, uid).value_or(kNone), person);
    }

    // An account is itself whatever the ranges say; a subordinate uid is its owner's, from the
    // file as it is now: shadow's tools replace it by rename. Root and nobody are the machine's.
    void accountsAndReplacedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("subuid"));
        TestSupport::writeFile(path, "nobody:7000000:100\nroot:7000100:100\n");
        PersonDirectory persons(path);
        // Nothing known before the first read: without an account, which the log does not claim
        // of a uid not asked about yet.
        QCOMPARE(persons.provisional(7000001), kNone);
        QCOMPARE(persons.provisional(65534), kNone);
        QCOMPARE(persons.describeFor(65534, kNone), QStringLiteral("not known yet"));
        persons.refreshRanges();
        QCOMPARE(persons.provisional(7000001), uid_t(65534));
        QCOMPARE(persons.resolve(7000001), uid_t(65534));
        QCOMPARE(persons.resolve(7000101), kNone);
        QCOMPARE(persons.resolve(65534), uid_t(65534));
        QCOMPARE(persons.resolve(0), uid_t(0));
        QCOMPARE(persons.describe(65534), QStringLiteral("nobody (uid 65534)"));
        QCOMPARE(persons.describe(kNone), QStringLiteral("without an account"));
        QCOMPARE(persons.describeFor(7000101, kNone), QStringLiteral("without an account"));
        QCOMPARE(persons.describeFor(65534, persons.provisional(65534)), QStringLiteral("nobody (uid 65534)"));

        TestSupport::writeFile(path + u'-', "root:7000000:100\n");
        QCOMPARE(std::rename(QFile::encodeName(path + u'-').constData(), QFile::encodeName(path).constData()), 0);
        persons.refreshRanges();
        QCOMPARE(persons.resolve(7000001), kNone);
        // An account inside a range stays itself.
        TestSupport::writeFile(path + u'-', "root:0:100000\n");
        QCOMPARE(std::rename(QFile::encodeName(path + u'-').constData(), QFile::encodeName(path).constData()), 0);
        persons.refreshRanges();
        QCOMPARE(persons.resolve(65534), uid_t(65534));
        // A missing file holds no ranges.
        QVERIFY(QFile::remove(path));
        TestSupport::writeFile(dir.filePath(QStringLiteral("x")), "nobody:7000000:100\n");
        persons.refreshRanges();
        QCOMPARE(persons.resolve(7000001), kNone);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestPersonDirectory)
#include "tst_persondirectory.moc"
