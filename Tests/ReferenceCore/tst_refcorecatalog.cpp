// `palvex catalog`: subscription bodies, downloads over loopback HTTP(S) and file:// sources, the
// shared cache and its `change` record, and the application's strict decoding of the result.
#include "LoopbackSources.h"
#include "TestSupport.h"
#include "WireModelDecoders.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;
using LoopbackSources::Route;

namespace {

// Runs the reference core's `catalog` command as a child process against a profile written into a
// fresh temporary home, with subscription bodies served by a loopback HTTP(S) server, a loopback
// proxy or a local file. Each test then reads the JSON on standard output through small lookup
// helpers for nodes, groups, options and subscription status. Several tests run the tool
// repeatedly against the same home, so a later run sees the cache an earlier run left. Test hooks
// and trust settings reach the child only through its environment.
struct ToolRun {
    int exit = -1;
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Starts the core with the system environment plus `extra` and waits up to 60 s; on a time-out it
// kills the child, reaps it, and returns the default ToolRun (exit -1, empty output, so `json()`
// gives an empty object).
ToolRun runCore(const QStringList &arguments, const QProcessEnvironment &extra = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // `insert` replaces an existing key, so a value in `extra` overrides the one inherited from
    // the system.
    for (const QString &k : extra.keys())
        env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.start(TestSupport::referenceCorePath(), arguments);
    // Closing stdin at once means the child finds end of input instead of an open, silent pipe.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return { p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError() };
}

// A value that is not an array gives an empty list, and a non-string element gives an empty
// string.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    for (const auto &e : v.toArray())
        out << e.toString();
    return out;
}

// Keeps the catalog's own order, since the tests compare whole lists in order.
QStringList nodeIds(const QJsonObject &catalog)
{
    QStringList out;
    for (const auto &n : catalog["nodes"_L1].toArray())
        out << n.toObject()["id"_L1].toString();
    return out;
}

// Returns the first group with that name, or an empty object, on which `options` then gives an
// empty list.
QJsonObject group(const QJsonObject &catalog, const QString &name)
{
    for (const auto &g : catalog["groups"_L1].toArray())
        if (g.toObject()["group"_L1].toString() == name)
            return g.toObject();
    return {};
}

QStringList options(const QJsonObject &group)
{
    QStringList out;
    for (const auto &o : group["options"_L1].toArray())
        out << o.toObject()["name"_L1].toString();
    return out;
}

// Returns the status entry of the named subscription, or an empty object when there is none.
QJsonObject status(const QJsonObject &catalog, const QString &name)
{
    for (const auto &s : catalog["subscriptions"_L1].toArray())
        if (s.toObject()["group"_L1].toString() == name)
            return s.toObject();
    return {};
}

// Two proxy lines whose names contain a space, so their ids come out percent-encoded, as in
// "@Sub/HK%2001".
const QByteArray kLines = "HK 01 = ss, 1.1.1.1, 8388, encrypt-method=aes-256-gcm, password=a\n"
                          "JP 01 = trojan, 2.2.2.2, 443, password=b\n";

// A profile whose subscription "Sub" reads `url`; `extra` goes into [Subscription] parameters.
QByteArray profileFor(const std::string &url, const QByteArray &extra = {})
{
    // `extra` is pasted straight after "update-interval=3600", so it must begin with ", "; for
    // example ", import-groups=false" yields `Sub = policy-path="…", update-interval=3600,
    // import-groups=false`.
    return "[General]\napi-listen = 127.0.0.1:1\n[Subscription]\nSub = policy-path=\"" + QByteArray::fromStdString(url)
        + "\", update-interval=3600" + extra + "\n[Proxy Group]\nProxy = select, DIRECT, use=Sub\n[Rule]\nFINAL,Proxy\n";
}

} // namespace

