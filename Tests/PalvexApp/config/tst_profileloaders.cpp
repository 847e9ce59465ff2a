/*
 * Tests two profile loaders, a snapshot loader and a rule-page loader, that share one contract.
 * load(path) is a coroutine that reads the file through a FileOps and caches the result by path,
 * keyed on size and modification time. A failed load throws FileError, and when the cache is full
 * it is emptied before the next new entry. The work runs off the main thread, one load at a time.
 * Generic check templates are instantiated for both loaders: describe reduces each kind of result
 * to text, and the expected overload picked by a null pointer of the loader's type gives the text
 * wanted for a policy. CountingFileOps forwards to the real file system and counts reads, so a
 * cache hit shows as a read count that stays the same. parse_data and parse check rule-line
 * parsing from a table.
 */
#include "config/ProfileLoaders.h"

#include "Platform/FileOps.h"

#include "TestSupport.h"

#include <QAtomicInt>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <variant>
#include <vector>

using namespace Qt::StringLiterals;

namespace QTest {
// Lets QCOMPARE print a RuleRow as id|type|value|policy|options; QTest frees the returned string
// with delete[], which is why qstrdup is used.
template <>
char *toString(const RuleRow &row)
{
    return qstrdup(QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(QString::number(row.id), row.type, row.value, row.policy, row.options)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace {

// The real file system, counting the reads that reach it.
class CountingFileOps final : public FileOps {
public:
    // Atomic because the loaders read from worker threads while the test thread checks the count.
    QAtomicInt reads;

    void createDirectories(const QString &path) override { m_real.createDirectories(path); }
    QList<DirectoryEntry> list(const QString &directory) override { return m_real.list(directory); }
    bool exists(const QString &path) override { return m_real.exists(path); }
    // Only reads are counted; every other operation goes straight to the real file system.
    QByteArray read(const QString &path) override
    {
        reads.fetchAndAddOrdered(1);
        return m_real.read(path);
    }
    void writeAtomically(const QString &path, QByteArrayView bytes) override { m_real.writeAtomically(path, bytes); }
    void writeNew(const QString &path, QByteArrayView bytes) override { m_real.writeNew(path, bytes); }
    void copy(const QString &from, const QString &to) override { m_real.copy(from, to); }
    void move(const QString &from, const QString &to) override { m_real.move(from, to); }
    void replace(const QString &from, const QString &to) override { m_real.replace(from, to); }
    void remove(const QString &path) override { m_real.remove(path); }

private:
    PosixFileOps m_real;
};

// Returns the modification time with nanoseconds; qFatal ends the test run if stat fails.
timespec modified(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("stat failed");
    return st.st_mtim;
}

// Sets both access and modification time to time, so a test can write new bytes and then put back
// an old timestamp, leaving only the size or the content different.
void setModified(const QString &path, timespec time)
{
    const timespec times[2] { time, time };
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) != 0)
        qFatal("utimensat failed");
}

// What a load gave, reduced to text so that both loaders are checked alike.
QString describe(const ProfileSnapshotLoader::Snapshot &snapshot)
{
    // The whole profile text and the FINAL policy taken from the summary.
    return snapshot.text + u"|"_s + snapshot.summary.finalPolicy;
}

// One line of type,value,policy per row; ids and options are left out.
QString describe(const QList<RuleRow> &rows)
{
    QStringList lines;
    for (const RuleRow &row : rows)
        lines.append(row.type + u',' + row.value + u',' + row.policy);
    return lines.join(u'\n');
}

using Result = std::variant<QString, FileError>;

// Turns a thrown FileError into a Result value so that errors can be compared instead of escaping
// from waitFor; other exceptions still propagate. path is taken by value because the coroutine can
// outlive the caller's string.
template <typename Loader>
QCoro::Task<Result> capture(Loader &loader, QString path)
{
    try {
        auto value = co_await loader.load(path);
        co_return Result(describe(value));
    } catch (const FileError &error) {
        co_return Result(error);
    }
}

template <typename Loader>
Result load(Loader &loader, const QString &path)
{
    // waitFor runs an event loop until the task is done and returns its value.
    return QCoro::waitFor(capture(loader, path));
}

// Turns an unexpected error into the text <error> with a warning, so the QCOMPARE that follows
// fails with a readable message.
template <typename Loader>
QString loadText(Loader &loader, const QString &path)
{
    const Result result = load(loader, path);
    if (const FileError *error = std::get_if<FileError>(&result)) {
        qWarning("unexpected error: %s", qPrintable(error->message));
        return u"<error>"_s;
    }
    return std::get<QString>(result);
}

// Creates every task before awaiting the first one, so several loads are in flight together, then
// collects the results in the order of paths.
template <typename Loader>
QCoro::Task<QList<Result>> loadTogether(Loader &loader, QStringList paths)
{
    std::vector<QCoro::Task<Result>> started;
    for (const QString &path : paths)
        started.push_back(capture(loader, path));
    QList<Result> results;
    for (QCoro::Task<Result> &task : started) {
        Result result = co_await std::move(task);
        results.append(std::move(result));
    }
    co_return results;
}

// One DOMAIN rule and a FINAL rule with the given policy; changing the policy's length changes the
// file's size.
QString profileText(const QString &policy)
{
    return u"[Rule]\nDOMAIN,a.com,DIRECT\nFINAL,"_s + policy + u"\n"_s;
}

// The pointer only selects the overload: for a snapshot the wanted text is the file text, a bar
// and the policy.
QString expected(const ProfileSnapshotLoader *, const QString &policy)
{
    return profileText(policy) + u"|"_s + policy;
}

// For rule rows the FINAL row has an empty value, so "Proxy" gives the line FINAL,,Proxy.
QString expected(const RulePageLoader *, const QString &policy)
{
    return u"DOMAIN,a.com,DIRECT\nFINAL,,"_s + policy;
}

// files is declared before loader, so it is already built when the loader is constructed with it.
template <typename Loader>
struct Fixture {
    QTemporaryDir directory;
    std::shared_ptr<CountingFileOps> files = std::make_shared<CountingFileOps>();
    Loader loader { files };

    QString path(const QString &name) const { return directory.filePath(name); }
    QString want(const QString &policy) const { return expected(static_cast<const Loader *>(nullptr), policy); }
    int reads() const { return files->reads.loadAcquire(); }
};

// Walks through the cache key one part at a time; the read count proves which loads reached the
// disk.
template <typename Loader>
void checkUnchangedFileReadOnce()
{
    Fixture<Loader> f;
    const QString path = f.path(u"p.conf"_s);
    TestSupport::writeFile(path, profileText(u"Proxy"_s).toUtf8());
    QCOMPARE(loadText(f.loader, path), f.want(u"Proxy"_s));
    QCOMPARE(loadText(f.loader, path), f.want(u"Proxy"_s));
    QCOMPARE(f.reads(), 1);

    // Another size: read again.
    const timespec time = modified(path);
    // "Longer" is one character longer than "Proxy", and the old time is put back, so only the
    // size differs.
    TestSupport::writeFile(path, profileText(u"Longer"_s).toUtf8());
    setModified(path, time);
    QCOMPARE(loadText(f.loader, path), f.want(u"Longer"_s));
    QCOMPARE(f.reads(), 2);

    // Same size, another time: read again.
    TestSupport::writeFile(path, profileText(u"Shorts"_s).toUtf8());
    // "Shorts" has the same length as "Longer"; the time moves back 1 ns (or is set to 1 ns when
    // it was 0), so only the time differs.
    setModified(path, timespec { time.tv_sec, time.tv_nsec == 0 ? 1 : time.tv_nsec - 1 });
    QCOMPARE(loadText(f.loader, path), f.want(u"Shorts"_s));
    QCOMPARE(f.reads(), 3);

    // Same size and time: taken for unchanged, whatever the bytes say.
    const timespec same = modified(path);
    // "Sneaky" is also six letters, and the time is put back, so the cached "Shorts" is returned
    // with no read.
    TestSupport::writeFile(path, profileText(u"Sneaky"_s).toUtf8());
    setModified(path, same);
    QCOMPARE(loadText(f.loader, path), f.want(u"Shorts"_s));
    QCOMPARE(f.reads(), 3);

    // The key is the path string as given.
    QCOMPARE(loadText(f.loader, f.directory.path() + u"/./p.conf"_s), f.want(u"Sneaky"_s));
    QCOMPARE(f.reads(), 4);
}

template <typename Loader>
void checkErrorsKeepStaleEntry()
{
    Fixture<Loader> f;
    // A file that does not exist fails with ENOENT rather than giving an empty result.
    const Result missing = load(f.loader, f.path(u"missing.conf"_s));
    QVERIFY(std::holds_alternative<FileError>(missing));
    QCOMPARE(std::get<FileError>(missing).code, ENOENT);

    const QString path = f.path(u"p.conf"_s);
    const QByteArray good = profileText(u"Proxy"_s).toUtf8();
    TestSupport::writeFile(path, good);
    const timespec time = modified(path);
    QCOMPARE(loadText(f.loader, path), f.want(u"Proxy"_s));

    // \xff\xfe is not valid UTF-8; the load fails with EILSEQ after the read, which makes the
    // count 2.
    TestSupport::writeFile(path, QByteArray("[Rule]\nFINAL,\xff\xfe\n"));
    const Result undecodable = load(f.loader, path);
    QVERIFY(std::holds_alternative<FileError>(undecodable));
    QCOMPARE(std::get<FileError>(undecodable).code, EILSEQ);
    QCOMPARE(f.reads(), 2);

    // The entry made before the failure is still there: the old file back, not read again.
    TestSupport::writeFile(path, good);
    setModified(path, time);
    QCOMPARE(loadText(f.loader, path), f.want(u"Proxy"_s));
    QCOMPARE(f.reads(), 2);

    // A directory is no profile.
    QVERIFY(std::holds_alternative<FileError>(load(f.loader, f.directory.path())));
}

template <typename Loader>
void checkEmptiedWhenFull()
{
    Fixture<Loader> f;
    QStringList paths;
    // capacity + 1 files P0 to P<capacity>, one more than the cache can hold.
    for (qsizetype i = 0; i <= Loader::capacity; ++i) {
        paths.append(f.path(u"p"_s + QString::number(i) + u".conf"_s));
        TestSupport::writeFile(paths.last(), profileText(u"P"_s + QString::number(i)).toUtf8());
    }
    // The first pass fills the cache exactly, and the second pass hits every entry, so reads equal
    // capacity.
    for (qsizetype i = 0; i < Loader::capacity; ++i)
        QCOMPARE(loadText(f.loader, paths[i]), f.want(u"P"_s + QString::number(i)));
    for (qsizetype i = 0; i < Loader::capacity; ++i)
        loadText(f.loader, paths[i]);
    QCOMPARE(f.reads(), int(Loader::capacity));

    // One path more empties the cache first; then it holds the new entry alone.
    loadText(f.loader, paths.last());
    QCOMPARE(f.reads(), int(Loader::capacity) + 1);
    loadText(f.loader, paths.last());
    QCOMPARE(f.reads(), int(Loader::capacity) + 1);
    loadText(f.loader, paths[0]);
    loadText(f.loader, paths[1]);
    QCOMPARE(f.reads(), int(Loader::capacity) + 3);
}

template <typename Loader>
void checkOffMainThreadOneAtATime()
{
    // The loader's second argument is a hook run for each load with its path; here it counts the
    // calls, notes whether a call ran on the main thread, and tracks how many calls overlap.
    QTemporaryDir directory;
    QThread *const mainThread = QThread::currentThread();
    QAtomicInt running;
    QAtomicInt mostAtOnce;
    QAtomicInt onMain;
    QAtomicInt calls;
    auto files = std::make_shared<CountingFileOps>();
    Loader loader(files, [&](const QString &) {
        calls.fetchAndAddOrdered(1);
        if (QThread::currentThread() == mainThread)
            onMain.fetchAndAddOrdered(1);
        const int now = running.fetchAndAddOrdered(1) + 1;
        if (now > mostAtOnce.loadAcquire())
            mostAtOnce.storeRelease(now);
        // The 15 ms sleep widens the window in which two calls would overlap if the loader allowed
        // it.
        QThread::msleep(15);
        running.fetchAndAddOrdered(-1);
    });

    const QString a = directory.filePath(u"a.conf"_s);
    const QString b = directory.filePath(u"b.conf"_s);
    TestSupport::writeFile(a, profileText(u"A"_s).toUtf8());
    TestSupport::writeFile(b, profileText(u"B"_s).toUtf8());

    // Five loads of two paths, all started before any finishes.
    const QList<Result> results = QCoro::waitFor(loadTogether(loader, { a, b, a, b, a }));
    QCOMPARE(results.size(), 5);
    const QString wantA = expected(static_cast<const Loader *>(nullptr), u"A"_s);
    const QString wantB = expected(static_cast<const Loader *>(nullptr), u"B"_s);
    QCOMPARE(std::get<QString>(results[0]), wantA);
    QCOMPARE(std::get<QString>(results[1]), wantB);
    QCOMPARE(std::get<QString>(results[4]), wantA);
    // The hook runs for each load, cache hits included, so there are 5 calls but only 2 reads.
    QCOMPARE(calls.loadAcquire(), 5);
    QCOMPARE(onMain.loadAcquire(), 0);
    // At most one call runs at any moment.
    QCOMPARE(mostAtOnce.loadAcquire(), 1);
    // Calls for one path run in turn: the later ones find the first one's entry.
    QCOMPARE(files->reads.loadAcquire(), 2);
}

} // namespace

// Most slots run one generic check for each loader; snapshotSummary, sharedInstances and parse are
// written out below.
class TestProfileLoaders : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void snapshotSummary();
    void unchangedFileReadOnce() { checkUnchangedFileReadOnce<ProfileSnapshotLoader>(); }
    void unchangedRulesReadOnce() { checkUnchangedFileReadOnce<RulePageLoader>(); }
    void snapshotErrorsKeepStaleEntry() { checkErrorsKeepStaleEntry<ProfileSnapshotLoader>(); }
    void ruleErrorsKeepStaleEntry() { checkErrorsKeepStaleEntry<RulePageLoader>(); }
    void snapshotCacheEmptiedWhenFull() { checkEmptiedWhenFull<ProfileSnapshotLoader>(); }
    void ruleCacheEmptiedWhenFull() { checkEmptiedWhenFull<RulePageLoader>(); }
    void snapshotOffMainThread() { checkOffMainThreadOneAtATime<ProfileSnapshotLoader>(); }
    void rulesOffMainThread() { checkOffMainThreadOneAtATime<RulePageLoader>(); }
    void sharedInstances();
    void parse_data();
    void parse();
};

