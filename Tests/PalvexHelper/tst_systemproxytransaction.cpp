/*
 * Tests applyPreferences, which turns the system proxy on or off. It runs first against in-memory
 * fakes whose steps can each be made to throw at a chosen call, then against the file backend and
 * the on-disk backup store. Each data row runs the same call twice: once on a fault-free machine
 * to record the settings and backup a success leaves, then on a machine carrying the row's faults.
 * The faulted result is then compared, service by service, with either the state before the call
 * or the state after a success. The file test checks which proxy keys are rewritten and which
 * survive, the file mode, refusal while another process holds the lock, exact restoration on
 * turning off, and that an unparsable document is left alone.
 */
#include "PalvexHelper/ProxyStateStore.h"
#include "PalvexHelper/SystemProxyMessages.h"
#include "PalvexHelper/SystemProxyTransaction.h"

#include "PalvexHelperShared/FileProxyBackend.h"

#include "PrivateRunDir.h"
#include "TestSupport.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace HelperSystemProxy;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

// Every backend fault throws this text, so the expected backend messages end in ": boom".
const QString boom = u"boom"_s;

// Settings in memory; any call of any step can be made to fail.
class FakeBackend final : public ProxySettingsBackend {
public:
    QList<NetworkService> stored;
    // hit counts calls per step, so "set:A:2" fails only the second set of service A, for example
    // the one a rollback makes after "set:A:1" succeeded.
    QSet<QString> faults; // "<step>:<call number>", the step of a set being "set:<service id>"
    QHash<QString, int> calls;
    // Configurations set since the last copy. Only commit moves them into stored, so a set without
    // a commit never shows in stored.
    QMap<QString, ProxyConfiguration> session;
    std::optional<uid_t> peer;
    bool locked = false;
    // Incremented before hit, so a commit that throws is still counted. The "commit" row expects
    // 2: the failed commit plus the rollback's.
    int commits = 0;

    void open(std::optional<uid_t> peerUid) override
    {
        hit(u"open"_s);
        peer = peerUid;
    }
    void tryLock() override
    {
        hit(u"lock"_s);
        locked = true;
    }
    QList<NetworkService> copyServices() override
    {
        hit(u"copy"_s);
        // Each copy starts a fresh session, dropping any sets that were never committed.
        session.clear();
        return stored;
    }
    void setConfiguration(const QString &id, const ProxyConfiguration &configuration) override
    {
        hit(u"set:"_s + id);
        session.insert(id, configuration);
    }
    void commit() override
    {
        ++commits;
        hit(u"commit"_s);
        for (NetworkService &service : stored)
            if (session.contains(service.id))
                service.proxies = session.value(service.id);
        session.clear();
    }
    void apply() override { hit(u"apply"_s); }
    // Never calls hit, so unlocking cannot fail; every row checks that locked ends false.
    void unlock() noexcept override { locked = false; }

private:
    // With "commit:1" in faults, the first commit throws after ++commits but before stored
    // changes, which models a failed save.
    void hit(const QString &step)
    {
        const int n = ++calls[step];
        if (faults.contains(step + u':' + QString::number(n)))
            throw ProxyBackendError { boom };
    }
};

class FakeStore final : public ProxySnapshotStore {
public:
    // Saving an empty set resets this, so removing the backup shows as file becoming empty.
    std::optional<ProxySnapshotSet> file; // none: no backup file
    QSet<QString> faults;                 // "load:<n>", "save:<n>"
    // Each counter is incremented before the fault check, so "save:2" fails the second save of a
    // run.
    int loads = 0, saves = 0;

    ProxySnapshotSet load() override
    {
        // A load failure carries errno 0 and a save failure carries EIO.
        if (faults.contains(u"load:"_s + QString::number(++loads)))
            throw ProxyStateError { u"load failed"_s, 0 };
        return file.value_or(ProxySnapshotSet());
    }
    void save(const ProxySnapshotSet &snapshots) override
    {
        if (faults.contains(u"save:"_s + QString::number(++saves)))
            throw ProxyStateError { u"save failed"_s, EIO };
        if (snapshots.isEmpty())
            file.reset();
        else
            file = snapshots;
    }
};

// HTTP host and port, then SOCKS host and port. The file test expects 6152 for HTTP and HTTPS, and
// 6153 for SOCKS.
const Endpoints core { u"127.0.0.1"_s, 6152, u"127.0.0.1"_s, 6153 };

// The user's own settings, which turning off must give back unchanged.
const ProxyConfiguration user {
    { u"HTTPEnable"_s, 1 }, { u"HTTPProxy"_s, u"10.0.0.1"_s }, { u"HTTPPort"_s, 3128 },
    { u"SOCKSEnable"_s, 0 }, { u"ProxyAutoDiscoveryEnable"_s, 1 }, { u"ExceptionsList"_s, u"*.local"_s },
};