// A new home is made before each test function and each data row and dropped after it, so no cache
// or selection file carries over between rows.
class TestCoreCatalog : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> m_home;
    QString m_profile;

    // Rewrites the profile file on every call, then runs `catalog` on it, with "--refresh" added
    // only when asked.
    ToolRun catalog(const QByteArray &profileText, const QProcessEnvironment &env = {}, bool refresh = false)
    {
        TestSupport::writeFile(m_profile, profileText);
        QStringList args { u"catalog"_s, m_profile };
        if (refresh)
            args << u"--refresh"_s;
        return runCore(args, env);
    }

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<TestSupport::TempHome>();
        m_profile = m_home->path() + u"/profiles/Work.conf"_s;
    }
    void cleanup() { m_home.reset(); }

    // Each row gives a subscription body, extra subscription parameters, the expected node ids in
    // order, the expected imported groups, and a warning text.
    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("imported"); // imported groups' options, "group: a b"
        QTest::addColumn<QString>("warning"); // a text the warnings must hold, or empty for none

        // Share links: an ss URI carrying the base64 of "method:password" and a trojan URI, each
        // with a percent-encoded name in the fragment.
        const QByteArray links = "ss://" + QByteArray("aes-256-gcm:a").toBase64() + "@1.1.1.1:8388#HK%2001\n"
                                 "trojan://b@2.2.2.2:443#JP%2001\n";
        const QStringList both { u"@Sub/HK%2001"_s, u"@Sub/JP%2001"_s };
        // A whole profile served as the body; "Gone" names no policy, and the expected row below
        // shows it dropped from the imported "All" group while "Auto" becomes a reference to
        // "@Sub/group/Auto".
        const QByteArray profile = "[General]\nloglevel = info\n[Proxy]\n" + kLines
            + "[Proxy Group]\nAuto = url-test, HK 01, JP 01, url=http://x.example/204, interval=600\nAll = select, Auto, DIRECT, Gone\n"
              "[Rule]\nFINAL,All\n";
        QTest::newRow("profile text, groups imported")
            << profile << QByteArray() << both
            << QStringList { u"@Sub/group/Auto: @Sub/HK%2001 @Sub/JP%2001"_s, u"@Sub/group/All: @Sub/group/Auto DIRECT"_s } << QString();
        QTest::newRow("profile text, groups not imported") << profile << QByteArray(", import-groups=false") << both << QStringList() << QString();
        QTest::newRow("proxy lines") << kLines << QByteArray() << both << QStringList() << QString();
        QTest::newRow("base64 standard") << links.toBase64() << QByteArray() << both << QStringList() << QString();
        QByteArray wrapped = links.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        // CR LF is placed inside the base64 text, so the row passes only if line breaks in the
        // encoded body are skipped.
        wrapped.insert(20, "\r\n");
        QTest::newRow("base64 url-safe, unpadded, wrapped") << wrapped << QByteArray() << both << QStringList() << QString();
        QTest::newRow("base64 of proxy lines") << kLines.toBase64() << QByteArray() << both << QStringList() << QString();
        // Besides the two good lines, a second "HK 01" and several unreadable lines follow; the
        // ids stay the same two, and exactly one warning is allowed.
        QTest::newRow("bad lines skipped, one warning")
            << QByteArray("garbage\n" + kLines + "HK 01 = ss, 9.9.9.9, 1, encrypt-method=x, password=dup\nfoo://bar\nX = warp, 1.1.1.1, 1\n")
            << QByteArray() << both << QStringList() << u"skipped 3 unreadable entries"_s;
        QTest::newRow("filter") << kLines << QByteArray(", policy-regex-filter=\"^JP\"") << QStringList { u"@Sub/JP%2001"_s } << QStringList() << QString();
        // Escaping example: '|' becomes %7C, '"' %22, '@' %40, '%' %25 and '/' %2F, a zero-width
        // space becomes its three UTF-8 bytes %E2%80%8B, while the CJK characters stay as they
        // are.
        QTest::newRow("references escaped") << QByteArray("香港 01 = ss, 1.1.1.1, 1, encrypt-method=a, password=b\n"
                                                          "a|b\"c@d%e/f = ss, 1.1.1.1, 2, encrypt-method=a, password=b\n"
                                                          "x\u200By = ss, 1.1.1.1, 3, encrypt-method=a, password=b\n")
                                            << QByteArray()
                                            << QStringList { u"@Sub/香港%2001"_s, u"@Sub/a%7Cb%22c%40d%25e%2Ff"_s, u"@Sub/x%E2%80%8By"_s }
                                            << QStringList() << QString();
        QTest::newRow("empty") << QByteArray("\n# nothing here\n") << QByteArray() << QStringList() << QStringList() << u"no nodes"_s;
    }
    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, extra);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, imported);
        QFETCH(QString, warning);
        LoopbackSources::Server server;
        // The usage header carries a malformed expire value; the test expects upload and total
        // taken from it and no "expire" key at all.
        server.setRoute("/sub", Route { 200, body.toStdString(), { { "subscription-userinfo", "upload=5; download=6; total=100; expire=bad" } } });
        const ToolRun r = catalog(profileFor(server.url("/sub"), extra));
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exit, 0);
        // The application's decoder is expected to report nothing, given as an empty string, for
        // this output.
        QCOMPARE(TestSupport::decodeAs(u"catalog"_s, r.out), QString());
        const QJsonObject c = r.json();
        QCOMPARE(nodeIds(c), ids);
        // "Proxy" lists DIRECT first and then every node drawn in through use=Sub, in node order.
        QCOMPARE(options(group(c, u"Proxy"_s)), QStringList { u"DIRECT"_s } + ids);
        QStringList groups;
        // Only groups whose name starts with '@' come from the subscription; each is flattened to
        // "group: a b" to match the data column.
        for (const auto &g : c["groups"_L1].toArray())
            if (g.toObject()["group"_L1].toString().startsWith(u'@'))
                groups << g.toObject()["group"_L1].toString() + u": "_s + options(g.toObject()).join(u' ');
        QCOMPARE(groups, imported);
        const QStringList warnings = strings(c["warnings"_L1]);
        if (warning.isEmpty())
            QCOMPARE(warnings, QStringList());
        else
            QVERIFY2(warnings.size() == 1 && warnings.front().contains(warning), qPrintable(warnings.join(u'|')));
        const QJsonObject s = status(c, u"Sub"_s);
        // The usage figures are checked only when nodes exist, so the empty-body row checks only a
        // node count of zero.
        QCOMPARE(s["node_count"_L1].toInteger(), ids.size());
        if (!ids.isEmpty()) {
            QCOMPARE(s["upload"_L1].toInteger(), 5);
            QCOMPARE(s["total"_L1].toInteger(), 100);
            QVERIFY(!s.contains("expire"_L1));
            QVERIFY(s["last_fetch"_L1].toInteger() > 0);
        }
    }

    void fileSourceWithFiguresInComment()
    {
        // Relative to the profile, percent-encoded, figures on the first comment line.
        TestSupport::writeFile(m_home->path() + u"/profiles/节点 list.txt"_s,
                               "# upload=1; download=2; total=3000; expire=1900000000; junk\n" + kLines);
        const ToolRun r = catalog(profileFor("file://%E8%8A%82%E7%82%B9%20list.txt"));
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exit, 0);
        const QJsonObject s = status(r.json(), u"Sub"_s);
        QCOMPARE(s["node_count"_L1].toInteger(), 2);
        QCOMPARE(s["download"_L1].toInteger(), 2);
        QCOMPARE(s["expire"_L1].toInteger(), 1900000000);
        // The test hook's figures win, as in the running core.
        TestSupport::writeFile(m_home->path() + u"/info.json"_s, R"({"Sub":{"total":77,"expire":0}})");
        QProcessEnvironment hooks;
        hooks.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        hooks.insert(u"PALVEX_TEST_SUBSCRIPTION_INFO"_s, m_home->path() + u"/info.json"_s);
        // Reuses the profile already written rather than calling `catalog`, which would rewrite
        // it.
        const QJsonObject hooked = status(runCore({ u"catalog"_s, m_profile }, hooks).json(), u"Sub"_s);
        QCOMPARE(hooked["total"_L1].toInteger(), 77);
        QCOMPARE(hooked["expire"_L1].toInteger(), 0);
        QCOMPARE(hooked["download"_L1].toInteger(), 2);
        // A temporary copy of the profile leaves nothing beside it.
        const QString copy = m_home->path() + u"/profiles/.palvex-nodes-6F9619FF-8B86-D011-B42D-00C04FC964FF.conf"_s;
        TestSupport::writeFile(copy, TestSupport::readFile(m_profile));
        QFile::remove(m_profile);
        const ToolRun again = runCore({ u"catalog"_s, copy });
        QCOMPARE(again.exit, 0);
        QCOMPARE(QDir(m_home->path() + u"/profiles"_s).entryList(QDir::Files | QDir::Hidden),
                 (QStringList { u".palvex-nodes-6F9619FF-8B86-D011-B42D-00C04FC964FF.conf"_s, u"节点 list.txt"_s }));
    }

    // The first run fetches once; changing the route to 503 has no effect on a plain run while the
    // cache is younger than the hour-long update interval.
    void failedFetchFallsBackToCache()
    {
        LoopbackSources::Server server;
        server.setRoute("/sub", Route { 200, kLines.toStdString() });
        const QByteArray text = profileFor(server.url("/sub"));
        QCOMPARE(catalog(text).exit, 0);
        server.setRoute("/sub", Route { 503, "down" });
        const ToolRun fresh = catalog(text);
        QCOMPARE(server.hits("/sub"), 1); // the cache is younger than update-interval
        QCOMPARE(nodeIds(fresh.json()).size(), 2);
        // "--refresh" forces a fetch, and its failure is the one case here with exit status 1 and
        // a message on stderr.
        const ToolRun r = catalog(text, {}, true);
        QCOMPARE(r.exit, 1);
        QVERIFY2(r.err.contains("subscription \"Sub\": HTTP 503"), r.err.constData());
        // The next reader, which fetches nothing (the cache is young), reports the failed refresh
        // with the cached nodes; a refresh that succeeds clears it.
        const ToolRun after = catalog(text);
        // The refresh counted as the second hit; this plain run read only the cache but still
        // reports the refresh's error.
        QCOMPARE(server.hits("/sub"), 2);
        QCOMPARE(nodeIds(after.json()).size(), 2);
        QCOMPARE(status(after.json(), u"Sub"_s)["last_error"_L1].toString(), u"HTTP 503"_s);
        server.setRoute("/sub", Route { 200, kLines.toStdString() });
        QCOMPARE(catalog(text, {}, true).exit, 0);
        QVERIFY(!status(catalog(text).json(), u"Sub"_s).contains("last_error"_L1));
        server.setRoute("/sub", Route { 503, "down" });
        // A second update-interval of 0 follows the 3600, and the run then fetches, fails, and
        // falls back to the stale cache with exit 0 and one warning.
        const ToolRun stale = catalog(profileFor(server.url("/sub"), ", update-interval=0"));
        QCOMPARE(stale.err, QByteArray());
        QCOMPARE(stale.exit, 0);
        QCOMPARE(nodeIds(stale.json()).size(), 2);
        QCOMPARE(strings(stale.json()["warnings"_L1]), QStringList { u"subscription \"Sub\": HTTP 503; using stale cache"_s });
        QCOMPARE(status(stale.json(), u"Sub"_s)["last_error"_L1].toString(), u"HTTP 503"_s);
    }

    // The `change` record is read through the cache: two plain runs must show it unchanged, and
    // its `at` moves only when the node list differs.
    void changeIsStableAndSharedThroughTheCache()
    {
        LoopbackSources::Server server;
        server.setRoute("/sub", Route { 200, kLines.toStdString() });
        const QByteArray text = profileFor(server.url("/sub"));
        const QJsonObject first = status(catalog(text).json(), u"Sub"_s)["change"_L1].toObject();
        const QJsonObject second = status(catalog(text).json(), u"Sub"_s)["change"_L1].toObject();
        QVERIFY(first["at"_L1].toInteger() > 0);
        QCOMPARE(second, first);
        // Same list again on --refresh: `at` stays.
        QCOMPARE(catalog(text, {}, true).exit, 0);
        // Two hits, from the first run and the refresh; the second plain run used the cache.
        QCOMPARE(server.hits("/sub"), 2);
        QCOMPARE(status(catalog(text).json(), u"Sub"_s)["change"_L1].toObject(), first);
        // Another list: a later `at` with what was added and removed.
        server.setRoute("/sub", Route { 200, "JP 01 = trojan, 2.2.2.2, 443, password=b\nUS 01 = trojan, 3.3.3.3, 443, password=c\n" });
        QCOMPARE(catalog(text, {}, true).exit, 0);
        const QJsonObject third = status(catalog(text).json(), u"Sub"_s)["change"_L1].toObject();
        QVERIFY(third["at"_L1].toInteger() > first["at"_L1].toInteger());
        // `added` and `removed` hold node names, not ids.
        QCOMPARE(strings(third["added"_L1]), QStringList { u"US 01"_s });
        QCOMPARE(strings(third["removed"_L1]), QStringList { u"HK 01"_s });
    }

    void downloadsGoThroughTheProxy_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    // Both rows send exactly one request through the proxy; SSL_CERT_FILE points at the loopback
    // certificate so the https source can be verified.
    void downloadsGoThroughTheProxy()
    {
        QFETCH(bool, tls);
        LoopbackSources::Server server(tls);
        LoopbackSources::Proxy proxy;
        server.setRoute("/sub", Route { 200, kLines.toStdString() });
        QProcessEnvironment env;
        env.insert(u"PALVEX_DOWNLOAD_PROXY"_s, QString::fromStdString(proxy.address()));
        env.insert(u"SSL_CERT_FILE"_s, QString::fromStdString(LoopbackSources::certificatePath()));
        const ToolRun r = catalog(profileFor(server.url("/sub"), ", user-agent=\"Agent/1\""), env);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(nodeIds(r.json()).size(), 2);
        QCOMPARE(proxy.requests(), 1);
        QCOMPARE(server.lastUserAgent(), std::string("Agent/1"));
    }

    void downloadFailures_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("error");
        QTest::newRow("hanging source") << false << u"/hang"_s << u"download timed out"_s;
        QTest::newRow("endless source") << false << u"/endless"_s << u"download too large"_s;
        QTest::newRow("untrusted certificate") << true << u"/sub"_s << u"certificate"_s;
        QTest::newRow("redirect loop") << false << u"/loop"_s << u"too many redirects"_s;
        QTest::newRow("https to http") << true << u"/down"_s << u"redirect from https to http refused"_s;
        QTest::newRow("not found") << false << u"/missing"_s << u"HTTP 404"_s;
    }
    // A failed download still gives exit 0 and an empty stderr; the error shows in the
    // subscription's last_error and among the warnings.
    void downloadFailures()
    {
        QFETCH(bool, tls);
        QFETCH(QString, path);
        QFETCH(QString, error);
        LoopbackSources::Server server(tls);
        server.setRoute("/hang", Route { 200, {}, {}, true });
        server.setRoute("/endless", Route { 200, {}, {}, false, true });
        // "/loop" redirects to itself, and "/down" redirects from the https server to a plain-http
        // URL.
        server.setRoute("/loop", Route { 302, {}, { { "Location", "/loop" } } });
        server.setRoute("/down", Route { 302, {}, { { "Location", "http://127.0.0.1:9/sub" } } });
        server.setRoute("/sub", Route { 200, kLines.toStdString() });
        QProcessEnvironment env;
        env.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
        // Short only where the time-out is the failure: elsewhere a loaded machine could reach it
        // first (16 MiB of the endless source, a TLS handshake).
        env.insert(u"PALVEX_TEST_DOWNLOAD_TIMEOUT_MS"_s, path == u"/hang"_s ? u"1500"_s : u"60000"_s);
        // Only the "/down" row trusts the loopback certificate, so its handshake succeeds and the
        // redirect rule is what fails; the others point at a missing store, so "untrusted
        // certificate" fails on verification.
        if (path == u"/down"_s)
            env.insert(u"SSL_CERT_FILE"_s, QString::fromStdString(LoopbackSources::certificatePath()));
        else
            env.insert(u"SSL_CERT_FILE"_s, m_home->path() + u"/no-such-store.pem"_s);
        const ToolRun r = catalog(profileFor(server.url(path.toStdString())), env);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exit, 0);
        const QString lastError = status(r.json(), u"Sub"_s)["last_error"_L1].toString();
        QVERIFY2(lastError.contains(error), qPrintable(lastError));
        QVERIFY2(strings(r.json()["warnings"_L1]).join(u' ').contains(error), r.out.constData());
    }

    // Covers a profile group, a relay mixing a local proxy with a subscription node, a filtered
    // use=Sub group, a group with its own policy-path, and a group imported from the subscription
    // body.
    void groupsOfEveryKind()
    {
        LoopbackSources::Server server;
        server.setRoute("/sub", Route { 200, QByteArray("[Proxy]\n" + kLines + "[Proxy Group]\nPick = select, JP 01, HK 01\n").toStdString() });
        server.setRoute("/old", Route { 200, "US 01 = http, 3.3.3.3, 80\n" });
        const QByteArray text = "[General]\napi-listen = 127.0.0.1:1\n[Proxy]\nMine = socks5, 127.0.0.1, 1080\n"
                                "[Subscription]\nSub = policy-path=\"" + QByteArray::fromStdString(server.url("/sub"))
            + "\", update-interval=3600\n[Proxy Group]\nOwn = select, Mine, DIRECT\nChain = relay, Mine, @Sub/HK%2001\n"
              "Only JP = select, use=Sub, node-filter=\"^JP\"\nLegacy = select, DIRECT, policy-path=\"" + QByteArray::fromStdString(server.url("/old"))
            + "\"\n[Rule]\nFINAL,Own\n";
        // Saved choices keyed by group name, the imported group under its "@Sub/group/" name; the
        // last check confirms that no ".tmp" file is left beside them.
        TestSupport::writeFile(m_profile + u".selections.json"_s, R"({"Only JP":"@Sub/JP%2001","@Sub/group/Pick":"@Sub/HK%2001"})");
        const ToolRun r = catalog(text);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(TestSupport::decodeAs(u"catalog"_s, r.out), QString());
        const QJsonObject c = r.json();
        QStringList names;
        for (const auto &g : c["groups"_L1].toArray())
            names << g.toObject()["group"_L1].toString() + u'/' + g.toObject()["type"_L1].toString();
        // Profile groups come in profile order, followed by the groups imported from the
        // subscription.
        QCOMPARE(names, (QStringList { u"Own/select"_s, u"Chain/relay"_s, u"Only JP/select"_s, u"Legacy/select"_s, u"@Sub/group/Pick/select"_s }));
        QCOMPARE(options(group(c, u"Chain"_s)), (QStringList { u"Mine"_s, u"@Sub/HK%2001"_s }));
        QCOMPARE(options(group(c, u"Only JP"_s)), QStringList { u"@Sub/JP%2001"_s });
        // The nodes of a group's own policy-path take that group's name as their prefix, as in
        // "@Legacy/US%2001".
        QCOMPARE(options(group(c, u"Legacy"_s)), (QStringList { u"DIRECT"_s, u"@Legacy/US%2001"_s }));
        QCOMPARE(group(c, u"@Sub/group/Pick"_s)["selected"_L1].toString(), u"@Sub/HK%2001"_s);
        QCOMPARE(group(c, u"Only JP"_s)["selected"_L1].toString(), u"@Sub/JP%2001"_s);
        // Nodes of the Sub subscription come first, then those from Legacy's source.
        QCOMPARE(nodeIds(c), (QStringList { u"@Sub/HK%2001"_s, u"@Sub/JP%2001"_s, u"@Legacy/US%2001"_s }));
        QVERIFY(!QFile::exists(m_profile + u".selections.json.tmp"_s));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreCatalog)
#include "tst_refcorecatalog.moc"
