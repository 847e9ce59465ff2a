/*
 * Tests FileProxyBackend and ProxyValue: how proxy values compare and round-trip through
 * Boost.JSON, how a JSON document of network services is read, edited and written back, and how
 * bad or missing documents and a held lock fail with ProxyBackendError. Reading needs no session.
 * Writing in these tests goes open, tryLock, copyServices, setConfiguration per service, then
 * commit, apply and unlock, and nothing reaches the file before commit. The backend kind and file
 * come from environment variables, and an unknown kind only fails once its session is opened.
 */
#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/ProxyValue.h"

#include "TestSupport.h"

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
using TestSupport::readFile;
using TestSupport::writeFile;

// Registers ProxyValue with Qt's meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(ProxyValue)

namespace {

// Builds a ProxyValue from JSON text, so rows state values the way the parser reads them from a
// document.
ProxyValue json(const char *text) { return ProxyValue::fromJson(boost::json::parse(text)); }

// Parsing both sides lets files be compared as JSON values, where object key order and whitespace
// do not matter.
boost::json::value parsed(const QByteArray &bytes) { return boost::json::parse(std::string_view(bytes.constData(), size_t(bytes.size()))); }

// The platform's message for an errno code, which the backend's error messages are expected to end
// with.
QString systemText(int code) { return QString::fromLocal8Bit(strerror(code)); }

// Three services cover the reading cases: a full one with proxy values of mixed types, one with a
// non-ASCII name and no proxies, and one with no name whose proxies member is not an object.
const QByteArray document = R"({"generator":"test","services":[
  {"id":"A1","name":"Wi-Fi","enabled":true,"hardware":"wlan0",
   "proxies":{"HTTPEnable":1,"HTTPProxy":"10.0.0.1","HTTPPort":3128,"ExceptionsList":["*.local"],"Ratio":0.5}},
  {"id":"B2","name":"以太网","enabled":false},
  {"id":"C3","enabled":true,"proxies":"not an object"}
]})";

} // namespace