struct Machine {
    FakeBackend backend;
    FakeStore store;
};

// "off": the user's settings and no backup; "on": after the daemon turned the proxy on;
// "disabled": only services that are switched off.
void prepare(Machine &m, const QString &start)
{
    // A and B are enabled and C is not. Every success row expects 'b' for C, because a disabled
    // service is never changed.
    m.backend.stored = { { u"A"_s, u"Wi-Fi"_s, true, user }, { u"B"_s, u"Ethernet"_s, true, {} }, { u"C"_s, u"VPN"_s, false, user } };
    if (start == u"disabled")
        m.backend.stored[0].enabled = m.backend.stored[1].enabled = false;
    if (start == u"on") {
        // The "on" start runs the real transaction without faults. The counters are then reset, so
        // the row's fault numbers and expected commits count only the call under test.
        applyPreferences(m.backend, m.store, true, core, 1000);
        m.backend.calls.clear();
        m.backend.commits = 0;
        m.store.loads = m.store.saves = 0;
    }
}

// The strerror text that failure messages embed, e.g. for EWOULDBLOCK.
QString systemText(int code) { return QString::fromLocal8Bit(strerror(code)); }

// Documents are compared after parsing, so formatting differences do not matter.
boost::json::value parsed(const QByteArray &bytes) { return boost::json::parse(std::string_view(bytes.constData(), size_t(bytes.size()))); }

} // namespace

class SystemProxyTransactionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stepsAndRollback_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("message");  // empty: success
        // For example "abb" means that A must equal its state after a success, while B and C keep
        // their earlier state.
        QTest::addColumn<QString>("settings"); // per service A, B, C: 'b' as before the call, 'a' as after a success
        QTest::addColumn<QString>("backup");   // "before" or "after"
        QTest::addColumn<int>("commits");

        // Appended to the message whenever the rollback fails as well.
        const QString suffix = SystemProxyMessages::rollbackFailed;
        QTest::newRow("on") << true << u"off"_s << QStringList() << QString() << u"aab"_s << u"after"_s << 1;
        QTest::newRow("off") << false << u"on"_s << QStringList() << QString() << u"aab"_s << u"after"_s << 1;
        // Turning on an already-on system commits nothing and keeps the existing backup.
        QTest::newRow("on again changes nothing") << true << u"on"_s << QStringList() << QString() << u"bbb"_s << u"before"_s << 0;
        QTest::newRow("every service disabled") << true << u"disabled"_s << QStringList() << SystemProxyMessages::noEnabledService
                                                << u"bbb"_s << u"before"_s << 0;

        // Before anything changes: no rollback needed.
        QTest::newRow("open") << true << u"off"_s << QStringList { u"open:1"_s } << u"无法读取网络设置: boom"_s << u"bbb"_s << u"before"_s << 0;
        QTest::newRow("lock") << true << u"off"_s << QStringList { u"lock:1"_s }
                              << u"网络设置正在被其他程序修改，请稍后重试: boom"_s << u"bbb"_s << u"before"_s << 0;
        QTest::newRow("copy") << true << u"off"_s << QStringList { u"copy:1"_s } << u"无法读取网络服务: boom"_s << u"bbb"_s << u"before"_s << 0;
        QTest::newRow("load") << false << u"on"_s << QStringList { u"load:1"_s } << u"load failed"_s << u"bbb"_s << u"before"_s << 0;
        // The backup is saved before any setting changes, so failing that first save leaves
        // everything as it was.
        QTest::newRow("save before turning on") << true << u"off"_s << QStringList { u"save:1"_s } << u"save failed"_s
                                                << u"bbb"_s << u"before"_s << 0;
        QTest::newRow("save before turning off") << false << u"on"_s << QStringList { u"save:1"_s } << u"save failed"_s
                                                 << u"bbb"_s << u"before"_s << 0;

        // After the first change: rolled back completely.
        QTest::newRow("set of B") << true << u"off"_s << QStringList { u"set:B:1"_s } << u"无法设置系统代理: boom"_s
                                  << u"bbb"_s << u"before"_s << 1;
        QTest::newRow("commit") << true << u"off"_s << QStringList { u"commit:1"_s } << u"无法保存系统代理: boom"_s
                                << u"bbb"_s << u"before"_s << 2;
        QTest::newRow("apply") << true << u"off"_s << QStringList { u"apply:1"_s } << u"无法应用系统代理: boom"_s
                               << u"bbb"_s << u"before"_s << 2;
        QTest::newRow("off: set of A") << false << u"on"_s << QStringList { u"set:A:1"_s } << u"无法设置系统代理: boom"_s
                                       << u"bbb"_s << u"before"_s << 1;
        // Turning off saves twice, once before the change and once to remove the backup. Failing
        // the second save after the commit forces a rollback commit.
        QTest::newRow("off: removing the backup") << false << u"on"_s << QStringList { u"save:2"_s } << u"save failed"_s
                                                  << u"bbb"_s << u"before"_s << 2;

        // The rollback fails too: the message says so and the backup of the change stays.
        QTest::newRow("set of B, A not put back") << true << u"off"_s << QStringList { u"set:B:1"_s, u"set:A:2"_s }
                                                  << u"无法设置系统代理: boom"_s + suffix << u"abb"_s << u"after"_s << 1;
        QTest::newRow("commit twice") << true << u"off"_s << QStringList { u"commit:1"_s, u"commit:2"_s }
                                      << u"无法保存系统代理: boom"_s + suffix << u"bbb"_s << u"after"_s << 2;
        QTest::newRow("apply twice") << true << u"off"_s << QStringList { u"apply:1"_s, u"apply:2"_s }
                                     << u"无法应用系统代理: boom"_s + suffix << u"bbb"_s << u"after"_s << 2;
        // The settings are rolled back, but restoring the earlier backup fails, so the file still
        // holds the backup written for this call.
        QTest::newRow("set of B, old backup not saved") << true << u"off"_s << QStringList { u"set:B:1"_s, u"save:2"_s }
                                                        << u"无法设置系统代理: boom"_s + suffix << u"bbb"_s << u"after"_s << 1;
        // Here the backup stays as before the call, matching A, which could not be put back and so
        // is still on.
        QTest::newRow("off: removing the backup, then A not put back") << false << u"on"_s
                                                                       << QStringList { u"save:2"_s, u"set:A:2"_s }
                                                                       << u"save failed"_s + suffix << u"abb"_s << u"before"_s << 2;
    }
    void stepsAndRollback()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, start);
        QFETCH(QStringList, faults);
        QFETCH(QString, message);
        QFETCH(QString, settings);
        QFETCH(QString, backup);
        QFETCH(int, commits);

        // What the same call does when nothing fails.
        Machine reference;
        prepare(reference, start);
        const QList<NetworkService> before = reference.backend.stored;
        const std::optional<ProxySnapshotSet> backupBefore = reference.store.file;
        try {
            // A peer uid is passed only when turning on; the assertion at the end checks that open
            // received it.
            applyPreferences(reference.backend, reference.store, enabled, core, enabled ? std::optional<uid_t>(1000) : std::nullopt);
        } catch (const Failure &) {
        }
        const QList<NetworkService> after = reference.backend.stored;
        const std::optional<ProxySnapshotSet> backupAfter = reference.store.file;

        Machine m;
        prepare(m, start);
        for (const QString &fault : faults)
            (fault.startsWith(u"load") || fault.startsWith(u"save") ? m.store.faults : m.backend.faults).insert(fault);
        QString thrown;
        try {
            applyPreferences(m.backend, m.store, enabled, core, enabled ? std::optional<uid_t>(1000) : std::nullopt);
        } catch (const Failure &failure) {
            thrown = failure.message;
        }
        QCOMPARE(thrown, message);
        // Whatever failed, the lock must be released.
        QVERIFY(!m.backend.locked);
        QCOMPARE(m.backend.commits, commits);
        for (int i = 0; i < settings.size(); ++i)
            QCOMPARE(m.backend.stored[i], (settings[i] == u'a' ? after : before)[i]);
        QCOMPARE(m.store.file, backup == u"after" ? backupAfter : backupBefore);
        // When open itself throws, hit fires before peer is assigned, so nothing is recorded to
        // compare.
        if (!faults.contains(u"open:1"_s))
            QCOMPARE(m.backend.peer, enabled ? std::optional<uid_t>(1000) : std::nullopt);
    }

    void againstTheFileBackend()
    {
        PrivateRunDir root;
        if (!root.isValid())
            QSKIP("the backup store's roots need root (a root-owned directory under /run)");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"network-services.json"_s);
        const QByteArray original = R"({"version":"test","services":[
  {"id":"1F0C","name":"Wi-Fi","enabled":true,"device":"wlan0","proxies":{
     "HTTPEnable":1,"HTTPProxy":"10.0.0.1","HTTPPort":3128,"HTTPSEnable":0,
     "ProxyAutoConfigEnable":1,"ProxyAutoConfigURLString":"http://wpad/p.pac","ProxyAutoDiscoveryEnable":1,
     "ExceptionsList":["*.local","169.254/16"],"ExcludeSimpleHostnames":1}},
  {"id":"2E11","name":"Ethernet","enabled":true},
  {"id":"3D22","name":"VPN","enabled":false,"proxies":{"SOCKSEnable":1,"SOCKSProxy":"10.8.0.1","SOCKSPort":1080}}
]})";
        writeFile(path, original);
        ::chmod(QFile::encodeName(path).constData(), 0644);
        FileProxyBackend backend(path);
        ProxyStateStore store(root.path() + u"/proxy-state"_s, ::geteuid());

        applyPreferences(backend, store, true, core, 1000);

        const boost::json::value on = parsed(readFile(path));
        const auto &services = on.at("services").as_array();
        // Both enabled services get HTTP, HTTPS and SOCKS pointed at the core, with auto-config
        // and auto-discovery switched off.
        for (const size_t i : { 0, 1 }) {
            const auto &proxies = services[i].at("proxies").as_object();
            for (const char *prefix : { "HTTP", "HTTPS" }) {
                QCOMPARE(proxies.at(std::string(prefix) + "Enable"), boost::json::value(1));
                QCOMPARE(proxies.at(std::string(prefix) + "Proxy"), boost::json::value("127.0.0.1"));
                QCOMPARE(proxies.at(std::string(prefix) + "Port"), boost::json::value(6152));
            }
            QCOMPARE(proxies.at("SOCKSEnable"), boost::json::value(1));
            QCOMPARE(proxies.at("SOCKSProxy"), boost::json::value("127.0.0.1"));
            QCOMPARE(proxies.at("SOCKSPort"), boost::json::value(6153));
            QCOMPARE(proxies.at("ProxyAutoConfigEnable"), boost::json::value(0));
            QCOMPARE(proxies.at("ProxyAutoDiscoveryEnable"), boost::json::value(0));
        }
        // Keys unrelated to the endpoints, and other service fields, must survive turning on.
        const auto &wifi = services[0].at("proxies").as_object();
        QCOMPARE(wifi.at("ProxyAutoConfigURLString"), boost::json::value("http://wpad/p.pac"));
        QCOMPARE(wifi.at("ExceptionsList"), parsed(R"(["*.local","169.254/16"])"));
        QCOMPARE(wifi.at("ExcludeSimpleHostnames"), boost::json::value(1));
        QCOMPARE(services[0].at("device"), boost::json::value("wlan0"));
        QCOMPARE(services[2], parsed(original).at("services").at(2)); // disabled: untouched
        QCOMPARE(on.at("version"), boost::json::value("test"));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
        // The backup holds one entry per enabled service, keyed by service id; disabled C has
        // none.
        QCOMPARE(store.load().keys(), (QStringList { u"1F0C"_s, u"2E11"_s }));

        // Another holder of the lock: refused at once, nothing changed.
        const QByteArray onBytes = readFile(path);
        const QByteArray backupBytes = readFile(store.filePath());
        // Takes the backend's lock from a second descriptor with a non-blocking flock. The
        // transaction must fail at once with the EWOULDBLOCK text and leave both files
        // byte-identical.
        const int other = ::open(QFile::encodeName(backend.lockPath()).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        try {
            applyPreferences(backend, store, false, core, std::nullopt);
            QFAIL("turned off while another program held the lock");
        } catch (const Failure &failure) {
            QCOMPARE(failure.message, u"网络设置正在被其他程序修改，请稍后重试: "_s + backend.lockPath() + u": "_s + systemText(EWOULDBLOCK));
        }
        ::close(other);
        QCOMPARE(readFile(path), onBytes);
        QCOMPARE(readFile(store.filePath()), backupBytes);

        // Turning off gives back exactly the original document and removes the backup.
        applyPreferences(backend, store, false, core, std::nullopt);
        // Equality also requires that Ethernet, which had no "proxies" key, has none again.
        QCOMPARE(parsed(readFile(path)), parsed(original));
        QVERIFY(!QFileInfo::exists(store.filePath()));
        // Nothing else, such as a temporary file, may be left in the store's directory.
        QCOMPARE(QDir(store.directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // A document that does not parse fails the copy and is never rewritten.
        writeFile(path, "{\"services\":");
        try {
            applyPreferences(backend, store, true, core, 1000);
            QFAIL("a broken document was changed");
        } catch (const Failure &failure) {
            QVERIFY2(failure.message.startsWith(u"无法读取网络服务: "_s + path + u": "_s), qPrintable(failure.message));
        }
        QCOMPARE(readFile(path), QByteArray("{\"services\":"));
        // A failed copy must not write a backup either.
        QVERIFY(!QFileInfo::exists(store.filePath()));
    }
};

PALVEX_TEST_GUILESS_MAIN(SystemProxyTransactionTest)
#include "tst_systemproxytransaction.moc"
