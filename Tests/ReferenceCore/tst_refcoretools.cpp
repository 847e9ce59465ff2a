// `palvex check`, `palvex import-profile` and `palvex diag export`: refusals with their line numbers,
// subscriptions fetched by `check`, imports over loopback HTTP(S) and file:// that pass `check` and
// `catalog`, and the diagnostics archive (its masking: tst_refcorediag).
#include "LoopbackSources.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <zip.h>

#include <algorithm>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using LoopbackSources::Route;

namespace {

// Holds the result of one run of the core binary. exit stays -1 when the run timed out and was
// killed.
struct ToolRun {
    int exit = -1;
    QByteArray out, err;
    // Standard output followed by standard error, not interleaved in time order. Tests that expect
    // silence or count error lines use this.
    QByteArray merged() const { return out + err; }
};

// Starts the core binary with the system environment plus extra, writes input if any, and waits up
// to 60 seconds. A run that does not finish in time is killed and gives a default ToolRun, whose
// exit of -1 fails any exit check.
ToolRun runCore(const QStringList &arguments, const QProcessEnvironment &extra = {}, const QByteArray &input = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Entries in extra replace system variables of the same name.
    for (const QString &k : extra.keys())
        env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.start(TestSupport::referenceCorePath(), arguments);
    if (!input.isEmpty())
        p.write(input);
    // The write channel is closed even with no input, so a tool reading standard input (the "-"
    // import) sees end of input instead of waiting.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return { p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError() };
}

// Turns on the test hooks and sets the download timeout variable. Hanging sources then fail within
// a test's time rather than the core's normal timeout.
QProcessEnvironment shortDownloads()
{
    QProcessEnvironment env;
    env.insert(u"PALVEX_TEST_HOOKS"_s, u"1"_s);
    env.insert(u"PALVEX_TEST_DOWNLOAD_TIMEOUT_MS"_s, u"1500;4000"_s);
    return env;
}

// The starter profile. Its last line has no newline, and check must accept it as it is and with
// CRLF line endings.
const QByteArray kStarter = "# Palvex config created by the app. Edit it, then press Reload.\n"
                            "[General]\n"
                            "http-listen = 127.0.0.1:6252\n"
                            "socks5-listen = 127.0.0.1:6253\n"
                            "api-listen = 127.0.0.1:6170\n"
                            "loglevel = info\n"
                            "geoip-db = builtin:cn\n"
                            "\n"
                            "[Proxy]\n"
                            "# HK = ss, example.com, 8388, encrypt-method=aes-256-gcm, password=swap-this\n"
                            "\n"
                            "[Proxy Group]\n"
                            "Proxy = select, DIRECT\n"
                            "\n"
                            "[Rule]\n"
                            "DOMAIN-SUFFIX,local,DIRECT\n"
                            "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
                            "IP-CIDR,172.16.0.0/12,DIRECT,no-resolve\n"
                            "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve\n"
                            "IP-CIDR,127.0.0.0/8,DIRECT,no-resolve\n"
                            "IP-CIDR,169.254.0.0/16,DIRECT,no-resolve\n"
                            "IP-CIDR6,fc00::/7,DIRECT,no-resolve\n"
                            "IP-CIDR6,fe80::/10,DIRECT,no-resolve\n"
                            "GEOIP,CN,DIRECT\n"
                            "# Optional CN domains (downloads a remote rule set when enabled):\n"
                            "# RULE-SET,https://example.com/rules/direct.list,DIRECT\n"
                            "FINAL,Proxy";

// A two-node list, served as a subscription body or embedded in a profile's [Proxy] section.
const QByteArray kNodes = "HK 01 = ss, 1.1.1.1, 8388, encrypt-method=aes-256-gcm, password=a\n"
                          "JP = http, 2.2.2.2, 80\n";

// A source that is itself a profile: its own listeners (which must not be taken), DNS and host
// settings, groups and rules naming its nodes, and a subscription of its own.
QByteArray profileSource(const QByteArray &ownSubscriptionUrl)
{
    // The Extra subscription's URL is placed inside quotes. Its one node Z becomes the third node
    // the catalog counts after an import.
    return "[General]\nhttp-listen = 0.0.0.0:1\napi-listen = 0.0.0.0:2\nenhanced-mode = true\ndns-server = 9.9.9.9\n"
           "[Proxy]\n" + kNodes
        + "[Proxy Group]\nAuto = url-test, HK 01, JP, url=http://example.com/\nMain = select, Auto, HK 01, DIRECT, use=Extra\n"
          "Home = subnet, default=JP, SSID:home=DIRECT\n"
          "[Rule]\nDOMAIN-SUFFIX,jp,JP\nAND,((DOMAIN,a.com),(DST-PORT,443)),HK 01\nFINAL,Main\n"
          "[Host]\na.com = 1.2.3.4\n"
          "[Subscription]\nExtra = policy-path=\"" + ownSubscriptionUrl + "\", update-interval=3600\n";
}

// The active profile imports are merged into. Its three listeners are the values every import
// result must keep.
const QByteArray kBase = "[General]\nhttp-listen = 127.0.0.1:6252\nsocks5-listen = 127.0.0.1:6253\napi-listen = 127.0.0.1:6170\n"
                         "loglevel = info\n[Proxy Group]\nProxy = select, DIRECT\n[Rule]\nFINAL,Proxy\n";

QByteArray generalValue(const QByteArray &text, const QByteArray &key)
{
    QByteArray value;
    bool inGeneral = false;
    for (const QByteArray &line : text.split('\n')) {
        const QByteArray t = line.trimmed();
        // Every section header resets the flag; only an exact "[General]" turns it on.
        if (t.startsWith('['))
            inGeneral = t == "[General]";
        else if (inGeneral && (t.startsWith(QByteArray(key + " ")) || t.startsWith(QByteArray(key + "="))))
            value = t.mid(t.indexOf('=') + 1).trimmed();
    }
    return value;
}

} // namespace