// Slots that touch files each make their own QTemporaryDir, so no test sees another's document or
// lock.
class ProxySettingsBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Numbers compare by value across integer and floating kinds, but a number never equals its
    // text or a boolean.
    void valuesCompare_data()
    {
        QTest::addColumn<ProxyValue>("a");
        QTest::addColumn<ProxyValue>("b");
        QTest::addColumn<bool>("equal");
        QTest::newRow("integers") << ProxyValue(6152) << json("6152") << true;
        QTest::newRow("integer and whole floating") << ProxyValue(1) << json("1.0") << true;
        QTest::newRow("integer and fraction") << ProxyValue(1) << json("1.5") << false;
        QTest::newRow("integer and its text") << ProxyValue(6152) << ProxyValue(u"6152"_s) << false;
        QTest::newRow("texts") << ProxyValue(u"127.0.0.1"_s) << json(R"("127.0.0.1")") << true;
        QTest::newRow("texts differ") << ProxyValue(u"127.0.0.1"_s) << ProxyValue(u"::1"_s) << false;
        // 18446744073709551615 is 2^64-1, outside the signed 64-bit range, yet it must still
        // compare equal to itself.
        QTest::newRow("unsigned beyond int64") << json("18446744073709551615") << json("18446744073709551615") << true;
        QTest::newRow("unsigned and floating") << json("9223372036854775808") << json("9223372036854775808.0") << true;
        // Equality must be exact: 2^63-1 differs from the floating 2^63 even though converting it
        // to a double would round it to that very value.
        QTest::newRow("int64 max and floating 2^63") << json("9223372036854775807") << json("9223372036854775808.0") << false;
        QTest::newRow("flag and integer") << json("true") << ProxyValue(1) << false;
        QTest::newRow("arrays") << json(R"(["a",1])") << json(R"(["a",1])") << true;
    }
    void valuesCompare()
    {
        QFETCH(ProxyValue, a);
        QFETCH(ProxyValue, b);
        QFETCH(bool, equal);
        QCOMPARE(a == b, equal);
        // Both orders are checked, so equality holds symmetrically whatever the kinds of a and b.
        QCOMPARE(b == a, equal);
    }

    void valuesKeepTheirKind()
    {
        // Integers stay integers and anything else comes back exactly as it was read.
        for (const char *text : { "6152", "-1", R"("x")", "1.0", "true", "null", "18446744073709551615", R"({"k":[1,2]})" }) {
            const boost::json::value original = boost::json::parse(text);
            const boost::json::value back = ProxyValue::fromJson(original).toJson();
            QCOMPARE(back.kind(), original.kind());
            QVERIFY2(back == original, text);
        }
        // integer() gives a value only for integers; number() also reads true as 1 but refuses the
        // text "1".
        QCOMPARE(json("6152").integer(), std::optional<std::int64_t>(6152));
        QCOMPARE(json("true").number(), std::optional<double>(1));
        QCOMPARE(json(R"("1")").number(), std::nullopt);
    }

    // Reading keeps document order and every proxy key, including the array and the fractional
    // Ratio, which is why the first service has 5 proxies.
    void copiesTheServicesInOrder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"network-services.json"_s);
        writeFile(path, document);
        FileProxyBackend backend(path);
        const QList<NetworkService> services = backend.copyServices(); // readers need no session
        QCOMPARE(services.size(), 3);
        QCOMPARE(services[0].id, u"A1"_s);
        QCOMPARE(services[0].name, u"Wi-Fi"_s);
        QVERIFY(services[0].enabled);
        QCOMPARE(services[0].proxies.value(u"HTTPPort"_s), ProxyValue(3128));
        QCOMPARE(services[0].proxies.value(u"HTTPProxy"_s), ProxyValue(u"10.0.0.1"_s));
        QCOMPARE(services[0].proxies.size(), 5);
        QCOMPARE(services[1].name, u"以太网"_s);
        QVERIFY(!services[1].enabled);
        QVERIFY(services[1].proxies.isEmpty());
        QVERIFY(services[2].proxies.isEmpty()); // a configuration that is no object counts as empty
    }

    void writesOnlyWhatWasSet()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"network-services.json"_s);
        writeFile(path, document);
        ::chmod(QFile::encodeName(path).constData(), 0600);
        const mode_t oldMask = ::umask(077);
        FileProxyBackend backend(path);
        backend.open(std::nullopt);
        backend.tryLock();
        QList<NetworkService> services = backend.copyServices();
        // A1's settings with one key removed, one changed and one added; setConfiguration replaces
        // a service's whole set, so the removal must show up in the written file.
        ProxyConfiguration changed = services[0].proxies;
        changed.remove(u"HTTPProxy"_s);
        changed.insert(u"HTTPEnable"_s, ProxyValue(0));
        changed.insert(u"SOCKSPort"_s, ProxyValue(6153));
        backend.setConfiguration(u"A1"_s, changed);
        backend.setConfiguration(u"B2"_s, { { u"SOCKSEnable"_s, ProxyValue(0) } });
        backend.setConfiguration(u"C3"_s, {}); // no settings: no "proxies" member
        QCOMPARE(readFile(path), document); // buffered until the commit
        backend.commit();
        backend.apply();
        backend.unlock();
        ::umask(oldMask);

        // The expected document is the original with the same three edits, so unrelated members
        // such as generator, name and hardware must come back untouched.
        boost::json::value expected = parsed(document);
        auto &list = expected.as_object()["services"].as_array();
        auto &a = list[0].as_object()["proxies"].as_object();
        a.erase("HTTPProxy");
        a["HTTPEnable"] = 0;
        a["SOCKSPort"] = 6153;
        list[1].as_object()["proxies"] = boost::json::object { { "SOCKSEnable", 0 } };
        list[2].as_object().erase("proxies");
        QCOMPARE(parsed(readFile(path)), expected);

        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0644)); // readable by the application, whatever the umask
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // the document and its lock

        // Read back, the configuration is what was set.
        QCOMPARE(FileProxyBackend(path).copyServices()[0].proxies, changed);
    }

    // An id that is not among the copied services is refused, with the path and the quoted id in
    // the message.
    void refusesAnUnknownService()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"n.json"_s);
        writeFile(path, document);
        FileProxyBackend backend(path);
        backend.open(std::nullopt);
        backend.copyServices();
        try {
            backend.setConfiguration(u"Z9"_s, {});
            QFAIL("setting an unknown service succeeded");
        } catch (const ProxyBackendError &error) {
            QCOMPARE(error.message, path + u": no network service \"Z9\""_s);
        }
    }

    // Each row breaks one rule of the document: valid JSON, a services array, a text id, a boolean
    // enabled and unique ids. An empty reason means only the path prefix is checked, because the
    // rest is the parser's own text.
    void badDocumentFailsTheCopy_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason"); // empty: the parser's own text
        QTest::newRow("not JSON") << QByteArray(R"({"services":[)") << QString();
        QTest::newRow("no services") << QByteArray(R"({"service":[]})") << u"no \"services\" list"_s;
        QTest::newRow("services not a list") << QByteArray(R"({"services":{}})") << u"no \"services\" list"_s;
        QTest::newRow("no id") << QByteArray(R"({"services":[{"enabled":true}]})") << u"a service has no text \"id\""_s;
        QTest::newRow("numeric id") << QByteArray(R"({"services":[{"id":1,"enabled":true}]})") << u"a service has no text \"id\""_s;
        QTest::newRow("enabled as number") << QByteArray(R"({"services":[{"id":"a","enabled":1}]})")
                                           << u"service \"a\" has no true/false \"enabled\""_s;
        QTest::newRow("same id twice") << QByteArray(R"({"services":[{"id":"a","enabled":true},{"id":"a","enabled":false}]})")
                                       << u"service \"a\" appears twice"_s;
    }
    void badDocumentFailsTheCopy()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"n.json"_s);
        writeFile(path, bytes);
        FileProxyBackend backend(path);
        backend.open(std::nullopt);
        backend.tryLock();
        try {
            backend.copyServices();
            QFAIL("a bad document was read");
        } catch (const ProxyBackendError &error) {
            QVERIFY2(error.message.startsWith(path + u": "_s), qPrintable(error.message));
            if (!reason.isEmpty())
                QCOMPARE(error.message, path + u": "_s + reason);
        }
        // Never rewritten: there is nothing to commit.
        QVERIFY_THROWS_EXCEPTION(ProxyBackendError, backend.commit());
        backend.unlock();
        // The bytes must match exactly, so even a rewrite of the same content in another form
        // would fail here.
        QCOMPARE(readFile(path), bytes);
    }

    // A missing document fails with the path followed by the system's ENOENT message, and no
    // session is needed for the read to fail.
    void missingDocumentFailsWithTheSystemText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"none.json"_s);
        FileProxyBackend backend(path);
        try {
            backend.copyServices();
            QFAIL("a missing document was read");
        } catch (const ProxyBackendError &error) {
            QCOMPARE(error.message, path + u": "_s + systemText(ENOENT));
        }
        // A session cannot start in a directory that does not exist.
        FileProxyBackend nowhere(dir.filePath(u"missing/n.json"_s));
        QVERIFY_THROWS_EXCEPTION(ProxyBackendError, nowhere.open(std::nullopt));
    }

    // With two backends on one file, the second tryLock fails at once with EWOULDBLOCK, reported
    // against the path plus ".lock", and succeeds once the first has unlocked.
    void theLockNeverWaits()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"n.json"_s);
        writeFile(path, document);
        FileProxyBackend first(path), second(path);
        first.open(std::nullopt);
        first.tryLock();
        second.open(std::nullopt);
        try {
            second.tryLock();
            QFAIL("a second holder got the lock");
        } catch (const ProxyBackendError &error) {
            QCOMPARE(error.message, path + u".lock: "_s + systemText(EWOULDBLOCK));
        }
        first.unlock();
        second.tryLock();
        second.unlock();
        // Locking without a session is refused rather than pretending.
        FileProxyBackend unopened(path);
        QVERIFY_THROWS_EXCEPTION(ProxyBackendError, unopened.tryLock());
    }

    // With nothing set, the kind is gnome and the file is the default under /var/lib/palvex. A
    // backend variable that is present but empty gives an empty kind rather than the default,
    // while the file keeps its default.
    void backendChosenByEnvironment_data()
    {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::newRow("defaults") << QStringList() << u"gnome"_s << u"/var/lib/palvex/network-services.json"_s;
        QTest::newRow("file") << QStringList { u"PALVEX_HELPER_PROXY_BACKEND=file"_s, u"PALVEX_HELPER_PROXY_FILE=/x/y.json"_s }
                              << u"file"_s << u"/x/y.json"_s;
        QTest::newRow("present but empty") << QStringList { u"PALVEX_HELPER_PROXY_BACKEND="_s } << QString()
                                           << u"/var/lib/palvex/network-services.json"_s;
    }
    void backendChosenByEnvironment()
    {
        QFETCH(QStringList, environment);
        QFETCH(QString, kind);
        QFETCH(QString, file);
        QProcessEnvironment env;
        for (const QString &entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        const ProxyBackendSettings settings = ProxyBackendSettings::fromEnvironment(env);
        QCOMPARE(settings.kind, kind);
        QCOMPARE(settings.file, file);
    }

    void unknownBackendFailsEverySession()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"n.json"_s);
        writeFile(path, document);
        // The "file" kind builds a FileProxyBackend. An unknown kind still returns an object, and
        // its open fails, naming the kind and the variable that chose it.
        const auto file = makeProxySettingsBackend({ u"file"_s, path });
        QVERIFY(dynamic_cast<FileProxyBackend *>(file.get()));
        QCOMPARE(file->copyServices().size(), 3);

        const auto unknown = makeProxySettingsBackend({ u"plist"_s, path });
        try {
            unknown->open(std::nullopt);
            QFAIL("an unknown backend opened");
        } catch (const ProxyBackendError &error) {
            QCOMPARE(error.message, u"no proxy settings backend \"plist\" (PALVEX_HELPER_PROXY_BACKEND)"_s);
        }
    }
};

PALVEX_TEST_GUILESS_MAIN(ProxySettingsBackendTest)
#include "tst_proxysettingsbackend.moc"
