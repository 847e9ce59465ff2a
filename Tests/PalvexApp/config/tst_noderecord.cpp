// Node records as the node lists show them: entry lines of every section (names, kinds, addresses,
// transports, filters, intervals, subscription flags), proxy chains by their hops, catalogue nodes,
// and the short form of an interval.
#include "config/NodeRecord.h"

#include "api/SubscriptionModels.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Holds one row's expected display values in the same order that `expected` copies them, so the
// rows can fill it by position with brace initialisation. Reordering the members would silently
// shift every row's values. The defaults are the unfiltered, 24-hour, "Proxy" values that most
// lines are expected to produce.
struct Shown {
    QString name;
    QString kind;
    QString endpoint;
    QString transport;
    QString filter = u"不过滤"_s;
    QString interval = u"24 小时"_s;
    bool isSubscription = false;
    QString section = u"Proxy"_s;
    bool importsGroups = false;
};

// Fixes the id to "id", the id that `lines()` passes to `fromLine`. It also sets `reference` to
// the name, so every `fromLine` row expects the reference to equal the shown name.
NodeRecord expected(const Shown &shown)
{
    NodeRecord record;
    record.id = u"id"_s;
    record.name = shown.name;
    record.kind = shown.kind;
    record.endpoint = shown.endpoint;
    record.transport = shown.transport;
    record.filter = shown.filter;
    record.interval = shown.interval;
    record.isSubscription = shown.isSubscription;
    record.section = shown.section;
    record.reference = shown.name;
    record.importsGroups = shown.importsGroups;
    return record;
}

// Varies only the kind, server and port. The id keeps its percent escape, so the catalogue rows
// can check that `fromCatalog` copies it undecoded into `id` and `reference`. The third value,
// "Sub", is the one expected back as the transport, and as the endpoint when the server or port is
// missing.
SubscriptionNode node(std::optional<QString> kind, std::optional<QString> server, std::optional<quint16> port)
{
    return SubscriptionNode { u"@Sub/HK%2001"_s, u"HK 01"_s, u"Sub"_s, kind, server, port, std::nullopt };
}

} // namespace