// The file starts with a UTF-8 byte-order mark and uses CR LF line ends.
void TestProfileLoaders::snapshotSummary()
{
    QTemporaryDir directory;
    const QString path = directory.filePath(u"p.conf"_s);
    const QByteArray bytes = "\xef\xbb\xbf[General]\r\napi-listen = 127.0.0.1:7000\r\n[Rule]\r\nFINAL,Proxy\r\n";
    TestSupport::writeFile(path, bytes);
    ProfileSnapshotLoader loader;
    QVERIFY(std::holds_alternative<QString>(load(loader, path))); // fails instead of hanging below
    // The same path again, awaited directly to get the Snapshot itself.
    const ProfileSnapshotLoader::Snapshot snapshot = QCoro::waitFor(loader.load(path));
    QCOMPARE(snapshot.text.toUtf8(), bytes); // the byte-order mark and CR LF kept
    // The mark hides neither the first header nor its entries.
    QCOMPARE(snapshot.summary.apiPort, std::optional<qint64>(7000));
    QCOMPARE(snapshot.summary.apiListen, std::optional(u"127.0.0.1:7000"_s));
    QCOMPARE(snapshot.summary.finalPolicy, u"Proxy"_s);
}

void TestProfileLoaders::sharedInstances()
{
    // shared() gives the same instance on every call.
    QCOMPARE(&ProfileSnapshotLoader::shared(), &ProfileSnapshotLoader::shared());
    QCOMPARE(&RulePageLoader::shared(), &RulePageLoader::shared());
    QTemporaryDir directory;
    const QString path = directory.filePath(u"p.conf"_s);
    TestSupport::writeFile(path, profileText(u"Proxy"_s).toUtf8());
    QCOMPARE(loadText(RulePageLoader::shared(), path), expected(static_cast<const RulePageLoader *>(nullptr), u"Proxy"_s));
}

