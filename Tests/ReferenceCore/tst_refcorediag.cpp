// The diagnostics archive users are asked to share: URLs keep only scheme, host and port; node
// parameters keep only values known to carry no secret; the log and every other member pass the
// same masks; bytes no mask replaces stay as written. The archive test runs `palvex diag export`
// over the lines `palvex convert` writes and over every kind of line that holds a URL.
#include "CoreHarness.h"
#include "DiagMask.h"
#include "TestSupport.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <zip.h>

#include <csignal>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray b(const std::string &s)
{
    return QByteArray::fromStdString(s);
}

struct ToolRun {
    int exit = -1;
    QByteArray out, err;
};

ToolRun runCore(const QStringList &arguments)
{
    QProcess p;
    p.start(TestSupport::referenceCorePath(), arguments);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return { p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError() };
}

struct ArchiveMember {
    QByteArray bytes;
    quint32 mode = 0; // the Unix file mode stored with the member
};

// Every member of a ZIP archive by name, read with libzip.
QMap<QString, ArchiveMember> archiveMembers(const QString &path)
{
    QMap<QString, ArchiveMember> members;
    int err = 0;
    zip_t *zip = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &err);
    if (!zip)
        return members;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t st;
        if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0)
            continue;
        ArchiveMember member;
        member.bytes.resize(qsizetype(st.size));
        if (zip_file_t *f = zip_fopen_index(zip, zip_uint64_t(i), 0)) {
            zip_fread(f, member.bytes.data(), st.size);
            zip_fclose(f);
        }
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX)
            member.mode = attributes >> 16;
        members.insert(QString::fromUtf8(st.name), member);
    }
    zip_close(zip);
    return members;
}

// The parameter keys the share-link importer can write, read from its source: the first argument
// of every LineBuilder add()/flag() call, without the literals it is compared with.
QSet<QString> shareLinkParameterKeys()
{
    QSet<QString> keys;
    QFile source(QStringLiteral(PALVEX_SOURCE_DIR) + u"/Sources/ReferenceCore/ShareLink.cpp"_s);
    if (!source.open(QIODevice::ReadOnly))
        return keys;
    const QString text = QString::fromUtf8(source.readAll());
    static const QRegularExpression call(uR"re(\b(?:add|flag)\(([^,;]*),)re"_s);
    static const QRegularExpression literal(uR"re((==\s*|!=\s*)?"([a-z0-9-]+)")re"_s);
    for (auto it = call.globalMatch(text); it.hasNext();) {
        const QString argument = it.next().captured(1);
        for (auto lit = literal.globalMatch(argument); lit.hasNext();) {
            const QRegularExpressionMatch m = lit.next();
            if (m.captured(1).isEmpty())
                keys.insert(m.captured(2));
        }
    }
    return keys;
}

// "<name> = <type>, <server>, <port>, k=v, …" as the converter writes it: (key, value) pairs, a
// quoted value with its quotes.
QList<std::pair<QByteArray, QByteArray>> parametersOf(const QByteArray &line)
{
    QList<std::pair<QByteArray, QByteArray>> params;
    const QByteArray rest = line.mid(line.indexOf(" = ") + 3);
    QList<QByteArray> fields;
    QByteArray field;
    bool quoted = false;
    for (char c : rest) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            fields << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    fields << field.trimmed();
    for (const QByteArray &f : fields.mid(3))
        params.append({ f.left(f.indexOf('=')), f.mid(f.indexOf('=') + 1) });
    return params;
}