namespace QTest {
// Lets `QCOMPARE` print a `NodeRecord` when a row fails. All eleven compared fields are joined
// with " | " so the mismatching field can be spotted. The string comes from `qstrdup` because
// QTest deletes the returned buffer itself.
template <>
char *toString(const NodeRecord &r)
{
    return qstrdup(QStringList { r.id, r.name, r.kind, r.endpoint, r.transport, r.filter, r.interval,
                       r.isSubscription ? u"subscription"_s : u"-"_s, r.section, r.reference,
                       r.importsGroups ? u"imports"_s : u"-"_s }
                       .join(u" | "_s)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

// Because this `Q_OBJECT` class is declared in a .cpp file, the moc output included at the end
// supplies its meta-object.
class NodeRecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<std::optional<QString>>("section");
        QTest::addColumn<NodeRecord>("record");
        // An empty optional leaves the section to `fromLine`. The rows show it becoming "Proxy"
        // for plain nodes and "Proxy Group" for `select` lines.
        const std::optional<QString> none;
        const std::optional<QString> subscription = u"Subscription"_s;
        // An empty line still yields a record: the kind is unknown and the endpoint is ":", an
        // empty host and port joined by the colon.
        QTest::newRow("empty") << QString() << none << expected({ QString(), u"未知"_s, u":"_s, u"TCP"_s });
        QTest::newRow("=abc") << u"=abc"_s << none << expected({ u"abc"_s, u"未知"_s, u":"_s, u"TCP"_s });
        QTest::newRow("type only") << u"P = ss"_s << none << expected({ u"P"_s, u"SS"_s, u":"_s, u"TCP"_s });
        // The double quotes keep "(HK,JP)" as one filter, and they are stripped from the shown
        // value. Having a policy-path makes a `select` group count as a subscription, shown by its
        // URL host only.
        QTest::newRow("quoted comma") << u"F = select, policy-path=https://a.test/x, policy-regex-filter=\"(HK,JP)\""_s
                                      << none
                                      << expected({ u"F"_s, u"订阅"_s, u"a.test"_s, u"TCP"_s, u"(HK,JP)"_s, u"24 小时"_s,
                                             true, u"Proxy Group"_s });
        // The parts split after the type are read as host, then port. Here the empty part between
        // ",," is dropped, so host and port stay in place.
        QTest::newRow(",, drops the part") << u"P = ss,,h.example, 1"_s << none
                                           << expected({ u"P"_s, u"SS"_s, u"h.example:1"_s, u"TCP"_s });
        // A blank part between ", ," is kept, which shifts "h.example" into the port slot and
        // leaves the host empty.
        QTest::newRow(", , keeps an empty part") << u"P = ss, , h.example, 1"_s << none
                                                 << expected({ u"P"_s, u"SS"_s, u":h.example"_s, u"TCP"_s });
        // A bare IPv6 host is bracketed before the port is appended. The next row shows that an
        // already-bracketed host is not bracketed twice.
        QTest::newRow("IPv6 bare") << u"V = ss, 2001:db8::1, 443"_s << none
                                   << expected({ u"V"_s, u"SS"_s, u"[2001:db8::1]:443"_s, u"TCP"_s });
        QTest::newRow("IPv6 bracketed") << u"V = ss, [2001:db8::1], 443"_s << none
                                        << expected({ u"V"_s, u"SS"_s, u"[2001:db8::1]:443"_s, u"TCP"_s });
        QTest::newRow("TLS=true") << u"T = http, h, 1, TLS=true"_s << none
                                  << expected({ u"T"_s, u"HTTP"_s, u"h:1"_s, u"TCP / TLS"_s });
        // The key is accepted in either case (see the "TLS=true" and "ws and tls" rows), but the
        // value "TRUE" does not enable TLS.
        QTest::newRow("tls=TRUE") << u"T = http, h, 1, tls=TRUE"_s << none
                                  << expected({ u"T"_s, u"HTTP"_s, u"h:1"_s, u"TCP"_s });
        // A trojan node shows TLS without any tls flag.
        QTest::newRow("TLS type") << u"T = trojan, h, 1"_s << none
                                  << expected({ u"T"_s, u"TROJAN"_s, u"h:1"_s, u"TCP / TLS"_s });
        QTest::newRow("ws and tls") << u"W = vmess, h, 1, ws=true, tls=true"_s << none
                                    << expected({ u"W"_s, u"VMESS"_s, u"h:1"_s, u"WebSocket / TLS"_s });
        // gRPC replaces WebSocket, and no "/ TLS" is added because no tls flag is set.
        QTest::newRow("grpc wins over ws") << u"G = vmess, h, 1, ws=true, grpc=true"_s << none
                                           << expected({ u"G"_s, u"VMESS"_s, u"h:1"_s, u"gRPC"_s });
        QTest::newRow("reality") << u"R = vless, h, 1, reality-public-key=abc"_s << none
                                 << expected({ u"R"_s, u"VLESS"_s, u"h:1"_s, u"TCP / REALITY"_s });
        // REALITY takes the place that TLS would have on a trojan node, while the ws transport is
        // still shown.
        QTest::newRow("reality over a TLS type") << u"R = trojan, h, 1, ws=true, reality-public-key=abc"_s << none
                                                 << expected({ u"R"_s, u"TROJAN"_s, u"h:1"_s, u"WebSocket / REALITY"_s });
        // hy2 and TUIC always show "QUIC / TLS": ws is ignored, and the kind is upper-cased
        // whatever its input case.
        QTest::newRow("QUIC drops ws") << u"Q = hy2, h, 1, ws=true"_s << none
                                       << expected({ u"Q"_s, u"HY2"_s, u"h:1"_s, u"QUIC / TLS"_s });
        QTest::newRow("tuic") << u"Q = TUIC, h, 1"_s << none << expected({ u"Q"_s, u"TUIC"_s, u"h:1"_s, u"QUIC / TLS"_s });
        // The quoted URL is unquoted, and only its host is shown, with the port, path and query
        // dropped. The interval 43200 s equals 12 × 3600, so it shows as "12 小时". Lines read in
        // the Subscription section import groups unless told otherwise.
        QTest::newRow("subscription URL") << u"Air = policy-path=\"https://sub.example.com:8443/api?x=1\", update-interval=43200"_s
                                          << subscription
                                          << expected({ u"Air"_s, u"订阅"_s, u"sub.example.com"_s, u"TCP"_s, u"不过滤"_s,
                                                 u"12 小时"_s, true, u"Subscription"_s, true });
        QTest::newRow("import-groups=false") << u"Air = policy-path=https://a.test/x, import-groups=false"_s << subscription
                                             << expected({ u"Air"_s, u"订阅"_s, u"a.test"_s, u"TCP"_s, u"不过滤"_s,
                                                    u"24 小时"_s, true, u"Subscription"_s, false });
        // Outside the Subscription section, an explicit import-groups=true is still honoured for a
        // `select` line.
        QTest::newRow("legacy import-groups") << u"Old = select, policy-path=https://a.test/x, import-groups=true"_s << none
                                              << expected({ u"Old"_s, u"订阅"_s, u"a.test"_s, u"TCP"_s, u"不过滤"_s,
                                                     u"24 小时"_s, true, u"Proxy Group"_s, true });
        // Both a file URL and a bare absolute path show the fixed local-file label instead of a
        // host.
        QTest::newRow("file URL") << u"L = policy-path=file:///home/u/sub.conf"_s << subscription
                                  << expected({ u"L"_s, u"订阅"_s, u"本地订阅文件"_s, u"TCP"_s, u"不过滤"_s, u"24 小时"_s,
                                         true, u"Subscription"_s, true });
        QTest::newRow("path") << u"L = policy-path=/home/u/sub.conf"_s << subscription
                              << expected({ u"L"_s, u"订阅"_s, u"本地订阅文件"_s, u"TCP"_s, u"不过滤"_s, u"24 小时"_s,
                                     true, u"Subscription"_s, true });
        // Each interval row reuses one local-path subscription line and varies only the
        // update-interval value.
        const auto interval = [&](const char *name, const QString &value, const QString &shown) {
            QTest::newRow(name) << u"I = policy-path=/s, update-interval="_s + value << subscription
                                << expected({ u"I"_s, u"订阅"_s, u"本地订阅文件"_s, u"TCP"_s, u"不过滤"_s, shown, true,
                                       u"Subscription"_s, true });
        };
        // Values that are not plain integers ("12h", an inner space, digits outside ASCII) fall
        // back to the 24-hour default. A leading "+" is accepted, and a negative value is shown as
        // raw seconds.
        interval("12h", u"12h"_s, u"24 小时"_s);
        interval("+3600", u"+3600"_s, u"1 小时"_s);
        interval("-60", u"-60"_s, u"-60 秒"_s);
        interval("space inside", u"36 00"_s, u"24 小时"_s);
        interval("Arabic-Indic digits", u"\u0663\u0666\u0660\u0660"_s, u"24 小时"_s);
    }

    void lines()
    {
        QFETCH(QString, line);
        QFETCH(std::optional<QString>, section);
        QFETCH(NodeRecord, record);
        QCOMPARE(NodeRecord::fromLine(line, u"id"_s, section), record);
    }

    void parts_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("parts");
        // An empty value gives no parts at all, not a single empty part.
        QTest::newRow("empty") << QString() << QStringList {};
        QTest::newRow(",,") << u"ss,,a"_s << QStringList { u"ss"_s, u"a"_s };
        // Unlike ",,", a part that holds only spaces survives as an empty string.
        QTest::newRow(", ,") << u"ss, , a"_s << QStringList { u"ss"_s, QString(), u"a"_s };
        // Tab and ideographic space around a part are trimmed, but a trailing "\r" is kept in the
        // next row. The trimming therefore does not remove every kind of whitespace.
        QTest::newRow("tab and ideographic space") << u"\tss\u3000,a"_s << QStringList { u"ss"_s, u"a"_s };
        QTest::newRow("line break kept") << u"ss,a\r"_s << QStringList { u"ss"_s, u"a\r"_s };
        // Commas inside double quotes do not split, and the quotes stay in the part. Single quotes
        // give no such protection.
        QTest::newRow("quoted comma") << u"x, f=\"a,b\", y"_s << QStringList { u"x"_s, u"f=\"a,b\""_s, u"y"_s };
        QTest::newRow("single quotes cut") << u"f='a,b'"_s << QStringList { u"f='a"_s, u"b'"_s };
    }