// Each test function gets a fresh temporary home from init; profiles are written under its
// profiles directory.
class TestCoreTools : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> m_home;
    // The profiles directory inside the current temporary home; write places files here.
    QString m_dir;

    // Writes text to name under m_dir, replacing any earlier file of that name, and returns the
    // full path.
    QString write(const QString &name, const QByteArray &text)
    {
        const QString path = m_dir + u"/"_s + name;
        TestSupport::writeFile(path, text);
        return path;
    }

private Q_SLOTS:
    // QTest calls init before each test function, so no cached downloads or files carry over
    // between tests.
    void init()
    {
        m_home = std::make_unique<TestSupport::TempHome>();
        m_dir = m_home->path() + u"/profiles"_s;
    }
    // Dropping the home after each test function leaves the next init a new directory.
    void cleanup() { m_home.reset(); }

    void checkRefusals_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QStringList>("words");
        const QByteArray head = "[General]\napi-listen = 127.0.0.1:6170\n";
        QTest::newRow("unknown rule policy") << head + "[Rule]\nDOMAIN,a.com,DIRECT\nFINAL,HK\n" << QList<int> { 5 }
                                             << QStringList { u"unknown policy \"HK\""_s };
        // Both a group member and a subnet default must name existing policies, giving one error
        // per group line.
        QTest::newRow("unknown member and default")
            << head + "[Proxy Group]\nA = select, DIRECT, Nope\nB = subnet, default=Gone\n" << QList<int> { 4, 5 }
            << QStringList { u"unknown policy \"Nope\""_s, u"unknown policy \"Gone\""_s };
        QTest::newRow("unknown subscription") << head + "[Proxy Group]\nA = select, use=Missing\n" << QList<int> { 4 }
                                              << QStringList { u"unknown subscription"_s };
        QTest::newRow("unknown types") << head + "[Proxy Group]\nA = fastest, DIRECT\n[Rule]\nHOST,a.com,DIRECT\n"
                                       << QList<int> { 4, 6 } << QStringList { u"fastest"_s, u"HOST"_s };
        // X lacks a port, and Y uses a proxy type the core does not know.
        QTest::newRow("malformed proxy") << head + "[Proxy]\nX = ss, 1.1.1.1\nY = warp, 1.1.1.1, 1\n" << QList<int> { 4, 5 }
                                         << QStringList { u"X"_s, u"warp"_s };
        // Both a subscription's policy-regex-filter and a group's node-filter are compiled and
        // refused when invalid.
        QTest::newRow("bad regular expressions")
            << head + "[Subscription]\nS = policy-path=\"file:///x\", policy-regex-filter=\"(\"\n[Proxy Group]\nA = select, use=S, node-filter=\"[\"\n"
            << QList<int> { 4, 6 } << QStringList { u"invalid regular expression"_s, u"invalid regular expression"_s };
        // The socks5 port 70000 is out of the 16-bit port range.
        QTest::newRow("listeners") << QByteArray("[General]\napi-listen = 127.0.0.1:6170\nhttp-listen = ::1:80\nsocks5-listen = 127.0.0.1:70000\n"
                                                 "[Rule]\nFINAL,DIRECT\n")
                                   << QList<int> { 3, 4 } << QStringList { u"http-listen"_s, u"socks5-listen"_s };
        // A relay that lists the same member twice is refused on the group's line.
        QTest::newRow("relay with repeated member")
            << head + "[Proxy]\nP = http, 1.1.1.1, 80\n[Proxy Group]\nR = relay, P, P\n" << QList<int> { 6 } << QStringList { u"R"_s };
    }

    // Runs every row with LF and then CRLF line endings. Every non-empty output line must start
    // with "error: line N: " in the expected order and contain its word. The line count must
    // match, so extra messages fail.
    void checkRefusals()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, lines);
        QFETCH(QStringList, words);
        for (const bool crlf : { false, true }) {
            QByteArray body = text;
            if (crlf)
                body.replace("\n", "\r\n");
            // A hidden file name, so the directory listing in the next test would reveal any such
            // file left behind.
            const QString path = write(u".palvex-check-5A1B.conf"_s, body);
            const ToolRun r = runCore({ u"check"_s, path });
            QCOMPARE(r.exit, 1);
            const QStringList got = QString::fromUtf8(r.merged()).split(u'\n', Qt::SkipEmptyParts);
            QCOMPARE(got.size(), lines.size());
            for (int i = 0; i < got.size(); ++i) {
                QVERIFY2(got[i].startsWith(u"error: line %1: "_s.arg(lines[i])), qPrintable(got[i]));
                QVERIFY2(got[i].contains(words[i]), qPrintable(got[i]));
            }
            // What the application marks: the first "line N".
            QCOMPARE(QRegularExpression(u"line (\\d+)"_s).match(QString::fromUtf8(r.merged())).captured(1).toInt(), lines.first());
            QCOMPARE(TestSupport::readFile(path), body); // nothing rewritten
        }
    }

    // The starter, a minimal self-test profile and the CRLF starter must all pass with no output
    // at all.
    void checkAcceptsStarterAndSelfTest()
    {
        const QByteArray selfTest = "[General]\napi-listen = 127.0.0.1:6170\nenhanced-mode = false\n[Rule]\nFINAL,DIRECT\n";
        for (const QByteArray &text : { kStarter, selfTest, QByteArray(kStarter).replace("\n", "\r\n") }) {
            const QString path = write(u"ok.conf"_s, text);
            const ToolRun r = runCore({ u"check"_s, path });
            QCOMPARE(r.merged(), QByteArray());
            QCOMPARE(r.exit, 0);
        }
        // Check leaves no temporary or backup files. Hidden files are listed too, so dot files
        // would show up.
        QCOMPARE(QDir(m_dir).entryList(QDir::Files | QDir::Hidden), QStringList { u"ok.conf"_s });
        const ToolRun missing = runCore({ u"check"_s, m_dir + u"/absent.conf"_s });
        QCOMPARE(missing.exit, 1);
        // A missing profile is a refusal with exit 1, not a crash.
        QVERIFY(missing.merged().startsWith("error: config file not found"));
    }

    void checkFetchesMissingSubscriptions()
    {
        LoopbackSources::Server server;
        server.setRoute("/good", Route { 200, kNodes.toStdString() });
        server.setRoute("/good2", Route { 200, kNodes.toStdString() });
        server.setRoute("/empty", Route { 200, "" });
        server.setRoute("/hang", Route { 200, "", {}, true });
        server.setRoute("/gone", Route { 404, "no" });
        const QByteArray text = "[General]\napi-listen = 127.0.0.1:6170\n[Subscription]\n"
                                "Good = policy-path=\"" + QByteArray::fromStdString(server.url("/good")) + "\"\n"
                                "Hang = policy-path=\"" + QByteArray::fromStdString(server.url("/hang")) + "\"\n"
                                "Empty = policy-path=\"" + QByteArray::fromStdString(server.url("/empty")) + "\"\n"
                                "Gone = policy-path=\"" + QByteArray::fromStdString(server.url("/gone")) + "\"\n"
                                "[Proxy Group]\nP = select, use=Good|Hang\n[Rule]\nFINAL,P\n";
        const QString path = write(u"subs.conf"_s, text);
        const ToolRun r = runCore({ u"check"_s, path }, shortDownloads());
        QCOMPARE(r.exit, 1);
        QCOMPARE(QString::fromUtf8(r.merged()).split(u'\n', Qt::SkipEmptyParts),
                 (QStringList { u"error: line 5: subscription \"Hang\": download timed out"_s,
                                u"error: line 6: subscription \"Empty\": no nodes in the downloaded list"_s,
                                u"error: line 7: subscription \"Gone\": HTTP 404"_s }));
        // A source with a cached copy is not fetched again; one that fails never gets one.
        const ToolRun again = runCore({ u"check"_s, path }, shortDownloads());
        QCOMPARE(server.hits("/good"), 1);
        QCOMPARE(server.hits("/gone"), 2);
        QCOMPARE(again.exit, 1);
        // Through the download proxy the application names.
        LoopbackSources::Proxy proxy;
        QProcessEnvironment env = shortDownloads();
        // good2 has not been fetched before, so this download is new and has to pass through the
        // named proxy, as requests()==1 confirms.
        env.insert(u"PALVEX_DOWNLOAD_PROXY"_s, QString::fromStdString(proxy.address()));
        // A profile with only a subscription and no groups or rules still passes.
        const QString only = write(u"one.conf"_s, "[General]\napi-listen = 127.0.0.1:6170\n[Subscription]\nNew = policy-path=\""
                                                       + QByteArray::fromStdString(server.url("/good2")) + "\"\n");
        const ToolRun viaProxy = runCore({ u"check"_s, only }, env);
        QCOMPARE(viaProxy.merged(), QByteArray());
        QCOMPARE(viaProxy.exit, 0);
        QCOMPARE(proxy.requests(), 1);
    }

    // `--no-fetch` reaches no server: a source without a copy counts as not downloaded yet, and
    // the profile's own faults are still found.
    void checkWithoutFetching()
    {
        LoopbackSources::Server server;
        server.setRoute("/hang", Route { 200, "", {}, true });
        const QByteArray text = "[General]\napi-listen = 127.0.0.1:6170\n[Subscription]\n"
                                "Hang = policy-path=\"" + QByteArray::fromStdString(server.url("/hang")) + "\"\n"
                                "[Proxy Group]\nP = select, use=Hang\n[Rule]\nFINAL,P\n";
        // Without fetching, the undownloaded Hang is not an error, so check passes silently.
        const ToolRun passed = runCore({ u"check"_s, u"--no-fetch"_s, write(u"hang.conf"_s, text) });
        QCOMPARE(passed.merged(), QByteArray());
        QCOMPARE(passed.exit, 0);
        const ToolRun refused = runCore({ u"check"_s, u"--no-fetch"_s, write(u"bad.conf"_s, text + "DOMAIN,a.com,Nowhere\n") });
        QCOMPARE(refused.exit, 1);
        QCOMPARE(refused.merged(), QByteArray("error: line 9: unknown policy \"Nowhere\"\n"));
        // Neither run contacted the server.
        QCOMPARE(server.hits("/hang"), 0);
        // An unknown flag exits with 2, apart from the refusal code 1.
        QCOMPARE(runCore({ u"check"_s, u"--fetch"_s, write(u"x.conf"_s, text) }).exit, 2);
    }

    void importProfile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("http") << u"http"_s;
        QTest::newRow("https") << u"https"_s;
        QTest::newRow("file") << u"file"_s;
        QTest::newRow("stdin") << u"stdin"_s;
    }

    // The source is served over plain HTTP or TLS as the row chooses, while Extra always stays on
    // the plain server. SSL_CERT_FILE points to the loopback certificate so the HTTPS download
    // verifies.
    void importProfile()
    {
        QFETCH(QString, kind);
        LoopbackSources::Server plain;
        LoopbackSources::Server tls(true);
        LoopbackSources::Server &server = kind == u"https"_s ? tls : plain;
        plain.setRoute("/extra", Route { 200, "Z = http, 3.3.3.3, 80\n" });
        const QByteArray source = profileSource(QByteArray::fromStdString(plain.url("/extra")));
        server.setRoute("/my-sub", Route { 200, source.toStdString() });
        QProcessEnvironment env;
        env.insert(u"SSL_CERT_FILE"_s, QString::fromStdString(LoopbackSources::certificatePath()));
        const QString base = write(u"Work.conf"_s, kBase);
        QString url = QString::fromStdString(server.url("/my-sub"));
        if (kind == u"file"_s)
            url = QUrl::fromLocalFile(write(u"我的 sub.conf"_s, source)).toString(QUrl::FullyEncoded);
        ToolRun r;
        if (kind == u"stdin"_s)
            r = runCore({ u"import-profile"_s, u"-"_s, base, u"Mine"_s }, env, url.toUtf8() + "\n");
        else
            r = runCore({ u"import-profile"_s, url, base }, env);
        QVERIFY2(r.exit == 0, r.err.constData());
        QCOMPARE(r.err, QByteArray());
        QVERIFY(r.out.endsWith('\n'));
        // The name the import takes: "Mine" when given, the file's base name without ".conf", or
        // the URL's host for HTTP(S).
        const QString name = kind == u"stdin"_s ? u"Mine"_s : kind == u"file"_s ? u"我的 sub"_s : u"127.0.0.1"_s;
        const QByteArray text = r.out;
        // Listener and mode keys from the active profile, DNS from the source.
        QCOMPARE(generalValue(text, "http-listen"), QByteArray("127.0.0.1:6252"));
        QCOMPARE(generalValue(text, "api-listen"), QByteArray("127.0.0.1:6170"));
        // Empty means the source's enhanced-mode line was dropped, while its dns-server survived.
        QCOMPARE(generalValue(text, "enhanced-mode"), QByteArray());
        QCOMPARE(generalValue(text, "dns-server"), QByteArray("9.9.9.9"));
        QVERIFY(text.contains("[Host]\na.com = 1.2.3.4\n"));
        // The source's nodes are not copied in; they are reached through references.
        QVERIFY(!text.contains("HK 01 = ss"));
        const QByteArray ref = "@" + name.toUtf8().replace(" ", "%20") + "/";
        QVERIFY2(text.contains(QByteArray("Auto = url-test, " + ref + "HK%2001, " + ref + "JP")), text.constData());
        QVERIFY2(text.contains(QByteArray("default=" + ref + "JP")), text.constData());
        QVERIFY2(text.contains(QByteArray("DOMAIN-SUFFIX,jp," + ref + "JP\n")), text.constData());
        QVERIFY(text.contains("Extra = policy-path=")); // the source's own subscription keeps its name

        const QString imported = write(u"Imported.conf"_s, text);
        const ToolRun check = runCore({ u"check"_s, imported }, env);
        QCOMPARE(check.merged(), QByteArray());
        QCOMPARE(check.exit, 0);
        const ToolRun catalog = runCore({ u"catalog"_s, imported }, env);
        QCOMPARE(catalog.exit, 0);
        QStringList ids;
        for (const auto &n : QJsonDocument::fromJson(catalog.out).object()["nodes"_L1].toArray())
            ids << n.toObject()["id"_L1].toString();
        // Two nodes come from the imported source and one from the source's own Extra
        // subscription.
        QCOMPARE(ids.size(), 3); // HK 01, JP of the import and Z of the source's own subscription
        if (kind != u"file"_s)
            QCOMPARE(server.hits("/my-sub"), 1); // the import's download serves check and catalog
    }

    // Lines before the download's first header are dropped: they would follow the base's
    // [General] lines and open a listener or the enhanced mode.
    void importKeepsTheBaseListeners_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("http listener on all addresses") << QByteArray("http-listen = 0.0.0.0:1\n");
        QTest::newRow("enhanced mode") << QByteArray("enhanced-mode = true\n");
        // CRLF endings, upper-case keys and a leading comment must not let these lines slip
        // through.
        QTest::newRow("CR LF, upper case, after a comment") << QByteArray("# x\r\nAPI-Listen = 0.0.0.0:2\r\nSOCKS5-LISTEN=0.0.0.0:3\r\n");
    }

    // The source comes from a file whose head holds General-style lines before its first header.
    // The result must keep the base's three listeners.
    void importKeepsTheBaseListeners()
    {
        QFETCH(QByteArray, head);
        const QString base = write(u"Work.conf"_s, kBase);
        const QString source = write(u"source.conf"_s, head + "[Proxy]\nA = socks5, 127.0.0.1, 1080\n[Rule]\nFINAL,A\n");
        const ToolRun r = runCore({ u"import-profile"_s, QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded), base, u"Sub"_s });
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(generalValue(r.out, "http-listen"), QByteArray("127.0.0.1:6252"));
        QCOMPARE(generalValue(r.out, "socks5-listen"), QByteArray("127.0.0.1:6253"));
        QCOMPARE(generalValue(r.out, "api-listen"), QByteArray("127.0.0.1:6170"));
        QVERIFY2(!r.out.toLower().contains("enhanced-mode") && !r.out.contains("0.0.0.0"), r.out.constData());
        QCOMPARE(runCore({ u"check"_s, write(u"Imported.conf"_s, r.out) }).exit, 0);
    }

    // A plain node list becomes a subscription named Sub, and use=Sub is added to the base's Proxy
    // group.
    void importNodeListAndFailures()
    {
        LoopbackSources::Server server;
        server.setRoute("/list", Route { 200, kNodes.toStdString() });
        server.setRoute("/empty", Route { 200, "# nothing here\n" });
        server.setRoute("/down", Route { 503, "" });
        const QString base = write(u"Work.conf"_s, kBase);
        const ToolRun list = runCore({ u"import-profile"_s, QString::fromStdString(server.url("/list")), base, u"Sub"_s });
        QCOMPARE(list.exit, 0);
        QVERIFY2(list.out.contains("Proxy = select, DIRECT, use=Sub\n"), list.out.constData());
        QVERIFY(list.out.contains(QByteArray("[Subscription]\nSub = policy-path=\"" + QByteArray::fromStdString(server.url("/list")) + "\"")));
        QCOMPARE(runCore({ u"check"_s, write(u"List.conf"_s, list.out) }).exit, 0);

        // Each failure gives exit 1, nothing on standard output, and its words on standard error.
        const struct {
            QStringList args;
            QByteArray words;
        } failures[] = {
            { { QString::fromStdString(server.url("/empty")), base }, "no nodes" },
            { { QString::fromStdString(server.url("/down")), base }, "HTTP 503" },
            { { u"ftp://example.com/x"_s, base }, "unsupported source" },
            { { QString::fromStdString(server.url("/list")), base, u"DIRECT"_s }, "invalid subscription name" },
            { { QString::fromStdString(server.url("/list")), m_dir + u"/absent.conf"_s }, "cannot read the profile" },
        };
        for (const auto &f : failures) {
            const ToolRun r = runCore(QStringList { u"import-profile"_s } + f.args);
            QCOMPARE(r.exit, 1);
            QCOMPARE(r.out, QByteArray());
            QVERIFY2(r.err.contains(f.words), r.err.constData());
        }
    }

    // A download with faults of its own is refused with those faults, numbered by the download's
    // lines, not with a line of the profile made from it.
    void importNamesTheDownloadsOwnFaults()
    {
        LoopbackSources::Server server;
        const QByteArray source = "[General]\n"                                               // 1
                                  "dns-server = 9.9.9.9\n"                                    // 2
                                  "[Proxy]\n"                                                 // 3
                                  "HK = ss, 1.1.1.1, 8388, encrypt-method=aes-256-gcm, password=a\n" // 4
                                  "Bad = http, 2.2.2.2, port\n"                               // 5
                                  "\n"                                                        // 6
                                  "[Proxy Group]\n"                                           // 7
                                  "Main = select, HK, Missing\n"                              // 8
                                  "[Rule]\n"                                                  // 9
                                  "this is junk\n"                                            // 10
                                  "FINAL,Main\n";                                             // 11
        server.setRoute("/faulty", Route { 200, source.toStdString() });
        const ToolRun r = runCore({ u"import-profile"_s, QString::fromStdString(server.url("/faulty")), write(u"Work.conf"_s, kBase), u"Sub"_s });
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.out, QByteArray());
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        // A heading line comes first, then one "error: line N:" line per fault.
        QCOMPARE(lines.value(0), QByteArray("import failed: the downloaded profile has errors"));
        QList<int> numbers;
        for (const QByteArray &line : lines.mid(1)) {
            const QRegularExpressionMatch m = QRegularExpression(u"^error: line (\\d+): "_s).match(QString::fromUtf8(line));
            QVERIFY2(m.hasMatch(), line.constData());
            numbers << m.captured(1).toInt();
        }
        // Sorted, so the comparison does not depend on the order the faults were reported in.
        std::sort(numbers.begin(), numbers.end());
        QCOMPARE(numbers, (QList<int> { 5, 8, 10 }));
        QVERIFY2(r.err.contains("unknown policy \"Missing\""), r.err.constData());
    }

    // Writes a log, twelve crash reports with increasing modification times, a file that is not a
    // report, and a symlink named like a report. The archive must hold the log, the masked
    // profile, network facts and only the latest ten real reports.
    void diagExport()
    {
        TestSupport::writeFile(m_home->stateHome() + u"/Palvex/logs/core.log"_s, "first line\nlast line\n");
        // The application's crash reports: the latest ten, and nothing else of that directory.
        const QString crashes = m_home->stateHome() + u"/Palvex/crashes/"_s;
        // Reports are named 1000 to 1011, and report i gets time 1700000000+i. The latest ten by
        // time are 1002 to 1011, so 1000 and 1001 are left out.
        for (int i = 0; i < 12; ++i) {
            const QString report = crashes + u"Palvex-crash-%1-42.txt"_s.arg(1000 + i);
            TestSupport::writeFile(report, "signal: 11 (SIGSEGV)\n" + QByteArray::number(i));
            const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
            QFile file(report);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        TestSupport::writeFile(crashes + u"notes.txt"_s, "not a report");
        // A symlink whose name matches the report pattern still must not be archived, as its
        // missing entry below shows.
        QVERIFY(QFile::link(crashes + u"notes.txt"_s, crashes + u"Palvex-crash-9999-1.txt"_s));
        const QString profile = write(u"Work.conf"_s, kBase + "[Proxy]\nP = ss, 1.1.1.1, 1, encrypt-method=aes-256-gcm, password=hunter2\n");
        const QString output = m_home->path() + u"/Palvex-diag-1-abcdef.zip"_s;
        // The output path already holds a file; the export replaces it and must leave it with mode
        // 0600.
        TestSupport::writeFile(output, "old");
        const ToolRun r = runCore({ u"diag"_s, u"export"_s, output, profile });
        QCOMPARE(r.exit, 0);
        struct stat st {};
        QCOMPARE(::stat(output.toUtf8().constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        int err = 0;
        zip_t *zip = zip_open(output.toUtf8().constData(), ZIP_RDONLY, &err);
        QVERIFY(zip);
        // Reads a whole archive entry, or returns "<missing>" when zip_stat finds no entry of that
        // name.
        auto entry = [zip](const char *name) {
            QByteArray bytes;
            zip_stat_t st;
            if (zip_stat(zip, name, 0, &st) != 0)
                return QByteArray("<missing>");
            zip_file_t *f = zip_fopen(zip, name, 0);
            bytes.resize(qsizetype(st.size));
            zip_fread(f, bytes.data(), st.size);
            zip_fclose(f);
            return bytes;
        };
        QVERIFY(QJsonDocument::fromJson(entry("manifest.json")).object().contains("version"_L1));
        const QByteArray masked = entry("profile.conf");
        // The password value in the archived profile is replaced by ***.
        QVERIFY(masked.contains("password=***"));
        QVERIFY(!masked.contains("hunter2"));
        QCOMPARE(entry("core.log"), QByteArray("first line\nlast line\n"));
        // The network as the machine has it: at least the loopback address and a rule table.
        const QByteArray network = entry("network.txt");
        QVERIFY2(network.contains("lo up 127.0.0.1/8"), network.constData());
        QVERIFY2(network.contains("== routes (every table)\ninet  table "), network.constData());
        // The rule that looks up table 255 shows the routing rules were captured.
        QVERIFY2(network.contains("lookup 255"), network.constData()); // the local table's rule
        QVERIFY2(network.contains("== /etc/resolv.conf"), network.constData());
        QCOMPARE(entry("crashes/Palvex-crash-1011-42.txt"), QByteArray("signal: 11 (SIGSEGV)\n11"));
        QCOMPARE(entry("crashes/Palvex-crash-1002-42.txt"), QByteArray("signal: 11 (SIGSEGV)\n2"));
        // Report 1001 is among the two oldest, so it is not included.
        QCOMPARE(entry("crashes/Palvex-crash-1001-42.txt"), QByteArray("<missing>"));
        QCOMPARE(entry("crashes/Palvex-crash-9999-1.txt"), QByteArray("<missing>"));
        QCOMPARE(entry("crashes/notes.txt"), QByteArray("<missing>"));
        zip_close(zip);

        // A directory that does not exist cannot receive the archive, so the export exits 1 and
        // says why.
        const ToolRun unwritable = runCore({ u"diag"_s, u"export"_s, m_home->path() + u"/absent/dir/x.zip"_s });
        QCOMPARE(unwritable.exit, 1);
        QVERIFY(!unwritable.merged().trimmed().isEmpty());
        // diag has no import subcommand; like the unknown check flag, this exits with 2.
        QCOMPARE(runCore({ u"diag"_s, u"import"_s, output }).exit, 2);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreTools)
#include "tst_refcoretools.moc"