QByteArray base64(const QByteArray &text)
{
    return text.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

class TestCoreDiag : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSupport::TempHome> m_home;

private Q_SLOTS:
    void init() { m_home = std::make_unique<TestSupport::TempHome>(); }
    void cleanup() { m_home.reset(); }

    void maskUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("masked");
        const auto row = [](const char *name, const QString &url, const QString &masked) { QTest::newRow(name) << url << masked; };
        row("token in the path", u"https://sub.example/link/Tok1"_s, u"https://sub.example/***"_s);
        row("path and query", u"https://sub.example/api/v1/client/subscribe?token=Tok2&flag=1"_s, u"https://sub.example/***?***"_s);
        row("fragment", u"https://h.example/sub#Home"_s, u"https://h.example/***#***"_s);
        row("? in the fragment", u"https://h.example/db#v?x=1"_s, u"https://h.example/***#***"_s);
        row("bare query", u"https://h.example?Tok"_s, u"https://h.example?***"_s);
        row("user information, IPv6, port", u"https://me:Pw3@[::1]:8443/q"_s, u"https://***@[::1]:8443/***"_s);
        row("nothing after the host", u"https://h.example"_s, u"https://h.example"_s);
        row("empty path, query, fragment", u"https://h.example:8443/?#"_s, u"https://h.example:8443/?#"_s);
        row("local file", u"file:///home/Alice/nodes.txt"_s, u"file:///***"_s);
        row("empty user information", u"https://@h.example/x"_s, u"https://@h.example/***"_s);
        row("trailing dot", u"https://h.example./x"_s, u"https://h.example./***"_s);
        row("localhost", u"http://localhost:8080/Tok"_s, u"http://localhost:8080/***"_s);
        row("IPv4", u"http://10.0.0.1:80/x"_s, u"http://10.0.0.1:80/***"_s);
        row("IPv6 zone", u"http://[fe80::1%25eth0]:80/x"_s, u"http://[fe80::1%25eth0]:80/***"_s);
        row("host in another script", u"https://例え.テスト/パス"_s, u"https://例え.テスト/***"_s);
        row("no scheme", u"://h.example/x?y=1"_s, u"://h.example/***?***"_s);
        // User information may hold the characters that end it in a standard reading.
        row("/ in the password", u"https://user:pa/ss@h.example/sub"_s, u"https://***@h.example/***"_s);
        row("? in the password", u"https://user:pa?ss@h.example:8443/sub?x=1"_s, u"https://***@h.example:8443/***?***"_s);
        row("# in the password", u"https://user:pa#ss@h.example"_s, u"https://***@h.example"_s);
        row("@ in the password", u"https://a@b:c@h.example/x"_s, u"https://***@h.example/***"_s);
        row("@ in the path: read as user information", u"http://h.example/p@x.list"_s, u"http://***@x.list"_s);
        // What is not plainly a host may be an encoded credential: all goes.
        row("@ in the query", u"https://h.example/s?mail=me@mail.example&token=Tok"_s, u"https://***"_s);
        row("legacy ss link, base64 authority", u"ss://YWVzLTI1Ni1nY206cGFzc0AxLjIuMy40OjgzODg=#Name"_s, u"ss://***"_s);
        row("base64 without padding", u"ss://YWVzOnB3"_s, u"ss://***"_s);
        row("vmess JSON", u"vmess://eyJhZGQiOiJ2LmV4YW1wbGUuY29tIiwiaWQiOiJ1LTEifQ"_s, u"vmess://***"_s);
        row("single label", u"http://router/x"_s, u"http://***"_s);
        row("underscore", u"https://Tok_en.example/"_s, u"https://***"_s);
        row("label over 63 bytes", u"https://"_s + QString(64, u'a') + u".example/"_s, u"https://***"_s);
        row("port not a number", u"https://h.example:Tok/x"_s, u"https://***"_s);
        row("port out of range", u"https://h.example:70000/"_s, u"https://***"_s);
        row("percent-encoded host", u"https://h%2Eexample/x"_s, u"https://***"_s);
        row("not an IPv6 address", u"http://[Tok::zz]/x"_s, u"http://***"_s);
        row("invalid scheme", u"1ab://h.example/x"_s, u"***"_s);
        row("no scheme separator", u"h.example/Tok"_s, u"***"_s);
    }

    void maskUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, masked);
        QCOMPARE(QString::fromStdString(refcore::maskUrl(url.toStdString())), masked);
    }

    // The profile's copy: each section's entries by their own rules, comments as entries.
    void maskProfile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("masked");
        const auto row = [](const char *name, const QByteArray &text, const QByteArray &masked) { QTest::newRow(name) << text << masked; };
        row("credentials", "[Proxy]\nHK = http, h, 1, username=me, password=pw", "[Proxy]\nHK = http, h, 1, username=***, password=***");
        row("quoted value with commas", "[Proxy]\nHK = ss, h, 1, password=\"a,b, c\", tfo=true", "[Proxy]\nHK = ss, h, 1, password=\"***\", tfo=true");
        row("spaces around kept", "[Proxy]\nH = https, h, 443, Password = Pw4 , tls=true", "[Proxy]\nH = https, h, 443, Password = *** , tls=true");
        row("quotes inside a value kept", "[Proxy]\nX = ss, h, 1, password=a\"b,c\"d, tfo=true", "[Proxy]\nX = ss, h, 1, password=***\"***\"***, tfo=true");
        row("empty values", "[Proxy]\nX = http, h, 80, password=, username=\"\"", "[Proxy]\nX = http, h, 80, password=, username=\"\"");
        row("share-link parameters", "[Proxy]\nR = vless, v.example, 443, username=id-1, tls=true, reality-public-key=PK, reality-short-id=ab, "
                                     "flow=xtls-rprx-vision, sni=www.example.com, grpc=true, grpc-service-name=Svc",
            "[Proxy]\nR = vless, v.example, 443, username=***, tls=true, reality-public-key=***, reality-short-id=***, "
            "flow=xtls-rprx-vision, sni=www.example.com, grpc=true, grpc-service-name=***");
        row("header values", "[Proxy]\nV = vmess, v.example, 443, ws=true, ws-path=/Tok, ws-headers=\"Host:cdn.example|Authorization: Bearer Tok\"",
            "[Proxy]\nV = vmess, v.example, 443, ws=true, ws-path=***, ws-headers=\"Host:***|Authorization: ***\"");
        row("parameters of other node types", "[Proxy]\nW = wireguard, w.example, 51820, private-key=K=, preshared-key=P, ip-version=v4-only, interface=wg0",
            "[Proxy]\nW = wireguard, w.example, 51820, private-key=***, preshared-key=***, ip-version=v4-only, interface=wg0");
        row("unknown parameters", "[Proxy]\nX = trojan, h.example, 443, shadow-tls-password=S, test-url=http://probe.example/Tok, udp-relay=true",
            "[Proxy]\nX = trojan, h.example, 443, shadow-tls-password=***, test-url=***, udp-relay=true");
        row("positional fields after the port", "[Proxy]\nC = custom, h.example, 443, aes-128-gcm, CPw, https://mod.example/Tok.js",
            "[Proxy]\nC = custom, h.example, 443, ***, ***, https://mod.example/***");
        row("a link as a proxy line", "[Proxy]\nL = ss://YWVzOnB3@h.example:1#N", "[Proxy]\nL = ss://***@h.example:1#***");
        row("names in any script", "[Proxy]\n香港 01 🏳️‍🌈 = ss, 1.2.3.4, 8388, encrypt-method=aes-256-gcm, password=密码",
            "[Proxy]\n香港 01 🏳️‍🌈 = ss, 1.2.3.4, 8388, encrypt-method=aes-256-gcm, password=***");
        row("entry named like a secret", "[Proxy]\nToken = ss, h, 1, password=pw", "[Proxy]\nToken = ss, h, 1, password=***");
        row("commented-out node", "[Proxy]\n  # HK = ss, h.example, 1, password=Old", "[Proxy]\n  # HK = ss, h.example, 1, password=***");
        row("prose comment", "# Palvex config created by the app. Edit it, then press Reload.", "# Palvex config created by the app. Edit it, then press Reload.");
        row("an unclosed quote ends with its line", "[Proxy]\nA = ss, h, 1, password=\"x, tfo=true\nB = ss, h, 1, password=y",
            "[Proxy]\nA = ss, h, 1, password=\"***\nB = ss, h, 1, password=***");
        row("byte-order mark", "\xEF\xBB\xBF[General]\r\nhttp-listen = 127.0.0.1:6252\r\n", "\xEF\xBB\xBF[General]\r\nhttp-listen = 127.0.0.1:6252\r\n");
        row("CR LF after a secret", "[Proxy]\r\nHK = ss, h, 1, password=pw\r\n", "[Proxy]\r\nHK = ss, h, 1, password=***\r\n");
        row("general settings", "[General]\nloglevel = info\nexternal-api-key = Tok\nhttp-listen = 127.0.0.1:6252",
            "[General]\nloglevel = info\nexternal-api-key = ***\nhttp-listen = 127.0.0.1:6252");
        row("a setting before any section", "token = abc", "token = ***");
        row("DNS servers", "[General]\ndns-server = 1.1.1.1, https://me:T3@[::1]:8443/dns-query/Tok, tls://dns.example:853",
            "[General]\ndns-server = 1.1.1.1, https://***@[::1]:8443/***, tls://dns.example:853");
        row("GeoIP database", "[General]\ngeoip-db = https://h.example/db?license_key=K,2#v", "[General]\ngeoip-db = https://h.example/***?***#***");
        row("GeoIP builtin", "[General]\ngeoip-db = builtin:cn", "[General]\ngeoip-db = builtin:cn");
        row("other sections", "[WireGuard Home]\nprivate-key = K\npeer = (public-key = P, preshared-key = Q, endpoint = w.example:51820)",
            "[WireGuard Home]\nprivate-key = ***\npeer = ***");
        row("test URL and legacy subscription group",
            "[Proxy Group]\nAuto = url-test, HK, url=\"http://x.example/?a=1,2\", interval=600\n"
            "Legacy = select, policy-path=https://legacy.example/sub?token=T, update-interval=3600, policy-regex-filter=\"HK|JP\"",
            "[Proxy Group]\nAuto = url-test, HK, url=\"http://x.example/?***\", interval=600\n"
            "Legacy = select, policy-path=https://legacy.example/***?***, update-interval=3600, policy-regex-filter=\"HK|JP\"");
        row("network conditions", "[Proxy Group]\nHome = subnet, default=Proxy, SSID:MyWifi=DIRECT, TYPE:WIRED=Proxy",
            "[Proxy Group]\nHome = subnet, default=Proxy, SSID:MyWifi=DIRECT, TYPE:WIRED=Proxy");
        row("unknown group parameter", "[Proxy Group]\nP = select, A, B, secret-ish=Tok", "[Proxy Group]\nP = select, A, B, secret-ish=***");
        row("subscriptions", "[Subscription]\nS = policy-path=https://h.example/sub?token=T1&flag=&x=1#Home, update-interval=86400\n"
                             "Q = policy-path=\"https://q.example/a b,c?token=T\", user-agent=\"clash\"\n"
                             "F = policy-path=file:///home/u/n.txt, x=://h?y=1\nN = policy-path=Tok",
            "[Subscription]\nS = policy-path=https://h.example/***?***#***, update-interval=86400\n"
            "Q = policy-path=\"https://q.example/***?***\", user-agent=\"clash\"\n"
            "F = policy-path=file:///***, x=***\nN = policy-path=***");
        row("rule sets", "[Rule]\nRULE-SET,http://h.example/p@x.list,DIRECT\nDOMAIN-SET,https://u:P@sets.example/ads.txt,REJECT\n"
                         "AND,((RULE-SET,https://h.example/x?t=T4),(DST-PORT,443)),P\n// RULE-SET,https://h.example/Tok.list,DIRECT\nFINAL,Proxy",
            "[Rule]\nRULE-SET,http://***@x.list,DIRECT\nDOMAIN-SET,https://***@sets.example/***,REJECT\n"
            "AND,((RULE-SET,https://h.example/***?***),(DST-PORT,443)),P\n// RULE-SET,https://h.example/***,DIRECT\nFINAL,Proxy");
        // Sections the core only carries: the pattern read as a URL, every later field masked but
        // the direction, the action and the key of "key=value".
        row("header rewrite", "[Header Rewrite]\n^https?://api\\.example\\.com/ header-add Authorization \"Bearer Tok\"\n"
                              "http-request ^https?://c.example/x\\?a=1 header-replace X-Api-Key Key==\n^https?://c.example/ header-del Cookie",
            "[Header Rewrite]\n^https?://*** header-add *** \"***\"\n"
            "http-request ^https?://c.example/***?*** header-replace *** ***\n^https?://c.example/ header-del ***");
        row("body rewrite and map local", "[Body Rewrite]\nhttp-response ^https?://b\\.example \"\\\"token\\\": \\\"T1\\\"\" =T2 token=T3\n"
                                          "[Map Local]\n^https?://m\\.example data=\"{\\\"token\\\": 1}\" header=\"Set-Cookie:sid=T4\" status-code=200",
            "[Body Rewrite]\nhttp-response ^https?://*** \"***\"***\"***\"***\"\" *** token=***\n"
            "[Map Local]\n^https?://*** data=\"***\"***\"***\" header=\"***\" status-code=***");
        row("redirect", "[URL Rewrite]\n^https?://s.example/(.*) https://l.example/Tok/$1 302", "[URL Rewrite]\n^https?://s.example/***) *** 302");
        row("a pattern whose quote never closes", "[Header Rewrite]\n^https?://a\"b header-add X Tok", "[Header Rewrite]\n^https?://***\"b header-add *** ***");
        row("settings and patterns of an unknown section",
            "[Ext]\nSub Info Panel = type=generic,script-path=https://s.example/Tok.js\nkey=a b\n^https?://u\\.example header-add X-Token Tok\n"
            "a b header-add X Tok=\nsingle",
            "[Ext]\nSub Info Panel = ***\nkey=***\n^https?://*** header-add *** ***\na *** header-add *** ***\nsingle");
        row("a commented-out node in any section",
            "[General]\n# G = trojan, g.example, 443, password=P1\n[Rule]\n# old node: Old = ss, old.example.net, 8388, aes-256-gcm, P2\n"
            "[Proxy Group]\n// C = custom, h.example, 443, aes-128-gcm, P3\n[Subscription]\n; T = trojan, t.example, 443, P4, sni=t.example\n"
            "[Header Rewrite]\n# H = http, h.example, 80, username=U, password=P5",
            "[General]\n# G = trojan, g.example, 443, password=***\n[Rule]\n# old node: Old = ss, old.example.net, 8388, ***, ***\n"
            "[Proxy Group]\n// C = custom, h.example, 443, ***, ***\n[Subscription]\n; T = trojan, t.example, 443, ***, sni=t.example\n"
            "[Header Rewrite]\n# H = http, h.example, 80, username=***, password=***");
        row("comment words before a = stay", "[Rule]\n# see https://wiki.example/Tok, port = 8388\n# Group = select, A, B",
            "[Rule]\n# see https://wiki.example/***, port = ***\n# Group = select, A, B");
        // A comment reads alike in every kind of section: a "key = value" or "key: value" with a
        // one-word key keeps only its key, whatever the spacing (any Unicode space) and whether
        // "=" is written full-width; a URL keeps scheme and host. The rest of the line is as written.
        const QList<std::pair<QByteArray, QByteArray>> comments {
            { "# password = Pw1", "# password = ***" },
            { "#password=Pw1", "#password=***" },
            { "# password\u00A0=\u00A0Pw1", "# password\u00A0=\u00A0***" },
            { "# password\u2003= Pw1\u2003", "# password\u2003= ***\u2003" },
            { "// token\u3000=\u3000Pw1", "// token\u3000=\u3000***" },
            { "# password\uFF1DPw1", "# password\uFF1D***" },
            { "; secret \uFF1D \"Pw1\"", "; secret \uFF1D \"***\"" },
            { "# password: Pw1", "# password: ***" },
            { "# \u5BC6\u7801\uFF1APw1", "# \u5BC6\u7801\uFF1A***" },
            { "# note: password = Pw1", "# note: ***" },
            { "# old password: = Pw1 (2024)", "# old password: = ***" },
            { "# https://x.example/a?token=Pw1", "# https://x.example/***?***" },
            { "# mirror https://me:Pw1@x.example:8443/s#frag, same as above", "# mirror https://***@x.example:8443/***#***, same as above" },
            { "# HK servers, see the wiki", "# HK servers, see the wiki" },
        };
        const QList<QByteArray> sectionKinds { "", "[General]\n", "[Proxy]\n", "[Proxy Group]\n", "[Rule]\n", "[Subscription]\n",
                                               "[WireGuard Home]\n", "[Header Rewrite]\n", "[Body Rewrite]\n", "[URL Rewrite]\n",
                                               "[Map Local]\n", "[Script]\n", "[Host]\n", "[MITM]\n" };
        for (const QByteArray &section : sectionKinds)
            for (const auto &[comment, masked] : comments)
                QTest::newRow(QByteArray(comment + " under " + (section.isEmpty() ? QByteArray("no section") : section.trimmed())).constData())
                    << section + comment + "\r\n" << section + masked + "\r\n";
        row("other comments where nodes and groups are written",
            "[Proxy]\n# note = N1\n;old password: = P2\n# HK servers\n[Proxy Group]\n# token = T3\n// G = select, A, B, secret-ish=T4",
            "[Proxy]\n# note = ***\n;old password: = ***\n# HK servers\n[Proxy Group]\n# token = ***\n// G = select, A, B, secret-ish=***");
    }

    void maskProfile()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, masked);
        QCOMPARE(b(refcore::maskProfile(text.toStdString())), masked);
    }

    // The log, crash reports and the network snapshot: free text.
    void maskText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("masked");
        const auto row = [](const char *name, const QByteArray &text, const QByteArray &masked) { QTest::newRow(name) << text << masked; };
        row("a sentence's colon", "[2026-01-01T00:00:00Z WARN ] rule set https://rules.example/direct.list?key=K: timed out",
            "[2026-01-01T00:00:00Z WARN ] rule set https://rules.example/***?***: timed out");
        row("rule text of a connection line", "127.0.0.1:50000 -> a.example:443 [RULE-SET,https://rules.example/Tok/x.list] via DIRECT",
            "127.0.0.1:50000 -> a.example:443 [RULE-SET,https://rules.example/***] via DIRECT");
        row("bracketed host", "connect https://[::1]:8443/x failed", "connect https://[::1]:8443/*** failed");
        row("quoted and in parentheses", "{\"url\":\"https://u:p@h.example/x\"} (see https://h.example/y)",
            "{\"url\":\"https://***@h.example/***\"} (see https://h.example/***)");
        row("comma inside the password, comma after the URL", "fetch https://u:p,w@h.example/s, then retry",
            "fetch https://***@h.example/***, then retry");
        row("credential keys", "login password=Log,P)w1 user=alice access_token=\"a b\" X-Api-Key=k;v&w, mode=rule",
            "login password=*** user=*** access_token=\"***\" X-Api-Key=***, mode=rule");
        row("closing marks inside a URL", "got https://u:p)w@h.example/a]b,c, then (https://h.example/c).",
            "got https://***@h.example/***, then (https://h.example/***).");
        row("line ends and Unicode kept", "香港 https://h.example/x\r\n\tnext\r\n", "香港 https://h.example/***\r\n\tnext\r\n");
        row("nothing to mask", "signal: 11 (SIGSEGV)\n== /etc/resolv.conf\nnameserver 1.1.1.1\n",
            "signal: 11 (SIGSEGV)\n== /etc/resolv.conf\nnameserver 1.1.1.1\n");
    }

    void maskText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, masked);
        QCOMPARE(b(refcore::maskText(text.toStdString())), masked);
    }

    // A megabyte on one line, in shapes that would make a careless scan quadratic: each finishes
    // (ctest's time-out guards it) and still masks.
    void megabyteLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<bool>("freeText"); // whether the secret also goes when read as free text
        const qsizetype mb = 1 << 20;
        const auto row = [](const char *name, const QByteArray &text, const QByteArray &secret, bool freeText) {
            QTest::newRow(name) << text << secret << freeText;
        };
        row("long path", "[Rule]\nRULE-SET,https://h.example/" + QByteArray(mb, 'S') + ",DIRECT", QByteArray(64, 'S'), true);
        row("scheme separators", "[Rule]\n" + QByteArray("://S").repeated(mb / 4), "S", true);
        row("at signs", "# https://" + QByteArray("S@").repeated(mb / 2) + "h.example/x", "S", true);
        row("brackets", "# https://[" + QByteArray(mb, '[') + "S", "S", true);
        row("many parameters", "[Proxy]\nX = ss, h, 1" + QByteArray(", password=S").repeated(mb / 12), "=S", true);
        row("keys", QByteArray("token=S ").repeated(mb / 8), "=S", true);
        row("one long key", "pass" + QByteArray(mb, 'x') + "=S", "=S", true);
        row("quotes", "[Proxy]\nX = ss, h, 1, password=" + QByteArray("\"S,").repeated(mb / 3), "S", false);
        row("headers", "[Proxy]\nX = vmess, h, 1, ws-headers=" + QByteArray("A:S|").repeated(mb / 4), ":S", false);
        row("rewrite fields", "[Header Rewrite]\n^x" + QByteArray(" k=S \"S").repeated(mb / 6), "S", false);
        row("commented-out node", "[Rule]\n# N = ss, h, 1" + QByteArray(", S").repeated(mb / 3), "S", false);
    }

    void megabyteLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, secret);
        QFETCH(bool, freeText);
        const QByteArray profile = b(refcore::maskProfile(text.toStdString()));
        QVERIFY(!profile.contains(secret));
        QVERIFY(profile.size() <= text.size() * 3);
        const QByteArray free = b(refcore::maskText(text.toStdString()));
        QVERIFY(!freeText || !free.contains(secret));
        QVERIFY(free.size() <= text.size() * 3);
    }

    // The acceptance: every parameter the share-link importer writes (the list read from its
    // source, so a new one fails here until it has a decision) and every line kind that holds a
    // URL, through the real core; no planted secret in any member, each member private.
    void diagExportSharesNoSecret()
    {
        // Parameters whose value the archive shows; every other value must be planted below.
        const QSet<QByteArray> shown { "encrypt-method", "tls", "sni", "skip-cert-verify", "ws", "grpc", "flow", "obfs" };
        struct Link {
            QString text;
            QList<QByteArray> secrets;
        };
        const QByteArray vmessJson = R"({"v":"2","ps":"VM","add":"vm.example","port":443,"id":"VmId1","scy":"aes-128-gcm","net":"ws",)"
                                     R"("path":"/VmPath2","host":"VmHost3.example","tls":"tls","sni":"vm.example"})";
        const QList<Link> links {
            { u"ss://"_s + QString::fromLatin1(base64("aes-256-gcm:SsPass4")) + u"@ss.example:8388?plugin=v2ray-plugin%3Bpath%3D%2FSsPlug5#%E9%A6%99%E6%B8%AF"_s,
              { "SsPass4", "SsPlug5" } },
            { u"ss://"_s + QString::fromLatin1(base64("chacha20-ietf-poly1305:SsOld6@old.example:9000")) + u"#Old"_s, { "SsOld6" } },
            { u"socks5://SockUser7:SockPass8@so.example:1080#So"_s, { "SockUser7", "SockPass8" } },
            { u"https://HtUser9:HtPass10@ht.example:8443#Ht"_s, { "HtUser9", "HtPass10" } },
            { u"trojan://TrPass11@tr.example:443?sni=tr.example&allowInsecure=1&type=ws&path=%2FTrPath12&host=TrHost13.example#Tr"_s,
              { "TrPass11", "TrPath12", "TrHost13" } },
            { u"vless://VlId14@vl.example:443?security=reality&pbk=VlPbk15&sid=VlSid16&flow=xtls-rprx-vision&sni=vl.example"
              "&type=grpc&serviceName=VlSvc17#Vl"_s,
              { "VlId14", "VlPbk15", "VlSid16", "VlSvc17" } },
            { u"vmess://"_s + QString::fromLatin1(base64(vmessJson)), { "VmId1", "VmPath2", "VmHost3" } },
            { u"hysteria2://HyPass18@hy.example:443?obfs=salamander&obfs-password=HyObfs19&sni=hy.example#Hy"_s, { "HyPass18", "HyObfs19" } },
            { u"anytls://AnyPass20@any.example:443?sni=any.example#Any"_s, { "AnyPass20" } },
        };
        QList<QByteArray> secrets;
        QList<QByteArray> converted;
        QSet<QString> written;
        for (const Link &link : links) {
            const ToolRun r = runCore({ u"convert"_s, link.text });
            QVERIFY2(r.exit == 0, r.err.constData());
            const QByteArray line = r.out.trimmed();
            converted << line;
            secrets << link.secrets;
            for (const auto &[key, value] : parametersOf(line)) {
                written.insert(QString::fromUtf8(key));
                if (shown.contains(key))
                    continue;
                const bool planted = std::any_of(link.secrets.begin(), link.secrets.end(), [&](const QByteArray &s) { return value.contains(s); });
                QVERIFY2(planted, qPrintable(u"%1 writes %2=%3: plant a secret there or list it as shown"_s.arg(link.text, QString::fromUtf8(key), QString::fromUtf8(value))));
            }
        }
        const QSet<QString> sourceKeys = shareLinkParameterKeys();
        QVERIFY2(sourceKeys.size() >= 15, "the share-link importer's parameters were not found in its source");
        for (const QString &key : sourceKeys)
            QVERIFY2(written.contains(key), qPrintable(u"the importer can write %1, but no link here makes it: add one"_s.arg(key)));

        // Lines written by hand, with what the archive must hold for each: every byte a mask does
        // not replace as written, CR LF ends included.
        struct Line {
            QByteArray text, masked;
        };
        const QList<std::pair<QByteArray, QList<Line>>> sections {
            { "# provider: https://sub.example/link/HeadTok21 (keep private)", {} },
            { "[General]", {
                { "api-listen = 127.0.0.1:6170", "api-listen = 127.0.0.1:6170" },
                { "geoip-db = https://geo.example.com/GeoPath22/db.mmdb?license_key=GeoKey1", "geoip-db = https://geo.example.com/***?***" },
                { "dns-server = https://doh:DohPass2@dns.example.com/dns-query/DohPath23, 1.1.1.1, quic://dq.example:853#DnsFrag24",
                  "dns-server = https://***@dns.example.com/***, 1.1.1.1, quic://dq.example:853#***" },
                { "external-controller-secret = CtlSecret25", "external-controller-secret = ***" },
            } },
            { "[Proxy]", {
                { "P = ss, 1.1.1.1, 1, encrypt-method=aes-256-gcm, password=hunter2", "P = ss, 1.1.1.1, 1, encrypt-method=aes-256-gcm, password=***" },
                { "T = trojan, t.example.com, 443, password=\"Quo,ted3\", sni=t.example.com", "T = trojan, t.example.com, 443, password=\"***\", sni=t.example.com" },
                { "H = https, h.example.com, 443, username=Alice4, Password = Pw4 , tls=true", "H = https, h.example.com, 443, username=***, Password = *** , tls=true" },
                { "V = vmess, v.example.com, 443, uuid=0f0e5-Uuid5, ws=true, ws-headers=\"Host:cdn.example|Authorization:Bearer HdrTok26\"",
                  "V = vmess, v.example.com, 443, uuid=***, ws=true, ws-headers=\"Host:***|Authorization:***\"" },
                { "W = wireguard, w.example.com, 51820, private-key=WgKey6=, pre-shared-key=WgPsk6, preshared-key=WgPsk27",
                  "W = wireguard, w.example.com, 51820, private-key=***, pre-shared-key=***, preshared-key=***" },
                { "S = ss, s.example.com, 443, encrypt-method=aes-128-gcm, password=SsPw28, shadow-tls-password=StPw29, shadow-tls-version=3",
                  "S = ss, s.example.com, 443, encrypt-method=aes-128-gcm, password=***, shadow-tls-password=***, shadow-tls-version=***" },
                { "# Old = ss, o.example.com, 1, password=CommentPw30", "# Old = ss, o.example.com, 1, password=***" },
            } },
            { "[Proxy Group]", {
                { "Proxy = select, DIRECT, use=Prov", "Proxy = select, DIRECT, use=Prov" },
                { "Legacy = select, policy-path=https://legacy.example.com/sub?token=LegacyTok7", "Legacy = select, policy-path=https://legacy.example.com/***?***" },
                { "Keyed = select, DIRECT, policy-path=\"https://k.example.com/s?a=1,2&key=KeyTok8\", update-interval=3600",
                  "Keyed = select, DIRECT, policy-path=\"https://k.example.com/***?***\", update-interval=3600" },
                { "Auto = url-test, DIRECT, url=http://probe.example/ProbeTok31, interval=600", "Auto = url-test, DIRECT, url=http://probe.example/***, interval=600" },
            } },
            { "[Subscription]", {
                { "Prov = policy-path=https://prov.example.com/api/v1/client/subscribe?token=ProvTok9&flag=x",
                  "Prov = policy-path=https://prov.example.com/***?***" },
                { "Link = policy-path=\"https://sub.example/link/LinkTok32#LinkFrag33\", update-interval=86400",
                  "Link = policy-path=\"https://sub.example/***#***\", update-interval=86400" },
                { "Auth = policy-path=\"https://SubUser10:SubPass10@auth.example.com/sub#Home\", user-agent=\"clash\"",
                  "Auth = policy-path=\"https://***@auth.example.com/***#***\", user-agent=\"clash\"" },
                { "Slash = policy-path=\"https://UserSl34:PwSl35/x@slash.example/s\"", "Slash = policy-path=\"https://***@slash.example/***\"" },
                { "Qmark = policy-path=\"https://UserQm36:PwQm37?x@qmark.example/s\"", "Qmark = policy-path=\"https://***@qmark.example/***\"" },
                { "Hash = policy-path=\"https://UserHs38:PwHs39#x@hash.example/s\"", "Hash = policy-path=\"https://***@hash.example/***\"" },
                { "Bare = policy-path=https://bare.example.com/s?BareTok11, update-interval=86400",
                  "Bare = policy-path=https://bare.example.com/***?***, update-interval=86400" },
                { "Local = policy-path=file:///home/FileUser40/nodes.txt", "Local = policy-path=file:///***" },
            } },
            { "[Rule]", {
                { "RULE-SET,https://rules.example.com/RulePath41/direct.list?key=RuleKey12,DIRECT,no-resolve",
                  "RULE-SET,https://rules.example.com/***?***,DIRECT,no-resolve" },
                { "DOMAIN-SET,https://u:SetPass13@sets.example.com/ads.txt,REJECT", "DOMAIN-SET,https://***@sets.example.com/***,REJECT" },
                { "AND,((RULE-SET,https://r.example.com/x?t=AndTok14),(DST-PORT,443)),Proxy",
                  "AND,((RULE-SET,https://r.example.com/***?***),(DST-PORT,443)),Proxy" },
                { "# RULE-SET,https://example.com/rules/CommentTok42.list,DIRECT", "# RULE-SET,https://example.com/***,DIRECT" },
                { "# old node: Old = ss, old.example.net, 8388, aes-256-gcm, RuleNodeSecret46", "# old node: Old = ss, old.example.net, 8388, ***, ***" },
                { "FINAL,Proxy", "FINAL,Proxy" },
            } },
            { "[WireGuard Home]", {
                { "private-key = WgSection43", "private-key = ***" },
                { "peer = (public-key = WgPub44, preshared-key = WgPeer45, endpoint = w.example.com:51820)", "peer = ***" },
            } },
            // Carried sections: the patterns' schemes, the directions, actions and keys stay.
            { "[Header Rewrite]", {
                { R"(^https?://api\.example\.com/v1/ header-add Authorization "Bearer HdrBearer47")", R"(^https?://*** header-add *** "***")" },
                { R"(^https?://api\.example\.com/v1/\?lang=en header-replace X-Api-Key HdrApiKey48==)", "^https?://*** header-replace *** ***" },
                { R"(http-request ^https?://www\.example\.com header-replace Cookie sid=HdrSid49; theme=dark)",
                  "http-request ^https?://*** header-replace *** sid=*** theme=***" },
                { R"(# ^https?://old\.example\.com header-add Authorization "Bearer HdrOld50")", R"(# ^https?://*** header-add *** "***")" },
            } },
            { "[Body Rewrite]", {
                { R"(http-response ^https?://api\.example\.com/user token=[a-z0-9]+ token=BodyTok51)", "http-response ^https?://*** token=*** token=***" },
                { R"(http-request ^https?://api\.example\.com/login "password: [^ ]+" "password: BodyPw52")",
                  R"(http-request ^https?://*** "***" "***")" },
            } },
            { "[Map Local]", {
                { "^https?://m\\.example\\.com/api data=\"{\\\"session\\\": \\\"MapTok53\\\"}\" header=\"Set-Cookie:sid=MapSid54\" status-code=200",
                  R"(^https?://*** data="***"***"***"***"***" header="***" status-code=***)" },
            } },
            { "[Script]", {
                { "Sub Info = type=generic,script-path=https://s.example.com/ScriptTok55.js,argument=key=ScriptArg56", "Sub Info = ***" },
            } },
            { "[Brought In]", {
                { "api-token = UnknownTok57", "api-token = ***" },
                { R"(^https?://u\.example\.com header-add X-Token UnknownTok58)", "^https?://*** header-add *** ***" },
            } },
        };
        secrets << QList<QByteArray> { "HeadTok21", "GeoPath22", "GeoKey1", "DohPass2", "DohPath23", "DnsFrag24", "CtlSecret25", "hunter2",
            "Quo,ted3", "Alice4", "Pw4", "Uuid5", "HdrTok26", "WgKey6", "WgPsk6", "WgPsk27", "SsPw28", "StPw29", "CommentPw30",
            "LegacyTok7", "KeyTok8", "ProbeTok31", "ProvTok9", "LinkTok32", "LinkFrag33", "SubUser10", "SubPass10", "UserSl34", "PwSl35",
            "UserQm36", "PwQm37", "UserHs38", "PwHs39", "BareTok11", "FileUser40", "RulePath41", "RuleKey12", "SetPass13", "AndTok14",
            "CommentTok42", "WgSection43", "WgPub44", "WgPeer45", "RuleNodeSecret46", "HdrBearer47", "HdrApiKey48",
            "HdrSid49", "HdrOld50", "BodyTok51", "BodyPw52", "MapTok53", "MapSid54", "ScriptTok55", "ScriptArg56", "UnknownTok57",
            "UnknownTok58" };
        QByteArray profileText, expected;
        for (const auto &[header, lines] : sections) {
            profileText += header + "\r\n";
            expected += (header.startsWith('#') ? "# provider: ***" : header) + "\r\n";
            for (const Line &line : lines) {
                profileText += line.text + "\r\n";
                expected += line.masked + "\r\n";
            }
            if (header == "[Proxy]")
                for (const QByteArray &line : converted)
                    profileText += line + "\r\n";
        }

        // The log as the core writes it: refreshes, connection lines, a quoted setting.
        const QByteArray log = "[2026-01-01T00:00:00Z WARN ] rule set https://rules.example.com/RulePath41/direct.list?key=RuleKey12: timed out; using stale cache\n"
                               "[2026-01-01T00:00:01Z WARN ] subscription \"Link\": https://sub.example/link/LinkTok32: HTTP 403\n"
                               "[2026-01-01T00:00:02Z INFO ] 127.0.0.1:50000 -> a.example:443 [RULE-SET,https://r.example.com/x?t=AndTok14] via DIRECT\n"
                               "[2026-01-01T00:00:03Z DEBUG] resolver https://doh:DohPass2@dns.example.com/dns-query/DohPath23 answered\n"
                               "[2026-01-01T00:00:04Z WARN ] fetch https://UserSl34:PwSl35/x@slash.example/s failed, password=SsPw28\n";
        TestSupport::writeFile(m_home->stateHome() + u"/Palvex/logs/core.log"_s, log);
        TestSupport::writeFile(m_home->stateHome() + u"/Palvex/crashes/Palvex-crash-1700000000-42.txt"_s,
                               "signal: 11 (SIGSEGV)\nopened https://sub.example/link/LinkTok32\n");
        const QString profile = m_home->path() + u"/profiles/Secrets.conf"_s;
        TestSupport::writeFile(profile, profileText);
        const QString output = m_home->path() + u"/Palvex-diag-2-abcdef.zip"_s;
        const ToolRun r = runCore({ u"diag"_s, u"export"_s, output, profile });
        QCOMPARE(r.exit, 0);

        const QMap<QString, ArchiveMember> members = archiveMembers(output);
        QCOMPARE(members.keys(), QStringList({ u"core.log"_s, u"crashes/Palvex-crash-1700000000-42.txt"_s, u"manifest.json"_s,
                                               u"network.txt"_s, u"profile.conf"_s }));
        for (auto it = members.cbegin(); it != members.cend(); ++it) {
            QVERIFY2(it->mode == (S_IFREG | 0600), qPrintable(u"%1: %2"_s.arg(it.key()).arg(it->mode, 0, 8)));
            for (const QByteArray &secret : secrets)
                QVERIFY2(!it->bytes.contains(secret), qPrintable(it.key() + u" holds "_s + QString::fromUtf8(secret)));
        }
        const QByteArray masked = members.value(u"profile.conf"_s).bytes;
        // The hand-written lines exactly; the converted ones keep name, type, server, port and
        // the values listed as shown.
        QList<QByteArray> maskedLines = masked.split('\n');
        const QList<QByteArray> expectedLines = expected.split('\n');
        const qsizetype proxyEnd = expectedLines.indexOf("[Proxy Group]\r");
        QVERIFY(proxyEnd > 0);
        const QList<QByteArray> convertedMasked = maskedLines.mid(proxyEnd, converted.size());
        maskedLines.remove(proxyEnd, converted.size());
        QCOMPARE(maskedLines, expectedLines);
        for (qsizetype i = 0; i < converted.size(); ++i) {
            const QByteArray &line = converted.at(i);
            const QByteArray &out = convertedMasked.at(i);
            const auto params = parametersOf(line);
            QVERIFY(!params.isEmpty());
            QVERIFY2(out.startsWith(line.left(line.indexOf(QByteArray(", " + params.first().first + "=")) + 2)), out.constData());
            QVERIFY(out.endsWith('\r'));
            for (const auto &[key, value] : params) {
                // A header keeps its name ("Host:***").
                QByteArray masked = value.startsWith('"') ? "\"***\"" : "***";
                if (key.endsWith("headers"))
                    masked = value.left(value.indexOf(':') + 1) + "***";
                QVERIFY2(out.contains(QByteArray(key + "=" + (shown.contains(key) ? value : masked))), out.constData());
            }
        }
        QCOMPARE(members.value(u"core.log"_s).bytes,
                 "[2026-01-01T00:00:00Z WARN ] rule set https://rules.example.com/***?***: timed out; using stale cache\n"
                 "[2026-01-01T00:00:01Z WARN ] subscription \"Link\": https://sub.example/***: HTTP 403\n"
                 "[2026-01-01T00:00:02Z INFO ] 127.0.0.1:50000 -> a.example:443 [RULE-SET,https://r.example.com/***?***] via DIRECT\n"
                 "[2026-01-01T00:00:03Z DEBUG] resolver https://***@dns.example.com/*** answered\n"
                 "[2026-01-01T00:00:04Z WARN ] fetch https://***@slash.example/*** failed, password=***\n");
    }

    // A core killed and started again: its start keeps the crashed run's log (private, one older
    // file), and the archive holds both runs' logs, masked alike.
    void crashedRunLogKept()
    {
        CoreHarness::Core core;
        const quint16 closed = TestSupport::freeLoopbackPort();
        const auto profile = [&](const QByteArray &token) -> QByteArray {
            return "[General]\napi-listen = 127.0.0.1:@API@\nloglevel = info\n[Rule]\nRULE-SET,http://127.0.0.1:"
                + QByteArray::number(closed) + "/" + token + ".list,DIRECT\nFINAL,DIRECT\n";
        };
        const QString log = core.logDir() + u"/core.log"_s, previous = core.logDir() + u"/core.previous.log"_s;
        TestSupport::writeFile(previous, "a run before the last\n");
        core.writeProfile(profile("RunTok1"), u"First.conf"_s);
        QVERIFY(core.start());
        QTRY_VERIFY(TestSupport::readFile(log).contains("RunTok1"));
        core.signal(SIGKILL);
        QVERIFY(core.waitExit(10000));

        const QString second = core.writeProfile(profile("RunTok2"), u"Second.conf"_s);
        QVERIFY(core.start({ u"run"_s, second }));
        QTRY_VERIFY(TestSupport::readFile(log).contains("RunTok2"));
        QVERIFY(!TestSupport::readFile(log).contains("First.conf"));
        const QByteArray kept = TestSupport::readFile(previous);
        QVERIFY(kept.contains("First.conf") && kept.contains("RunTok1"));
        QVERIFY(!kept.contains("a run before the last"));
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(previous).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, 0600u);

        const QString output = core.home().path() + u"/diag.zip"_s;
        const ToolRun r = runCore({ u"diag"_s, u"export"_s, output });
        QCOMPARE(r.exit, 0);
        const QMap<QString, ArchiveMember> members = archiveMembers(output);
        const QByteArray current = members.value(u"core.log"_s).bytes, crashed = members.value(u"core.previous.log"_s).bytes;
        QVERIFY2(current.contains("Second.conf") && !current.contains("First.conf"), current.constData());
        QVERIFY2(crashed.contains("First.conf") && !crashed.contains("Second.conf"), crashed.constData());
        const QByteArray maskedUrl = "http://127.0.0.1:" + QByteArray::number(closed) + "/***";
        QVERIFY(current.contains(maskedUrl) && crashed.contains(maskedUrl));
        QVERIFY(!current.contains("RunTok") && !crashed.contains("RunTok"));
        QCOMPARE(members.value(u"core.previous.log"_s).mode, quint32(S_IFREG | 0600));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreDiag)
#include "tst_refcorediag.moc"
