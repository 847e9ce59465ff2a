// `palvex convert`: one share link in, one proxy line out, never the network.
#include "TestSupport.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

struct ToolRun {
    int exit = -1;
    QByteArray out, err;
};

ToolRun convert(const QString &argument, const QByteArray &input = {})
{
    QProcess p;
    p.start(TestSupport::referenceCorePath(), { u"convert"_s, argument });
    if (!input.isEmpty()) {
        p.write(input);
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(10000))
        return {};
    return { p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError() };
}

QByteArray b64(const QByteArray &text, bool urlSafe = false, bool pad = true)
{
    QByteArray::Base64Options o = urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding;
    if (!pad)
        o |= QByteArray::OmitTrailingEquals;
    return text.toBase64(o);
}

} // namespace

class TestCoreConvert : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("line");
        const QByteArray vmess = b64(R"({"v":"2","ps":"VM 1","add":"v.example.com","port":443,"id":"u-1","net":"ws","path":"/p","host":"cdn.example.com","tls":"tls","sni":"s.example.com"})");
        QTest::newRow("ss sip002, CJK name") << u"ss://"_s + QString::fromLatin1(b64("aes-256-gcm:pa:ss", true, false)) + u"@1.2.3.4:8388#%E9%A6%99%E6%B8%AF%2001"_s
                                             << u"香港 01 = ss, 1.2.3.4, 8388, encrypt-method=aes-256-gcm, password=pa:ss"_s;
        QTest::newRow("ss plain credentials") << u"ss://2022-blake3-aes-128-gcm:k%2Fy%3D@h.example:443#A"_s
                                              << u"A = ss, h.example, 443, encrypt-method=2022-blake3-aes-128-gcm, password=k/y="_s;
        QTest::newRow("ss legacy whole base64") << u"ss://"_s + QString::fromLatin1(b64("chacha20-ietf-poly1305:pw@5.6.7.8:9000")) + u"#Old"_s
                                                << u"Old = ss, 5.6.7.8, 9000, encrypt-method=chacha20-ietf-poly1305, password=pw"_s;
        QTest::newRow("socks5 without name") << u"socks5://u:p@10.0.0.1:1080"_s << u"10.0.0.1:1080 = socks5, 10.0.0.1, 1080, username=u, password=p"_s;
        QTest::newRow("http default port") << u"http://proxy.example#Web"_s << u"Web = http, proxy.example, 80"_s;
        QTest::newRow("https, comma in password") << u"https://me:a%2Cb@p.example:8443#S"_s
                                                  << u"S = https, p.example, 8443, username=me, password=\"a,b\""_s;
        QTest::newRow("trojan IPv6, ws") << u"trojan://pw@[2001:db8::1]:443?sni=t.example&allowInsecure=1&type=ws&path=%2Fws#T"_s
                                         << u"T = trojan, 2001:db8::1, 443, password=pw, sni=t.example, skip-cert-verify=true, ws=true, ws-path=/ws"_s;
        QTest::newRow("trojan IPv6 without name") << u"trojan://pw@[2001:db8::1]:443"_s << u"2001:db8::1:443 = trojan, 2001:db8::1, 443, password=pw"_s;
        QTest::newRow("vmess json") << u"vmess://"_s + QString::fromLatin1(vmess)
                                    << u"VM 1 = vmess, v.example.com, 443, username=u-1, tls=true, sni=s.example.com, ws=true, ws-path=/p, ws-headers=Host:cdn.example.com"_s;
        QTest::newRow("vless reality") << u"vless://id-1@v.example:443?encryption=none&security=reality&pbk=PK&sid=ab&flow=xtls-rprx-vision&sni=www.example.com#R"_s
                                       << u"R = vless, v.example, 443, username=id-1, tls=true, reality-public-key=PK, reality-short-id=ab, flow=xtls-rprx-vision, sni=www.example.com"_s;
        QTest::newRow("anytls") << u"anytls://secret@a.example:443?sni=a.example#Any"_s << u"Any = anytls, a.example, 443, password=secret, sni=a.example"_s;
        QTest::newRow("hysteria2") << u"hysteria2://auth@h.example:8443/?obfs=salamander&obfs-password=x&insecure=1#H2"_s
                                   << u"H2 = hysteria2, h.example, 8443, password=auth, skip-cert-verify=true, obfs=salamander, obfs-password=x"_s;
        QTest::newRow("hy2 alias, escaped name") << u"hy2://auth@h.example:8443#%E6%97%A5%E6%9C%AC%20%23%201"_s
                                                 << u"日本 # 1 = hysteria2, h.example, 8443, password=auth"_s;
        QTest::newRow("name with = and line break") << u"socks5://h.example:1080#a%3Db%0Ac"_s << u"a-b c = socks5, h.example, 1080"_s;
        QTest::newRow("byte-order mark") << u"\uFEFFhttp://h.example:8080#B"_s << u"B = http, h.example, 8080"_s;
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(QString, line);
        const ToolRun r = convert(link);
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exit, 0);
        QCOMPARE(QString::fromUtf8(r.out), line + u"\n"_s);
    }

    void linkFromStandardInput()
    {
        const ToolRun r = convert(u"-"_s, "trojan://secret@t.example:443#Mine\n");
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.exit, 0);
        QCOMPARE(r.out, QByteArray("Mine = trojan, t.example, 443, password=secret\n"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown scheme") << u"wireguard://k@h:51820"_s << u"unknown scheme \"wireguard\""_s;
        QTest::newRow("proxy line with a URL") << u"HK = http, 1.2.3.4, 80, url=http://x.example"_s << u"proxy line"_s;
        QTest::newRow("no scheme") << u"1.2.3.4:80"_s << u"not a link"_s;
        QTest::newRow("trojan without port") << u"trojan://pw@t.example#T"_s << u"without port"_s;
        QTest::newRow("vmess not json") << u"vmess://bm90IGpzb24"_s << u"base64 JSON"_s;
        QTest::newRow("bare IPv6") << u"socks5://2001:db8::1:1080"_s << u"brackets"_s;
        QTest::newRow("quote in a value") << u"trojan://a%22b@t.example:443"_s << u"cannot carry"_s;
        // Lines the profile reader would take as another node, a link or a comment.
        QTest::newRow("server not a host name") << u"hy2://h@;:8"_s << u"not a host name"_s;
        QTest::newRow("name holding a link") << u"socks5://h.example:1080#x://y"_s << u"cannot be written"_s;
        QTest::newRow("server with a slash") << u"http://a%2Fb:80"_s << u"not a host name"_s;
    }
    void refusals()
    {
        QFETCH(QString, link);
        QFETCH(QString, reason);
        const ToolRun r = convert(link);
        QCOMPARE(r.exit, 1);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("error: unsupported link: "), r.err.constData());
        QVERIFY2(QString::fromUtf8(r.err).contains(reason), r.err.constData());
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreConvert)
#include "tst_refcoreconvert.moc"