    void parts()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, parts);
        QCOMPARE(NodeRecord::splitParts(value), parts);
    }

    void chains_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("endpoint");
        // Hops are joined with " → ". An "@Sub/group/Auto" hop is shown as subscription / group
        // with the 策略组 label, and a plain "@Sub/…" hop is percent-decoded.
        QTest::newRow("imported group") << QStringList { u"A"_s, u"@Sub/group/Auto"_s } << u"A → Sub / Auto · 策略组"_s;
        QTest::newRow("encoded node") << QStringList { u"HK"_s, u"@Sub/JP%201"_s } << u"HK → Sub / JP 1"_s;
        // A hop whose escape cannot be decoded is shown exactly as written.
        QTest::newRow("undecodable") << QStringList { u"@Sub/%zz"_s, u"B"_s } << u"@Sub/%zz → B"_s;
        // Empty hops are still joined, so two of them give just the arrow with its spaces.
        QTest::newRow("two empty hops") << QStringList { QString(), QString() } << u" → "_s;
    }

    void chains()
    {
        QFETCH(QStringList, members);
        QFETCH(QString, endpoint);
        // Fields not set on the expected record below must keep `NodeRecord`'s defaults in
        // `fromChain`'s output. The id is "Chain:" followed by the chain name.
        ConfigGroup chain;
        chain.name = u"Via"_s;
        chain.type = u"relay"_s;
        chain.members = members;
        NodeRecord record;
        record.id = u"Chain:Via"_s;
        record.name = u"Via"_s;
        record.kind = u"链路节点"_s;
        record.endpoint = endpoint;
        record.transport = u"TCP / UDP"_s;
        record.section = u"Chain"_s;
        record.reference = u"Via"_s;
        QCOMPARE(NodeRecord::fromChain(chain), record);
    }

    void catalogue_data()
    {
        QTest::addColumn<SubscriptionNode>("node");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("full") << node(u"vless"_s, u"hk.example"_s, 443) << u"VLESS"_s << u"hk.example:443"_s;
        // When either the server or the port is missing, the endpoint falls back to the node's
        // "Sub" value instead of a partial address.
        QTest::newRow("no server") << node(u"ss"_s, std::nullopt, 443) << u"SS"_s << u"Sub"_s;
        QTest::newRow("no port") << node(u"ss"_s, u"hk.example"_s, std::nullopt) << u"SS"_s << u"Sub"_s;
        // A node without a kind is labelled 订阅节点; otherwise the kind is upper-cased.
        QTest::newRow("no kind") << node(std::nullopt, u"hk.example"_s, 1) << u"订阅节点"_s << u"hk.example:1"_s;
        QTest::newRow("bare IPv6") << node(u"ss"_s, u"::1"_s, 443) << u"SS"_s << u"[::1]:443"_s;
        QTest::newRow("bracketed IPv6") << node(u"ss"_s, u"[::1]"_s, 443) << u"SS"_s << u"[::1]:443"_s;
    }

    void catalogue()
    {
        QFETCH(SubscriptionNode, node);
        QFETCH(QString, kind);
        QFETCH(QString, endpoint);
        NodeRecord record;
        record.id = node.id;
        record.name = u"HK 01"_s;
        record.kind = kind;
        record.endpoint = endpoint;
        record.transport = u"Sub"_s;
        record.section = u"Imported"_s;
        record.reference = node.id;
        QCOMPARE(NodeRecord::fromCatalog(node), record);
    }

    void intervals_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << u"0 秒"_s;
        QTest::newRow("59") << qint64(59) << u"59 秒"_s;
        // The largest whole unit is chosen: whole hours first, then whole minutes, else seconds.
        // So 61 s stays seconds, and 3660 s is 61 minutes rather than hours and minutes.
        QTest::newRow("61") << qint64(61) << u"61 秒"_s;
        QTest::newRow("1800") << qint64(1800) << u"30 分钟"_s;
        QTest::newRow("3600") << qint64(3600) << u"1 小时"_s;
        QTest::newRow("3660") << qint64(3660) << u"61 分钟"_s;
        QTest::newRow("5400") << qint64(5400) << u"90 分钟"_s;
        QTest::newRow("86400") << qint64(86400) << u"24 小时"_s;
        // Negative values are always shown in seconds, even when they are a multiple of 3600, as
        // -7200 is.
        QTest::newRow("-60") << qint64(-60) << u"-60 秒"_s;
        QTest::newRow("-7200") << qint64(-7200) << u"-7200 秒"_s;
    }

    void intervals()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(humanInterval(seconds), text);
    }
};

PALVEX_TEST_GUILESS_MAIN(NodeRecordTest)
#include "tst_noderecord.moc"