void TestProfileLoaders::parse_data()
{
    // Each row gives the text to parse and the rows expected as id, type, value, policy and
    // options.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<RuleRow>>("rows");

    // With two fields the second is the policy, so FINAL gets an empty value.
    QTest::newRow("final") << u"[Rule]\nFINAL,Proxy\n"_s << QList<RuleRow> { { 1, u"FINAL"_s, {}, u"Proxy"_s, {} } };
    QTest::newRow("final in lower case") << u"[Rule]\nfinal,DIRECT,dns-failed\n"_s
                                         << QList<RuleRow> { { 1, u"final"_s, {}, u"DIRECT"_s, u"dns-failed"_s } };
    QTest::newRow("final alone") << u"[Rule]\nFINAL\n"_s << QList<RuleRow> { { 1, u"FINAL"_s, {}, {}, {} } };
    // Spaces around fields are trimmed, and every field after the policy is joined into options
    // with commas and no spaces.
    QTest::newRow("options joined")
        << u"[Rule]\nIP-CIDR, 10.0.0.0/8 ,DIRECT,no-resolve, extra\n"_s
        << QList<RuleRow> { { 1, u"IP-CIDR"_s, u"10.0.0.0/8"_s, u"DIRECT"_s, u"no-resolve,extra"_s } };
    QTest::newRow("type alone") << u"[Rule]\nGEOIP\n"_s << QList<RuleRow> { { 1, u"GEOIP"_s, {}, {}, {} } };
    QTest::newRow("no rule section") << u"[General]\nloglevel = info\n"_s << QList<RuleRow> {};
    QTest::newRow("empty text") << QString() << QList<RuleRow> {};
    QTest::newRow("byte-order mark before the section")
        << u"\uFEFF[Rule]\r\nFINAL,Proxy\r\n"_s << QList<RuleRow> { { 1, u"FINAL"_s, {}, u"Proxy"_s, {} } };
    // Ids count rules only, across every [Rule] section; lines starting with # or ;, blank lines
    // and other sections are skipped, and leading spaces are trimmed.
    QTest::newRow("comments and blanks take no id")
        << u"[Rule]\n# c\nDOMAIN,a.com,A\n\n; c\n  DOMAIN-SUFFIX,b.com,B\n[Proxy]\nX = direct\n[Rule]\nFINAL,C\n"_s
        << QList<RuleRow> { { 1, u"DOMAIN"_s, u"a.com"_s, u"A"_s, {} },
                            { 2, u"DOMAIN-SUFFIX"_s, u"b.com"_s, u"B"_s, {} },
                            { 3, u"FINAL"_s, {}, u"C"_s, {} } };
    QTest::newRow("CR LF") << u"[Rule]\r\nDOMAIN,a.com,A\r\nFINAL,B\r\n"_s
                           << QList<RuleRow> { { 1, u"DOMAIN"_s, u"a.com"_s, u"A"_s, {} },
                                               { 2, u"FINAL"_s, {}, u"B"_s, {} } };
    // Commas inside the parentheses stay in the value, so the policy is still the third field.
    QTest::newRow("logical rule keeps its commas")
        << u"[Rule]\nAND,((DOMAIN,a.com),(DST-PORT,443)),Proxy\n"_s
        << QList<RuleRow> { { 1, u"AND"_s, u"((DOMAIN,a.com),(DST-PORT,443))"_s, u"Proxy"_s, {} } };
    // The section header match is case-sensitive, so [rule] yields no rows.
    QTest::newRow("lower-case header is another section") << u"[rule]\nFINAL,A\n"_s << QList<RuleRow> {};
}

void TestProfileLoaders::parse()
{
    QFETCH(QString, text);
    QFETCH(QList<RuleRow>, rows);
    QCOMPARE(RulePageLoader::parse(text), rows);
}

PALVEX_TEST_GUILESS_MAIN(TestProfileLoaders)
#include "tst_profileloaders.moc"
