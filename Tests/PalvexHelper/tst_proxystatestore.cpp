/*
 * Tests the on-disk backup of proxy snapshots as root, since init skips every test otherwise. Each
 * test builds a fresh PrivateRunDir, points a ProxyStateStore at a directory under it with the
 * test's own euid, and drives load and save against the real file system. The tests cover
 * directory creation, round trips and removal by the empty set, and refusal of a file, directory
 * or ancestor with the wrong owner, mode, link count or type, where both calls must leave the disk
 * as it was. They also cover refusal of malformed content, a failed write that leaves the old file
 * whole, and the directory taken from the environment.
 */
#include "PalvexHelper/ProxyStateStore.h"
#include "PalvexHelper/SystemProxyMessages.h"

#include "PrivateRunDir.h"
#include "TestSupport.h"

#include <QDir>
#include <QTest>

#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Any uid other than root's serves; chown to it makes an entry foreign to a store built with the
// test's euid, which is 0 here.
constexpr uid_t otherUser = 4242;

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// lstat reports a symbolic link's own mode, not its target's; a missing path gives 0, so a
// comparison with 0700 fails instead of reading garbage; the mask keeps permission, setuid, setgid
// and sticky bits and drops the file type.
mode_t modeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(encoded(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// The explicit chmod makes the mode independent of the umask; the default 0600 is the mode a saved
// backup has in savesAndLoads.
void writePrivate(const QString &path, const QByteArray &bytes, mode_t mode = 0600)
{
    writeFile(path, bytes);
    QCOMPARE(::chmod(encoded(path).constData(), mode), 0);
}

// Hidden and system entries are listed too, so a leftover dot-named temporary file or a dangling
// symbolic link would show up in a comparison.
QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A1 carries a non-ASCII PAC URL, a boolean and a non-integer number that must survive a round
// trip; B2 has an empty original.
const ProxySnapshotSet sample {
    { u"A1"_s, { { { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"10.0.0.1"_s }, { u"HTTPPort"_s, 3128 },
                   { u"ProxyAutoConfigURLString"_s, u"http://wpad/代理.pac"_s } },
                 { { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"127.0.0.1"_s }, { u"HTTPPort"_s, 6152 },
                   { u"SOCKSEnable"_s, ProxyValue::fromJson(true) }, { u"SOCKSPort"_s, ProxyValue::fromJson(1080.5) } } } },
    { u"B2"_s, { {}, { { u"ProxyAutoDiscoveryEnable"_s, 0 } } } },
};

// Well-formed backup with an extra "note" key, used as the file's content where the refusal must
// come from the file's place or metadata alone.
const QByteArray valid = R"({"version":1,"services":{"A":{"original":{},"applied":{"HTTPEnable":1},"note":"ignored"}}})";

} // namespace

class ProxyStateStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("the backup store's roots need root (a root-owned directory under /run)");
    }

    // A load over a directory that does not exist yet creates it and its missing parents with mode
    // 0700, gives the empty set and writes no file.
    void firstLoadMakesThePrivateDirectory()
    {
        PrivateRunDir root;
        const QString directory = root.path() + u"/var/lib/proxy-state"_s;
        ProxyStateStore store(directory, ::geteuid());
        QVERIFY(store.load().isEmpty());
        QCOMPARE(modeOf(directory), mode_t(0700));
        QCOMPARE(modeOf(root.path() + u"/var/lib"_s), mode_t(0700));
        QVERIFY(entries(directory).isEmpty());
    }

    void savesAndLoads()
    {
        PrivateRunDir root;
        const QString directory = root.path() + u"/state"_s;
        ProxyStateStore store(directory, ::geteuid());
        store.save(sample);
        QCOMPARE(entries(directory), QStringList { u"system-proxy.json"_s }); // no temporary file left
        QCOMPARE(modeOf(store.filePath()), mode_t(0600));
        QCOMPARE(store.load(), sample);

        // Integers are written as integers, everything else as it was read.
        const boost::json::value written = boost::json::parse(readFile(store.filePath()).toStdString());
        // HTTPPort was given as the integer 3128 and must come back as int64, and fromJson(true)
        // must stay a JSON boolean rather than become a number.
        const auto &applied = written.at("services").at("A1").at("applied");
        QVERIFY(applied.at("HTTPPort").is_int64());
        QVERIFY(applied.at("SOCKSEnable").is_bool());
        QCOMPARE(written.at("version"), boost::json::value(1));

        // A second save replaces the file.
        const ProxySnapshotSet one { { u"B2"_s, sample[u"B2"_s] } };
        store.save(one);
        // A second store over the same directory reads the replaced file, so the result comes from
        // disk and not from the first store's memory.
        QCOMPARE(ProxyStateStore(directory, ::geteuid()).load(), one);

        // The empty set removes the file; with no file it does nothing.
        store.save({});
        QVERIFY(entries(directory).isEmpty());
        store.save({});
        QVERIFY(store.load().isEmpty());
    }

    // Each row names a fault that refusesWhatItCannotTrust builds, the message expected from both
    // load and save, and an errno whose system text stands in when the message is empty.
    void refusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message"); // empty: the system's text for `code`
        QTest::addColumn<int>("code");

        const QString file = SystemProxyMessages::unsafeFile;
        QTest::newRow("file of 4,194,305 bytes") << u"big"_s << file << 0;
        QTest::newRow("file mode 0640") << u"mode0640"_s << file << 0;
        QTest::newRow("file of another owner") << u"fileOwner"_s << file << 0;
        QTest::newRow("file with two links") << u"hardLink"_s << file << 0;
        QTest::newRow("file is a directory") << u"fileDirectory"_s << file << 0;
        QTest::newRow("file is a symbolic link") << u"symlink"_s << QString() << ELOOP;
        QTest::newRow("directory mode 0755") << u"directory0755"_s << SystemProxyMessages::unsafeDirectory << 0;
        QTest::newRow("directory of another owner") << u"directoryOwner"_s << SystemProxyMessages::unsafeDirectory << 0;
        QTest::newRow("directory is a symbolic link") << u"directoryLink"_s << SystemProxyMessages::unsafeDirectory << 0;
        QTest::newRow("group-writable ancestor") << u"ancestorWritable"_s << SystemProxyMessages::unsafeAncestor << 0;
        QTest::newRow("ancestor of another owner") << u"ancestorOwner"_s << SystemProxyMessages::unsafeAncestor << 0;
    }
    // Builds parent/state at 0700 each, applies the row's fault, then requires load and save to
    // throw the same message. It does so once with the empty set, which would otherwise remove the
    // file, and once with sample, which would otherwise replace it. The listing and bytes must be
    // unchanged afterwards.
    void refusesWhatItCannotTrust()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(int, code);

        PrivateRunDir root;
        const QString parent = root.path() + u"/parent"_s;
        const QString directory = parent + u"/state"_s;
        QVERIFY(QDir().mkpath(directory));
        // mkpath's mode depends on the umask; setting both to 0700 leaves the row's fault as the
        // only one.
        QCOMPARE(::chmod(encoded(parent).constData(), 0700), 0);
        QCOMPARE(::chmod(encoded(directory).constData(), 0700), 0);
        const QString path = directory + u"/system-proxy.json"_s;
        const QByteArray pathBytes = encoded(path);

        // Spaces after the JSON keep it parseable, so the total size of 4,194,305 bytes is the
        // only thing wrong.
        if (setup == u"big")
            writePrivate(path, valid + QByteArray(4194305 - valid.size(), ' '));
        else if (setup == u"mode0640")
            writePrivate(path, valid, 0640);
        else if (setup == u"fileOwner") {
            writePrivate(path, valid);
            QCOMPARE(::chown(pathBytes.constData(), otherUser, otherUser), 0);
        } else if (setup == u"hardLink") {
            writePrivate(path, valid);
            // A second name in the same directory raises the file's link count to two.
            QCOMPARE(::link(pathBytes.constData(), encoded(directory + u"/copy"_s).constData()), 0);
        } else if (setup == u"fileDirectory")
            QCOMPARE(::mkdir(pathBytes.constData(), 0700), 0);
        else if (setup == u"symlink") {
            writePrivate(directory + u"/real.json"_s, valid);
            // The relative target resolves inside the state directory to a valid private file, so
            // only the link itself is at fault.
            QCOMPARE(::symlink("real.json", pathBytes.constData()), 0);
        } else if (setup == u"directory0755")
            QCOMPARE(::chmod(encoded(directory).constData(), 0755), 0);
        else if (setup == u"directoryOwner")
            QCOMPARE(::chown(encoded(directory).constData(), otherUser, 0), 0);
        else if (setup == u"directoryLink") {
            // The state directory becomes a link to a 0700 sibling that would pass on its own.
            QVERIFY(QDir(directory).removeRecursively());
            QVERIFY(QDir().mkpath(parent + u"/elsewhere"_s));
            QCOMPARE(::chmod(encoded(parent + u"/elsewhere"_s).constData(), 0700), 0);
            QCOMPARE(::symlink("elsewhere", encoded(directory).constData()), 0);
        } else if (setup == u"ancestorWritable")
            QCOMPARE(::chmod(encoded(parent).constData(), 0770), 0);
        else if (setup == u"ancestorOwner")
            QCOMPARE(::chown(encoded(parent).constData(), otherUser, 0), 0);

        // strerror's text is in the local 8-bit encoding, hence fromLocal8Bit.
        const QString expected = message.isEmpty() ? QString::fromLocal8Bit(strerror(code)) : message;
        const QStringList before = entries(directory);
        QByteArray bytesBefore;
        // QFileInfo follows links; bytesBefore stays null when the path is missing or not a
        // regular file, which skips the final byte check.
        if (QFileInfo(path).isFile())
            bytesBefore = readFile(path);

        ProxyStateStore store(directory, ::geteuid());
        for (const ProxySnapshotSet &set : { ProxySnapshotSet(), sample }) {
            try {
                store.load();
                QFAIL("an untrusted backup was loaded");
            } catch (const ProxyStateError &error) {
                QCOMPARE(error.message, expected);
            }
            // Neither written over nor removed: an untrusted file is cleared by hand.
            try {
                store.save(set);
                QFAIL("an untrusted backup was saved over");
            } catch (const ProxyStateError &error) {
                QCOMPARE(error.message, expected);
            }
        }
        QCOMPARE(entries(directory), before);
        if (!bytesBefore.isNull())
            QCOMPARE(readFile(path), bytesBefore);
    }

    // Rows expecting invalidFormat break the root, version or services structure; rows expecting
    // invalidContent break a service entry's fields. Version 1.0 is refused even though it equals
    // 1 numerically.
    void refusesBadContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString format = SystemProxyMessages::invalidFormat;
        const QString content = SystemProxyMessages::invalidContent;
        QTest::newRow("version 2") << QByteArray(R"({"version":2,"services":{}})") << format;
        QTest::newRow("version 1.0") << QByteArray(R"({"version":1.0,"services":{}})") << format;
        QTest::newRow("version as text") << QByteArray(R"({"version":"1","services":{}})") << format;
        QTest::newRow("no services") << QByteArray(R"({"version":1})") << format;
        QTest::newRow("a service that is no object") << QByteArray(R"({"version":1,"services":{"A":[]}})") << format;
        QTest::newRow("a list at the root") << QByteArray(R"([1])") << format;
        QTest::newRow("entry without applied") << QByteArray(R"({"version":1,"services":{"A":{"original":{}}}})") << content;
        QTest::newRow("original no object") << QByteArray(R"({"version":1,"services":{"A":{"original":1,"applied":{}}}})") << content;
    }
    void refusesBadContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        PrivateRunDir root;
        // The first load creates the directory so the file can be written at filePath;
        // writePrivate's 0600 leaves the content as the only fault.
        ProxyStateStore store(root.path() + u"/state"_s, ::geteuid());
        store.load();
        writePrivate(store.filePath(), bytes);
        try {
            store.load();
            QFAIL("a bad backup was loaded");
        } catch (const ProxyStateError &error) {
            QCOMPARE(error.message, message);
        }
    }

    void reportsAFileThatIsNoJson()
    {
        PrivateRunDir root;
        ProxyStateStore store(root.path() + u"/state"_s, ::geteuid());
        store.load();
        // Truncated JSON; the parser's error is reported prefixed with the file's path and ": ".
        writePrivate(store.filePath(), R"({"version":1,)");
        try {
            store.load();
            QFAIL("a truncated backup was loaded");
        } catch (const ProxyStateError &error) {
            QVERIFY2(error.message.startsWith(store.filePath() + u": "_s), qPrintable(error.message));
        }
    }

    void aFailedWriteLeavesNoTemporaryFile()
    {
        PrivateRunDir root;
        const QString directory = root.path() + u"/state"_s;
        ProxyStateStore store(directory, ::geteuid());
        const ProxySnapshotSet first { { u"B2"_s, sample[u"B2"_s] } };
        store.save(first);
        const QByteArray saved = readFile(store.filePath());

        // A file size limit below the new content makes the write itself fail with EFBIG.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit oldLimit {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
        struct rlimit limit = oldLimit;
        // 16 bytes is below what sample encodes to, so save fails during its write.
        limit.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Stays 0 if save does not throw, which fails the EFBIG comparison below.
        int code = 0;
        try {
            store.save(sample);
        } catch (const ProxyStateError &error) {
            code = error.code;
        }
        ::setrlimit(RLIMIT_FSIZE, &oldLimit);
        ::signal(SIGXFSZ, oldHandler);

        // Only the final file remains, with its old bytes and content intact.
        QCOMPARE(code, EFBIG);
        QCOMPARE(entries(directory), QStringList { u"system-proxy.json"_s });
        QCOMPARE(readFile(store.filePath()), saved);
        QCOMPARE(store.load(), first);
    }

    void directoryFromEnvironment()
    {
        QProcessEnvironment env;
        // With the variable unset the default directory is used; when it is set, its value is
        // taken as is.
        QCOMPARE(ProxyStateStore::directoryFromEnvironment(env), u"/var/lib/palvex/proxy-state"_s);
        env.insert(u"PALVEX_HELPER_PROXY_STATE_DIR"_s, u"/run/x"_s);
        QCOMPARE(ProxyStateStore::directoryFromEnvironment(env), u"/run/x"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(ProxyStateStoreTest)
#include "tst_proxystatestore.moc"
