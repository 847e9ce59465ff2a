/*
 * Checks ConfigSummary::fromText, which reads a profile's text into a summary, and
 * requiresRestart, which compares two summaries. The summary holds the listen addresses, the API
 * port, the IPv6, enhanced-mode and network-extension switches, a map of tun-related General keys,
 * the final policy, and counts of proxies and subscriptions. Most rows put one line under a
 * "[General]" header and check one or two fields. Together they pin down exact matching of keys
 * and section names, how the API port is cut from api-listen, how line ends are read, and which
 * field changes call for a restart.
 */
#include "config/ConfigSummary.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// These registrations let optional values be QTest columns in apiListen_data.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<QString>)

using Tun = QMap<QString, QString>;

class ConfigSummaryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyText()
    {
        const ConfigSummary s = ConfigSummary::fromText(u"");
        // Empty text gives a summary equal to a default-built one. Every later check in this slot
        // spells out those defaults.
        QCOMPARE(s, ConfigSummary {});
        QCOMPARE(s.apiPort, std::nullopt);
        QCOMPARE(s.apiListen, std::nullopt);
        QCOMPARE(s.httpListen, std::nullopt);
        QCOMPARE(s.socksListen, std::nullopt);
        QCOMPARE(s.finalPolicy, u"DIRECT"_s);
        // With no text, IPv6 is on while enhanced mode and network extension are off.
        QVERIFY(!s.enhancedMode && !s.networkExtension && s.ipv6Enabled);
        QVERIFY(s.tunSettings.isEmpty());
        QCOMPARE(s.proxyCount, 0);
        QCOMPARE(s.subscriptionCount, 0);
    }

    void apiListen_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<QString>>("listen");
        QTest::addColumn<std::optional<qint64>>("port");
        const auto some = [](qint64 v) { return std::optional<qint64>(v); };
        const std::optional<qint64> none;
        // The port comes from the text after the last colon, or from the whole value when there is
        // no colon. That is why "[::1]:6170" and "6170" both give 6170.
        QTest::newRow("host:port") << u"api-listen = 127.0.0.1:6170"_s << std::optional(u"127.0.0.1:6170"_s) << some(6170);
        QTest::newRow("bare port") << u"api-listen=6170"_s << std::optional(u"6170"_s) << some(6170);
        QTest::newRow("ipv6") << u"api-listen = [::1]:6170"_s << std::optional(u"[::1]:6170"_s) << some(6170);
        // The raw listen value is kept even when no port can be read from it.
        QTest::newRow("trailing colon") << u"api-listen = 127.0.0.1:"_s << std::optional(u"127.0.0.1:"_s) << none;
        QTest::newRow("service name") << u"api-listen = localhost:http"_s << std::optional(u"localhost:http"_s) << none;
        // The port is not range-checked: -5 and 99999 are both kept.
        QTest::newRow("negative") << u"api-listen = 127.0.0.1:-5"_s << std::optional(u"127.0.0.1:-5"_s) << some(-5);
        QTest::newRow("out of port range") << u"api-listen = 127.0.0.1:99999"_s << std::optional(u"127.0.0.1:99999"_s) << some(99999);
        // One leading "+" is accepted. Two signs, or a sign with no digits, give no port.
        QTest::newRow("plus sign") << u"api-listen = :+80"_s << std::optional(u":+80"_s) << some(80);
        QTest::newRow("two signs") << u"api-listen = :+-80"_s << std::optional(u":+-80"_s) << none;
        QTest::newRow("sign alone") << u"api-listen = :+"_s << std::optional(u":+"_s) << none;
        // The whole qint64 range is read, down to its minimum. One past the maximum gives no port
        // rather than a wrapped number.
        QTest::newRow("i64 min") << u"api-listen = -9223372036854775808"_s << std::optional(u"-9223372036854775808"_s)
                                 << some(std::numeric_limits<qint64>::min());
        QTest::newRow("past i64") << u"api-listen = 9223372036854775808"_s << std::optional(u"9223372036854775808"_s) << none;
        // A space after the colon is not trimmed, so no port is read. Digits other than ASCII are
        // refused.
        QTest::newRow("space after colon") << u"api-listen = a: 80"_s << std::optional(u"a: 80"_s) << none;
        QTest::newRow("arabic-indic digits") << u"api-listen = a:\u0663"_s << std::optional(u"a:\u0663"_s) << none;
        // A key with an empty value sets apiListen to an empty string, not nullopt.
        QTest::newRow("empty value") << u"api-listen ="_s << std::optional(u""_s) << none;
        // Tabs and U+3000 around the key and the "=" are trimmed, and so is the space at the end
        // of the value.
        QTest::newRow("tab and ideographic space") << u"\tapi-listen\u3000=\t6170 "_s << std::optional(u"6170"_s) << some(6170);
        // Keys match with case, and a line without "=" sets nothing.
        QTest::newRow("key case") << u"API-LISTEN = 6170"_s << std::optional<QString>() << none;
        QTest::newRow("no equals") << u"api-listen 6170"_s << std::optional<QString>() << none;
    }
    void apiListen()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<QString>, listen);
        QFETCH(std::optional<qint64>, port);
        // Each row gets a General header and a trailing line feed, so only the line's own text
        // varies.
        const ConfigSummary s = ConfigSummary::fromText(QString(u"[General]\n"_s + line + u"\n"_s));
        QCOMPARE(s.apiListen, listen);
        QCOMPARE(s.apiPort, port);
    }

    void laterApiListenResetsPort()
    {
        // The later api-listen replaces the first one. Its value has no colon and is not a number,
        // so the port is cleared rather than left at 6170.
        const ConfigSummary s
            = ConfigSummary::fromText(u"[General]\napi-listen = 127.0.0.1:6170\napi-listen = 127.0.0.1\n");
        QCOMPARE(s.apiListen, u"127.0.0.1"_s);
        QCOMPARE(s.apiPort, std::nullopt);
    }

    void switches_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ipv6");
        QTest::addColumn<bool>("enhanced");
        QTest::addColumn<bool>("extension");
        // IPv6 is on by default, but any value other than the exact lower-case "true" turns it
        // off: "TRUE", an empty value and "yes" all give false.
        QTest::newRow("ipv6 false") << u"ipv6 = false"_s << false << false << false;
        QTest::newRow("ipv6 true") << u"ipv6 = true"_s << true << false << false;
        QTest::newRow("ipv6 TRUE") << u"ipv6 = TRUE"_s << false << false << false;
        QTest::newRow("ipv6 empty") << u"ipv6 ="_s << false << false << false;
        QTest::newRow("ipv6 yes") << u"ipv6 = yes"_s << false << false << false;
        // enhanced-mode accepts "1" and "true" but not "yes".
        QTest::newRow("enhanced 1") << u"enhanced-mode = 1"_s << true << true << false;
        QTest::newRow("enhanced true") << u"enhanced-mode=true"_s << true << true << false;
        QTest::newRow("enhanced yes") << u"enhanced-mode = yes"_s << true << false << false;
        // Only the exact lower-case "network-extension" sets networkExtension, and it leaves
        // enhancedMode off.
        QTest::newRow("backend") << u"enhanced-backend = network-extension"_s << true << false << true;
        QTest::newRow("backend case") << u"enhanced-backend = Network-Extension"_s << true << false << false;
        QTest::newRow("backend other") << u"enhanced-backend = tun"_s << true << false << false;
    }
    void switches()
    {
        QFETCH(QString, line);
        QFETCH(bool, ipv6);
        QFETCH(bool, enhanced);
        QFETCH(bool, extension);
        // No line feed follows the line here, so an unended last line must still be read.
        const ConfigSummary s = ConfigSummary::fromText(QString(u"[General]\n"_s + line));
        QCOMPARE(s.ipv6Enabled, ipv6);
        QCOMPARE(s.enhancedMode, enhanced);
        QCOMPARE(s.networkExtension, extension);
    }

    void sectionsAndCounts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("finalPolicy");
        QTest::addColumn<qint64>("proxies");
        QTest::addColumn<qint64>("subscriptions");
        // A lower-case final rule counts, and its policy is trimmed to "Proxy A".
        QTest::newRow("final lower case")
            << u"[Rule]\nfinal, Proxy A \n"_s << u"Proxy A"_s << qint64(0) << qint64(0);
        // The row expects a line led by U+FB01 followed by "nal" to count as a final rule.
        QTest::newRow("final with ligature") << u"[Rule]\n\uFB01nal,X\n"_s << u"X"_s << qint64(0) << qint64(0);
        // The type must be exactly final in some case, so FINALLY and FINA leave the policy at
        // DIRECT.
        QTest::newRow("not final") << u"[Rule]\nFINALLY,X\nFINA,Y\n"_s << u"DIRECT"_s << qint64(0) << qint64(0);
        // "FINAL," sets an empty policy, while "FINAL" with no comma keeps the DIRECT default.
        QTest::newRow("final empty") << u"[Rule]\nFINAL,\n"_s << u""_s << qint64(0) << qint64(0);
        QTest::newRow("final without comma") << u"[Rule]\nFINAL\n"_s << u"DIRECT"_s << qint64(0) << qint64(0);
        // Only the second part is the policy, and options after it are ignored.
        QTest::newRow("final with options") << u"[Rule]\nFINAL,Proxy,dns-failed\n"_s << u"Proxy"_s << qint64(0) << qint64(0);
        // Each final rule overwrites the last one, so the final rule that comes last wins.
        QTest::newRow("two finals, last wins")
            << u"[Rule]\nFINAL,One\nDOMAIN,a.com,DIRECT\nFINAL,Two\n"_s << u"Two"_s << qint64(0) << qint64(0);
        // Final rules count only inside a "[Rule]" header spelled with that exact case.
        QTest::newRow("final outside Rule") << u"[General]\nFINAL,X\n[rule]\nFINAL,Y\n"_s << u"DIRECT"_s << qint64(0) << qint64(0);
        // The comma inside the parentheses does not split, so the policy is the whole "(a,b)".
        QTest::newRow("final in parentheses") << u"[Rule]\nFINAL,(a,b),c\n"_s << u"(a,b)"_s << qint64(0) << qint64(0);
        // Lines with "=" count unless they start with "#" or ";". "//" is no comment marker here,
        // so A, D and "// E" make three proxies.
        QTest::newRow("proxies")
            << u"[Proxy]\nA = ss, 1.1.1.1, 1\nno equals\n# B = ss\n; C = ss\n  \nD=x\n// E = y\n"_s
            << u"DIRECT"_s << qint64(3) << qint64(0);
        // Of the Subscription lines, S1 and S2 count. Proxy Group lines count as legacy
        // subscriptions only when they have a name, the select type in any case and a policy-path
        // option outside quotes, which here adds L1 and L2 to make four.
        QTest::newRow("subscriptions and legacy groups")
            << (u"[Subscription]\nS1 = https://a\nS2 = https://b\nbare\n"
                "[Proxy Group]\n"
                "L1 = select, policy-path=https://c\n"
                "L2 = Select, A, Policy-Path = \"https://d,e\"\n"
                "G = select, A, B\n"
                "Bad = nope, policy-path=https://e\n"
                " = select, policy-path=https://f\n"
                "Q = select, \"x, policy-path=q\"\n"
                "Empty = , policy-path=x\n"_s)
            << u"DIRECT"_s << qint64(0) << qint64(4);
        // Only the "[Proxy]" header with exact spelling and no inner spaces opens the section, so
        // just C counts.
        QTest::newRow("section names are exact")
            << u"[ Proxy ]\nA = x\n[proxy]\nB = x\n[Proxy]\nC = x\n"_s << u"DIRECT"_s << qint64(1) << qint64(0);
        // Lines before any header belong to no section and are ignored.
        QTest::newRow("entries before any header") << u"A = x\nFINAL,X\n"_s << u"DIRECT"_s << qint64(0) << qint64(0);
        // A byte-order mark in front of the first header, and CR LF line ends, still let the
        // header be seen.
        QTest::newRow("byte-order mark before the first header")
            << u"\uFEFF[Proxy]\r\nA = x\r\n"_s << u"DIRECT"_s << qint64(1) << qint64(0);
    }
    void sectionsAndCounts()
    {
        QFETCH(QString, text);
        QFETCH(QString, finalPolicy);
        QFETCH(qint64, proxies);
        QFETCH(qint64, subscriptions);
        const ConfigSummary s = ConfigSummary::fromText(text);
        QCOMPARE(s.finalPolicy, finalPolicy);
        QCOMPARE(s.proxyCount, proxies);
        QCOMPARE(s.subscriptionCount, subscriptions);
    }

    void generalHeaderIsExact()
    {
        // A header with inner spaces, another case or a trailing comment is not "[General]", so
        // http-listen under it is not read.
        for (const QString &header : { u"[ General ]"_s, u"[general]"_s, u"[General] # c"_s }) {
            const ConfigSummary s = ConfigSummary::fromText(QString(header + u"\nhttp-listen = 127.0.0.1:6252\n"_s));
            QVERIFY2(!s.httpListen.has_value(), qPrintable(header));
        }
    }

    void tunSettingsHoldFiveKeys()
    {
        // Only five General keys reach tunSettings. A later key replaces an earlier one, so
        // tun-mtu is 1500. "TUN-MTU" and tun-device are left out, and an empty value is kept as an
        // empty string.
        const ConfigSummary s = ConfigSummary::fromText(u"[General]\n"
                                                        "tun-mtu = 1400\n"
                                                        "tun-mtu = 1500\n"
                                                        "fake-ip-range = 198.18.0.1/16\n"
                                                        "dns-server = 1.1.1.1, system\n"
                                                        "tun-included-routes =\n"
                                                        "tun-excluded-routes = 10.0.0.0/8\n"
                                                        "tun-device = utun9\n"
                                                        "TUN-MTU = 9000\n"
                                                        "http-listen = 0.0.0.0:6252\n"
                                                        "socks5-listen = :6253\n");
        const Tun expected { { u"tun-mtu"_s, u"1500"_s }, { u"fake-ip-range"_s, u"198.18.0.1/16"_s },
                             { u"dns-server"_s, u"1.1.1.1, system"_s }, { u"tun-included-routes"_s, u""_s },
                             { u"tun-excluded-routes"_s, u"10.0.0.0/8"_s } };
        QCOMPARE(s.tunSettings, expected);
        QCOMPARE(s.httpListen, u"0.0.0.0:6252"_s);
        QCOMPARE(s.socksListen, u":6253"_s);
    }

    // Lines ending in CR LF read like lines ending in LF: the CR belongs to the line end.
    void crlfProfile()
    {
        const QString lf = u"[General]\nhttp-listen = 127.0.0.1:6252\nsocks5-listen = 127.0.0.1:6253\n"
                           "api-listen = 127.0.0.1:6170\nenhanced-mode = true\ndns-server = 1.1.1.1\n"
                           "[Proxy]\nA = ss, a, 1\n[Rule]\nFINAL,Proxy\n"_s;
        QString crlf = lf;
        // The copy puts a CR before every LF, and the whole summary must then equal the LF one.
        crlf.replace(u"\n"_s, u"\r\n"_s);
        const ConfigSummary a = ConfigSummary::fromText(lf);
        const ConfigSummary b = ConfigSummary::fromText(crlf);
        QCOMPARE(b, a);
        QCOMPARE(b.apiPort, 6170);
        QCOMPARE(b.finalPolicy, u"Proxy"_s);
        QCOMPARE(b.tunSettings.value(u"dns-server"_s), u"1.1.1.1"_s);
        // A lone CR is no line end and stays inside its line.
        const ConfigSummary lone = ConfigSummary::fromText(u"[General]\rhttp-listen = x\n"_s);
        // The header and the key share one line here, so no General section is opened.
        QCOMPARE(lone.httpListen, std::nullopt);
        // A CR inside the value is kept, while the CR right before the LF is dropped.
        QCOMPARE(ConfigSummary::fromText(u"[General]\nhttp-listen = x\ry\r\n"_s).httpListen, u"x\ry"_s);
    }

    void requiresRestart_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("restart");
        // The listen addresses, both switches and any change to tunSettings, even an added key
        // with an empty value, need a restart. An absent apiListen and an empty one count as
        // different.
        QTest::newRow("apiListen") << u"apiListen"_s << true;
        QTest::newRow("apiListen absent") << u"apiListen absent"_s << true;
        QTest::newRow("apiListen empty") << u"apiListen empty"_s << true;
        QTest::newRow("httpListen") << u"httpListen"_s << true;
        QTest::newRow("socksListen") << u"socksListen"_s << true;
        QTest::newRow("enhancedMode") << u"enhancedMode"_s << true;
        QTest::newRow("networkExtension") << u"networkExtension"_s << true;
        QTest::newRow("dns-server") << u"dns-server"_s << true;
        QTest::newRow("extra tun key") << u"extra tun key"_s << true;
        // The API port, final policy, IPv6 switch and both counts can change without a restart.
        QTest::newRow("apiPort") << u"apiPort"_s << false;
        QTest::newRow("finalPolicy") << u"finalPolicy"_s << false;
        QTest::newRow("ipv6Enabled") << u"ipv6Enabled"_s << false;
        QTest::newRow("proxyCount") << u"proxyCount"_s << false;
        QTest::newRow("subscriptionCount") << u"subscriptionCount"_s << false;
    }
    void requiresRestart()
    {
        QFETCH(QString, field);
        QFETCH(bool, restart);
        // The base summary sets all three listen addresses and one tun key, so each row below
        // changes exactly one field from known values.
        const ConfigSummary base = ConfigSummary::fromText(
            u"[General]\napi-listen = 127.0.0.1:6170\nhttp-listen = 127.0.0.1:6252\n"
            "socks5-listen = 127.0.0.1:6253\ndns-server = 1.1.1.1\n"_s);
        ConfigSummary other = base;
        if (field == u"apiListen") other.apiListen = u"127.0.0.1:6171"_s;
        else if (field == u"apiListen absent") other.apiListen.reset();
        else if (field == u"apiListen empty") other.apiListen = u""_s;
        else if (field == u"httpListen") other.httpListen = u"0.0.0.0:6252"_s;
        else if (field == u"socksListen") other.socksListen.reset();
        else if (field == u"enhancedMode") other.enhancedMode = true;
        else if (field == u"networkExtension") other.networkExtension = true;
        else if (field == u"dns-server") other.tunSettings[u"dns-server"_s] = u"8.8.8.8"_s;
        else if (field == u"extra tun key") other.tunSettings[u"tun-mtu"_s] = u""_s;
        else if (field == u"apiPort") other.apiPort = 1;
        else if (field == u"finalPolicy") other.finalPolicy = u"Proxy"_s;
        else if (field == u"ipv6Enabled") other.ipv6Enabled = false;
        else if (field == u"proxyCount") other.proxyCount = 9;
        else if (field == u"subscriptionCount") other.subscriptionCount = 9;
        else QFAIL("unknown field");
        // This guards each row: the edit must really change the summary, or a false result would
        // prove nothing.
        QVERIFY(!(other == base));
        // The result must not depend on which summary is asked, so the check runs both ways.
        QCOMPARE(base.requiresRestart(other), restart);
        QCOMPARE(other.requiresRestart(base), restart);
        // Comparing a summary with itself never needs a restart.
        QVERIFY(!base.requiresRestart(base));
        QVERIFY(!other.requiresRestart(other));
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigSummaryTest)
#include "tst_configsummary.moc"
