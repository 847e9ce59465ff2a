// The offline rule matcher: the host part of a target, the IPv4 and CIDR readers, the match of
// each rule type in profile order, and the rule text a row is known by.
#include "config/RuleMatcher.h"

#include <QTest>

using namespace Qt::StringLiterals;

// Registers RuleRow with the meta-type system so QTest columns and QFETCH can carry it and lists
// of it.
Q_DECLARE_METATYPE(RuleRow)

namespace {

// Fields are given in the order id, type, value, policy, options. The match tests compare only id,
// so the default policy P is never checked.
RuleRow row(int id, const QString &type, const QString &value, const QString &policy = u"P"_s,
            const QString &options = {})
{
    return RuleRow { id, type, value, policy, options };
}

} // namespace

class TestRuleMatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The host is trimmed of spaces and tabs but not of line breaks. Brackets give the inside and
    // drop the port, but an unclosed bracket leaves the text as is. A trailing :port is dropped
    // when it reads as an integer with at most one sign, even negative or above 65535. Service
    // words, a bare colon, a space before the port and a bare IPv6 address stay whole. Outer dots
    // are stripped after the port is cut, so example.com.:80 gives example.com and ... gives
    // empty; the bracketed form keeps its dot.
    void hostPart_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("host");
        QTest::newRow("plain") << u"Example.COM"_s << u"Example.COM"_s;
        QTest::newRow("spaces and tabs") << u" \texample.com\t "_s << u"example.com"_s;
        QTest::newRow("line break is not trimmed") << u"example.com\n"_s << u"example.com\n"_s;
        QTest::newRow("bracketed address with port") << u"[2001:db8::1]:443"_s << u"2001:db8::1"_s;
        QTest::newRow("bracketed name keeps its dot") << u"[example.com.]"_s << u"example.com."_s;
        QTest::newRow("bracket without close") << u"[example.com"_s << u"[example.com"_s;
        QTest::newRow("port") << u"example.com:443"_s << u"example.com"_s;
        QTest::newRow("plus port") << u"example.com:+5"_s << u"example.com"_s;
        QTest::newRow("negative port") << u"example.com:-5"_s << u"example.com"_s;
        QTest::newRow("port out of range") << u"example.com:99999"_s << u"example.com"_s;
        QTest::newRow("two signs") << u"example.com:+-5"_s << u"example.com:+-5"_s;
        QTest::newRow("service word") << u"host:http"_s << u"host:http"_s;
        QTest::newRow("bare colon") << u"host:"_s << u"host:"_s;
        QTest::newRow("port with space") << u"host: 80"_s << u"host: 80"_s;
        QTest::newRow("bare IPv6 keeps colons") << u"2001:db8::1"_s << u"2001:db8::1"_s;
        QTest::newRow("dots stripped") << u"..example.com.."_s << u"example.com"_s;
        QTest::newRow("dots then port") << u"example.com.:80"_s << u"example.com"_s;
        QTest::newRow("only dots") << u"..."_s << QString();
    }
    void hostPart()
    {
        QFETCH(QString, target);
        QFETCH(QString, host);
        QCOMPARE(RuleMatcher::hostPart(target), host);
    }

    void ipv4_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); // -1: not an address
        QTest::newRow("plain") << u"10.1.2.3"_s << qint64(0x0A010203);
        QTest::newRow("leading zeros stay decimal") << u"010.001.002.003"_s << qint64(0x0A010203);
        QTest::newRow("top") << u"255.255.255.255"_s << qint64(0xFFFFFFFF);
        QTest::newRow("256") << u"1.2.3.256"_s << qint64(-1);
        QTest::newRow("empty piece") << u"1.2..3"_s << qint64(-1);
        QTest::newRow("three") << u"1.2.3"_s << qint64(-1);
        QTest::newRow("five") << u"1.2.3.4.5"_s << qint64(-1);
        QTest::newRow("plus") << u"+1.2.3.4"_s << qint64(0x01020304);
        QTest::newRow("minus zero") << u"-0.2.3.4"_s << qint64(0x00020304);
        QTest::newRow("minus one") << u"-1.2.3.4"_s << qint64(-1);
        QTest::newRow("letters") << u"a.b.c.d"_s << qint64(-1);
        QTest::newRow("space") << u"1.2.3. 4"_s << qint64(-1);
        QTest::newRow("huge") << u"4294967296.0.0.0"_s << qint64(-1);
    }
    void ipv4()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // A negative expected value means no address may be read; otherwise the exact 32-bit value
        // must come back.
        const std::optional<quint32> address = RuleMatcher::ipv4(text);
        if (value < 0)
            QVERIFY(!address);
        else
            QCOMPARE(address, std::optional<quint32>(quint32(value)));
    }

    // The text splits on slashes with empty pieces skipped, so //8 reads as /8, and exactly two
    // pieces are required. The prefix is not bounded here: 33 reads, and the range is left to
    // matching.
    void cidr_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("network");
        QTest::addColumn<quint32>("prefix");
        QTest::newRow("plain") << u"10.0.0.0/8"_s << true << 0x0A000000u << 8u;
        QTest::newRow("double slash") << u"10.0.0.0//8"_s << true << 0x0A000000u << 8u;
        QTest::newRow("plus prefix") << u"10.0.0.0/+8"_s << true << 0x0A000000u << 8u;
        QTest::newRow("prefix above 32 still reads") << u"10.0.0.0/33"_s << true << 0x0A000000u << 33u;
        QTest::newRow("no prefix") << u"10.0.0.0"_s << false << 0u << 0u;
        QTest::newRow("three pieces") << u"10.0.0.0/8/8"_s << false << 0u << 0u;
        QTest::newRow("bad address") << u"10.0.0/8"_s << false << 0u << 0u;
        QTest::newRow("bad prefix") << u"10.0.0.0/x"_s << false << 0u << 0u;
    }
    void cidr()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(quint32, network);
        QFETCH(quint32, prefix);
        const auto read = RuleMatcher::cidr(text);
        // The pair is compared only when a read is expected, since network and prefix are zero
        // placeholders on failing rows.
        QCOMPARE(read.has_value(), valid);
        if (valid)
            QCOMPARE(*read, std::pair(network, prefix));
    }

    // Rows are tried in order and the first hit wins. DOMAIN compares case-insensitively, ignoring
    // the port and outer dots. DOMAIN-SUFFIX needs equality or a dot boundary. DOMAIN-KEYWORD is a
    // case-insensitive substring test, and an empty keyword never hits. IP-CIDR tests only an IPv4
    // host under the prefix mask. GEOIP, RULE-SET and IP-CIDR6 are skipped, and FINAL in any case
    // hits everything.
    void match_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QList<RuleRow>>("rows");
        QTest::addColumn<int>("hit"); // the id; 0 for none
        // Shared fallback row with id 99, placed last so that it wins only when no earlier row
        // hits.
        const RuleRow final = row(99, u"FINAL"_s, QString(), u"Proxy"_s);

        QTest::newRow("domain, mixed case and trailing dot") << u"WWW.Example.com."_s
            << QList { row(1, u"DOMAIN"_s, u"www.example.com"_s) } << 1;
        QTest::newRow("domain value in capitals") << u"www.example.com"_s
            << QList { row(1, u"domain"_s, u"WWW.EXAMPLE.COM"_s) } << 1;
        QTest::newRow("domain with port") << u"www.example.com:8443"_s
            << QList { row(1, u"DOMAIN"_s, u"www.example.com"_s) } << 1;
        QTest::newRow("suffix: subdomain") << u"a.b.example.com"_s
            << QList { row(1, u"DOMAIN-SUFFIX"_s, u"example.com"_s) } << 1;
        QTest::newRow("suffix: itself") << u"example.com"_s
            << QList { row(1, u"DOMAIN-SUFFIX"_s, u"example.com"_s) } << 1;
        QTest::newRow("suffix: no dot before") << u"badexample.com"_s
            << QList { row(1, u"DOMAIN-SUFFIX"_s, u"example.com"_s) } << 0;
        QTest::newRow("keyword") << u"ads.example.com"_s << QList { row(1, u"DOMAIN-KEYWORD"_s, u"ADS"_s) } << 1;
        QTest::newRow("empty keyword matches nothing") << u"example.com"_s
            << QList { row(1, u"DOMAIN-KEYWORD"_s, QString()), final } << 99;
        // A bracketed IPv6 host is not IPv4, so even the /0 range misses, while the keyword still
        // finds the inner text.
        QTest::newRow("bracketed IPv6 by keyword") << u"[2001:db8::1]:443"_s
            << QList { row(1, u"IP-CIDR"_s, u"0.0.0.0/0"_s), row(2, u"DOMAIN-KEYWORD"_s, u"2001:db8"_s) } << 2;
        QTest::newRow("cidr /8") << u"10.1.2.3"_s << QList { row(1, u"IP-CIDR"_s, u"10.0.0.0/8"_s) } << 1;
        QTest::newRow("cidr bits below the prefix") << u"10.1.2.3"_s
            << QList { row(1, u"IP-CIDR"_s, u"10.9.9.9/8"_s) } << 1;
        QTest::newRow("cidr /0") << u"10.1.2.3"_s << QList { row(1, u"IP-CIDR"_s, u"0.0.0.0/0"_s) } << 1;
        QTest::newRow("cidr /32 equal") << u"10.1.2.3"_s << QList { row(1, u"IP-CIDR"_s, u"10.1.2.3/32"_s) } << 1;
        QTest::newRow("cidr /32 other") << u"10.1.2.4"_s << QList { row(1, u"IP-CIDR"_s, u"10.1.2.3/32"_s) } << 0;
        // A prefix of 33 reads in cidr() but never matches, even the exact network.
        QTest::newRow("cidr /33") << u"10.1.2.3"_s << QList { row(1, u"IP-CIDR"_s, u"10.0.0.0/33"_s) } << 0;
        QTest::newRow("cidr without prefix") << u"10.1.2.3"_s << QList { row(1, u"IP-CIDR"_s, u"10.0.0.0"_s) } << 0;
        QTest::newRow("cidr other network") << u"10.1.2.3"_s
            << QList { row(1, u"IP-CIDR"_s, u"11.0.0.0/8"_s) } << 0;
        QTest::newRow("cidr double slash") << u"10.1.2.3"_s
            << QList { row(1, u"IP-CIDR"_s, u"10.0.0.0//8"_s) } << 1;
        QTest::newRow("leading zeros host") << u"010.001.002.003"_s
            << QList { row(1, u"IP-CIDR"_s, u"10.0.0.0/8"_s) } << 1;
        QTest::newRow("not an address") << u"1.2.3.256"_s << QList { row(1, u"IP-CIDR"_s, u"0.0.0.0/0"_s) } << 0;
        QTest::newRow("earlier of two") << u"www.example.com"_s
            << QList { row(1, u"DOMAIN-SUFFIX"_s, u"example.com"_s), row(2, u"DOMAIN"_s, u"www.example.com"_s) } << 1;
        QTest::newRow("final after unsupported types") << u"www.example.com"_s
            << QList { row(1, u"GEOIP"_s, u"CN"_s), row(2, u"RULE-SET"_s, u"https://x/list"_s),
                       row(3, u"IP-CIDR6"_s, u"::/0"_s), row(4, u"final"_s, QString(), u"Proxy"_s) }
            << 4;
        QTest::newRow("none") << u"www.example.com"_s << QList { row(1, u"DOMAIN"_s, u"example.com"_s) } << 0;
        QTest::newRow("no rows") << u"www.example.com"_s << QList<RuleRow> {} << 0;
        QTest::newRow("only dots: empty domain") << u".."_s
            << QList { row(1, u"DOMAIN-KEYWORD"_s, QString()), row(2, u"DOMAIN"_s, QString()) } << 2;
        QTest::newRow("only dots: empty suffix") << u"."_s << QList { row(1, u"DOMAIN-SUFFIX"_s, QString()) } << 1;
    }
    void match()
    {
        QFETCH(QString, target);
        QFETCH(QList<RuleRow>, rows);
        QFETCH(int, hit);
        const std::optional<RuleRow> found = RuleMatcher::match(target, rows);
        // No row uses id 0, so 0 stands for no match.
        QCOMPARE(found ? found->id : 0, hit);
    }

    void matchKey_data()
    {
        QTest::addColumn<RuleRow>("rule");
        QTest::addColumn<QString>("key");
        // The key is the upper-cased type, a comma, then the value as written; a final row with no
        // value gives the type alone.
        QTest::newRow("upper") << row(1, u"DOMAIN-SUFFIX"_s, u"netflix.com"_s) << u"DOMAIN-SUFFIX,netflix.com"_s;
        QTest::newRow("lower type, value kept") << row(1, u"domain"_s, u"Example.COM"_s) << u"DOMAIN,Example.COM"_s;
        QTest::newRow("final") << row(1, u"Final"_s, QString()) << u"FINAL"_s;
    }
    void matchKey()
    {
        QFETCH(RuleRow, rule);
        QFETCH(QString, key);
        QCOMPARE(rule.matchKey(), key);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRuleMatcher)
#include "tst_rulematcher.moc"
