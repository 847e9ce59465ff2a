/*
 * Tests StructuredConfig::Group, the parsed form of a proxy-group line written as "name = type,
 * parts…". The tests cover splitting parts on commas that are outside quotes, parsing, and writing
 * the line back with members before parameters. They also cover reading and editing key=value
 * parameters and network mappings, listing and renaming the policies a group refers to, and the
 * validation message for each strategy. parseAndWrite checks that three ways of reading a line
 * agree: fromLine, fromLine packing into PackedStrings, and nameOf. The group helper stops the run
 * with qFatal when a line does not parse.
 */
#include "config/PackedStrings.h"
#include "config/StructuredConfig.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Group = StructuredConfig::Group;
using Mapping = StructuredConfig::Group::NetworkMapping;
Q_DECLARE_METATYPE(Mapping)

namespace {

// Test input is meant to be valid; qFatal stops the run at once instead of dereferencing an empty
// optional.
Group group(const QString &line)
{
    const std::optional<Group> g = Group::fromLine(line);
    if (!g)
        qFatal("not a group line");
    return *g;
}

} // namespace

class ConfigGroupTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitParts_data()
    {
        QTest::addColumn<QString>("rest");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("plain") << u" select, A ,B"_s << QStringList{u"select"_s, u"A"_s, u"B"_s};
        // Each part is trimmed, including the ideographic space U+3000, and parts left empty are
        // dropped.
        QTest::newRow("empty parts dropped") << u"select,, A ,,\u3000,"_s << QStringList{u"select"_s, u"A"_s};
        QTest::newRow("comma inside quotes") << u"select, node-filter=\"a,b\", A"_s
                                             << QStringList{u"select"_s, u"node-filter=\"a,b\""_s, u"A"_s};
        // A quote that is never closed keeps everything after it in one part rather than splitting
        // on the commas inside.
        QTest::newRow("unclosed quote keeps the rest") << u"select, x=\"a, b, c"_s
                                                       << QStringList{u"select"_s, u"x=\"a, b, c"_s};
        QTest::newRow("nothing") << QString() << QStringList();
    }
    void splitParts()
    {
        QFETCH(QString, rest);
        QFETCH(QStringList, parts);
        QCOMPARE(Group::splitParts(rest), parts);
    }

    void parseAndWrite_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("parameters");
        QTest::addColumn<QString>("written");
        QTest::newRow("select") << u"Proxy = select, DIRECT"_s << true << u"Proxy"_s << u"select"_s
                                << QStringList{u"DIRECT"_s} << QStringList() << u"Proxy = select, DIRECT"_s;
        // A part containing "=" is a parameter, and any other part after the type is a member.
        // Writing puts all members first, keeps each group in its own order, and joins parts with
        // ", ".
        QTest::newRow("parameters before members")
            << u"Auto=url-test,url=http://t.example/,A,interval=300,B"_s << true << u"Auto"_s << u"url-test"_s
            << QStringList{u"A"_s, u"B"_s} << QStringList{u"url=http://t.example/"_s, u"interval=300"_s}
            << u"Auto = url-test, A, B, url=http://t.example/, interval=300"_s;
        QTest::newRow("quoted comma")
            << u"HK = select, node-filter=\"HK,香港\", A"_s << true << u"HK"_s << u"select"_s
            << QStringList{u"A"_s} << QStringList{u"node-filter=\"HK,香港\""_s}
            << u"HK = select, A, node-filter=\"HK,香港\""_s;
        // The name and the parts are trimmed, but the type keeps its case, so "Select" is accepted
        // and written back unchanged.
        QTest::newRow("type as written") << u"  My Group\t= Select ,A"_s << true << u"My Group"_s << u"Select"_s
                                         << QStringList{u"A"_s} << QStringList() << u"My Group = Select, A"_s;
        QTest::newRow("legacy ssid") << u"Home = SSID, default=DIRECT, Office=Proxy"_s << true << u"Home"_s
                                     << u"SSID"_s << QStringList()
                                     << QStringList{u"default=DIRECT"_s, u"Office=Proxy"_s}
                                     << u"Home = SSID, default=DIRECT, Office=Proxy"_s;
        // A type with no members or parameters is still a valid group.
        QTest::newRow("type only") << u"Empty = fallback"_s << true << u"Empty"_s << u"fallback"_s << QStringList()
                                   << QStringList() << u"Empty = fallback"_s;
        const QString none;
        QTest::newRow("empty name") << u" = select, A"_s << false << none << none << QStringList() << QStringList()
                                    << none;
        QTest::newRow("no equals sign") << u"Proxy select, A"_s << false << none << none << QStringList()
                                        << QStringList() << none;
        QTest::newRow("nothing after equals") << u"Proxy = , ,"_s << false << none << none << QStringList()
                                              << QStringList() << none;
        // round-robin is rejected as a type, so only the type names this code accepts make a line
        // a group.
        QTest::newRow("unknown type") << u"Proxy = round-robin, A"_s << false << none << none << QStringList()
                                      << QStringList() << none;
        // Rewritten with members first, the quote would swallow the parameters after it.
        QTest::newRow("unpaired quote") << u"G = select, A, url=http://x/, B\""_s << false << none << none
                                        << QStringList() << QStringList() << none;
        // The name's quote pairs with nothing after the "=": renamed, the line would stop reading
        // as a group, so it never reads as one.
        QTest::newRow("unpaired quote after a quoted name")
            << u"G\" = select, A, url=http://x/, B\""_s << false << none << none << QStringList() << QStringList() << none;
        // A quote in the name on its own does not make the line invalid; only a quote left
        // unpaired in the parts does.
        QTest::newRow("quote in the name only") << u"a\"b = select, A"_s << true << u"a\"b"_s << u"select"_s
                                                << QStringList{u"A"_s} << QStringList() << u"a\"b = select, A"_s;
        // The first non-empty part must be a bare type: a part with "=" or in quotes in that place
        // makes the line invalid.
        QTest::newRow("parameter as type") << u"Proxy = url=x, select"_s << false << none << none << QStringList()
                                           << QStringList() << none;
        QTest::newRow("quoted part as type") << u"Proxy = \"select\", A"_s << false << none << none << QStringList()
                                             << QStringList() << none;
        // Empty parts, including one holding only U+3000, are skipped before the type is chosen.
        QTest::newRow("empty parts before the type")
            << u" 香港 节点 =, ,　url-test, A"_s << true << u"香港 节点"_s << u"url-test"_s << QStringList{u"A"_s}
            << QStringList() << u"香港 节点 = url-test, A"_s;
    }
    void parseAndWrite()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        const std::optional<Group> g = Group::fromLine(line);
        QCOMPARE(g.has_value(), valid);
        // The listing's two shortcuts: fields packed into shared blocks, and the name alone.
        PackedStrings strings;
        QCOMPARE(Group::fromLine(line, &strings), g);
        const std::optional<QStringView> name = Group::nameOf(line);
        QCOMPARE(name.has_value(), valid);
        // For an invalid line only the three ways of reading it agreeing on "no group" is checked.
        if (!valid)
            return;
        QCOMPARE(name->toString(), g->name);
        QTEST(g->name, "name");
        QTEST(g->type, "type");
        QTEST(g->members, "members");
        QTEST(g->parameters, "parameters");
        QTEST(g->serialised(), "written");
        // Parsing the written form again must give the same group, so writing never changes the
        // meaning.
        QCOMPARE(Group::fromLine(g->serialised()), g);
    }

    void parameters()
    {
        // Keys are matched on the stored side without regard to case and with spaces trimmed
        // around "=", so " URL=…" counts as the key url.
        const Group g{u"G"_s, u"select"_s, {u"A"_s},
                      {u"url = \"http://a\""_s, u"x=\"in\"ner\""_s, u" URL=\"http://b\""_s, u"q=\""_s, u"e="_s}};
        // When a key appears twice the last one wins, and a value wrapped in a pair of quotes
        // loses them.
        QCOMPARE(g.parameter(u"url"), u"http://b"_s); // the later one, quotes gone
        QCOMPARE(g.url(), u"http://b"_s);
        QCOMPARE(g.parameter(u"x"), u"in\"ner"_s);  // inner quotes stay
        QCOMPARE(g.parameter(u"q"), u"\""_s);        // one quote is no pair
        QCOMPARE(g.parameter(u"e"), QString());       // present, empty
        QVERIFY(g.parameter(u"e").has_value());
        QVERIFY(!g.parameter(u"interval").has_value());
        QCOMPARE(g.interval(), QString());
        QVERIFY(!g.parameter(u"URL").has_value()); // the argument is compared as passed
    }

    void setParameter_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("after");
        // A value equal to the current one leaves the stored text as it is, spaces and quotes
        // included.
        QTest::newRow("same value leaves spacing and quotes")
            << QStringList{u"url = \"http://a\""_s} << u"url"_s << u"http://a"_s << QStringList{u"url = \"http://a\""_s};
        // Only the last matching entry is rewritten, as "key=value" with the key as passed and no
        // spaces.
        QTest::newRow("rewrites the later of two")
            << QStringList{u"url=a"_s, u"interval=5"_s, u"URL =b"_s} << u"url"_s << u"c"_s
            << QStringList{u"url=a"_s, u"interval=5"_s, u"url=c"_s};
        // An empty value removes every entry whose key matches, whatever its case.
        QTest::newRow("empty removes every one")
            << QStringList{u"url=a"_s, u"interval=5"_s, u" Url=b"_s} << u"url"_s << QString()
            << QStringList{u"interval=5"_s};
        // A key that is absent is appended at the end.
        QTest::newRow("appends when absent") << QStringList{u"url=a"_s} << u"interval"_s << u"600"_s
                                             << QStringList{u"url=a"_s, u"interval=600"_s};
        QTest::newRow("empty and absent changes nothing") << QStringList{u"url=a"_s} << u"interval"_s << QString()
                                                          << QStringList{u"url=a"_s};
        QTest::newRow("empty removes an empty one") << QStringList{u"default="_s} << u"default"_s << QString()
                                                    << QStringList();
    }
    // setParameter must change only parameters; members are checked to stay as they were.
    void setParameter()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, key);
        QFETCH(QString, value);
        Group g{u"G"_s, u"select"_s, {u"A"_s}, before};
        g.setParameter(key, value);
        QTEST(g.parameters, "after");
        QCOMPARE(g.members, QStringList{u"A"_s});
    }

    void nodeFilterAndSources()
    {
        // The use= value is split on "|", each source is trimmed and empty ones are dropped, which
        // gives two sources from "Sub A | |Sub B|".
        Group g = group(u"G = select, use=Sub A | |Sub B|"_s);
        QCOMPARE(g.sources(), (QStringList{u"Sub A"_s, u"Sub B"_s}));
        QCOMPARE(g.nodeFilter(), QString());
        // setNodeFilter stores the value in quotes, appended when absent, and setting it to an
        // empty value removes the entry again.
        g.setNodeFilter(u"HK|香港"_s);
        QCOMPARE(g.parameters.last(), u"node-filter=\"HK|香港\""_s);
        QCOMPARE(g.nodeFilter(), u"HK|香港"_s);
        g.setNodeFilter(QString());
        QCOMPARE(g.parameters, QStringList{u"use=Sub A | |Sub B|"_s});
        QCOMPARE(group(u"G = select, A"_s).sources(), QStringList());
    }

    void mappingFromParameter_data()
    {
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<bool>("isMapping");
        QTest::addColumn<Mapping>("mapping");
        // Known parameter keys such as default and policy-path, matched in any case, are never
        // read as mappings.
        QTest::newRow("known key") << u"default=DIRECT"_s << false << Mapping();
        QTest::newRow("known key in upper case") << u"Policy-Path=x"_s << false << Mapping();
        // A key without a colon that is not a known key is an SSID condition in legacy short form;
        // the last field records that form.
        QTest::newRow("network name is legacy ssid")
            << u"Home WiFi = Proxy"_s << true << Mapping{u"SSID"_s, u"Home WiFi"_s, u"Proxy"_s, true};
        // "KIND:pattern=policy": the kind is stored in upper case, the pattern is trimmed and a
        // policy in a pair of quotes loses them.
        QTest::newRow("kind in lower case")
            << u"ssid:Home=Proxy"_s << true << Mapping{u"SSID"_s, u"Home"_s, u"Proxy"_s, false};
        QTest::newRow("pattern trimmed, policy unquoted")
            << u"ROUTER: 192.168.1.1 = \"Office VPN\""_s << true
            << Mapping{u"ROUTER"_s, u"192.168.1.1"_s, u"Office VPN"_s, false};
        QTest::newRow("type") << u"TYPE:cellular=DIRECT"_s << true
                              << Mapping{u"TYPE"_s, u"cellular"_s, u"DIRECT"_s, false};
        QTest::newRow("address range")
            << u"IP-CIDR:10.0.0.0/8=DIRECT"_s << true << Mapping{u"IP-CIDR"_s, u"10.0.0.0/8"_s, u"DIRECT"_s, false};
        QTest::newRow("one quote stays") << u"BSSID:aa=\""_s << true << Mapping{u"BSSID"_s, u"aa"_s, u"\""_s, false};
        // A kind the code does not know, or a missing "=", means the parameter is not a mapping.
        QTest::newRow("unknown kind") << u"WLAN:Home=Proxy"_s << false << Mapping();
        QTest::newRow("no equals sign") << u"SSID:Home"_s << false << Mapping();
    }
    void mappingFromParameter()
    {
        QFETCH(QString, parameter);
        QFETCH(bool, isMapping);
        const std::optional<Mapping> m = Mapping::fromParameter(parameter);
        QCOMPARE(m.has_value(), isMapping);
        if (m)
            QTEST(*m, "mapping");
    }

    void writingMappings_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        // Every old mapping is removed and the new list is written where the first old one stood.
        // Other parameters keep their order, and a legacy mapping is written in short form.
        QTest::newRow("in place of the first mapping")
            << QStringList{u"default=D"_s, u"ssid:Old=X"_s, u"url=u"_s, u"Cafe=Y"_s}
            << QStringList{u"default=D"_s, u"TYPE:WIFI=Z"_s, u"Home=W"_s, u"SSID:Work=V"_s, u"url=u"_s};
        // With no mapping to replace, the new mappings go at the end.
        QTest::newRow("appended when there were none")
            << QStringList{u"default=D"_s, u"url=u"_s}
            << QStringList{u"default=D"_s, u"url=u"_s, u"TYPE:WIFI=Z"_s, u"Home=W"_s, u"SSID:Work=V"_s};
    }
    void writingMappings()
    {
        QFETCH(QStringList, before);
        Group g{u"Net"_s, u"subnet"_s, {}, before};
        g.setNetworkMappings({Mapping{u"TYPE"_s, u"WIFI"_s, u"Z"_s, false}, Mapping{u"SSID"_s, u"Home"_s, u"W"_s, true},
                              Mapping{u"SSID"_s, u"Work"_s, u"V"_s, false}});
        QTEST(g.parameters, "after");
        // Reading back gives the three mappings in order, with the legacy flag kept on the second.
        QCOMPARE(g.networkMappings().size(), 3);
        QCOMPARE(g.networkMappings().at(1), (Mapping{u"SSID"_s, u"Home"_s, u"W"_s, true}));
    }

    // A legacy condition keeps its short form only while it reads back as itself.
    void legacyShortFormOnlyWhereItReadsBack_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("written");
        // The short form is used only when the pattern has no colon or "=" and is not a known
        // parameter key; "Default" counts as one in any case. Otherwise the full "SSID:" form is
        // written.
        QTest::newRow("plain") << u"Home"_s << u"Home=P"_s;
        QTest::newRow("colon") << u"Home:5G"_s << u"SSID:Home:5G=P"_s;
        QTest::newRow("equals sign") << u"a=b"_s << u"SSID:a=b=P"_s;
        QTest::newRow("a parameter key") << u"Default"_s << u"SSID:Default=P"_s;
    }
    void legacyShortFormOnlyWhereItReadsBack()
    {
        QFETCH(QString, pattern);
        const Mapping legacy{u"SSID"_s, pattern, u"P"_s, true};
        QTEST(legacy.serialised(), "written");
        const std::optional<Mapping> reread = Mapping::fromParameter(legacy.serialised());
        QVERIFY(reread);
        QCOMPARE(reread->kind, u"SSID"_s);
        // A pattern containing "=" cannot be read back as the same pattern, so for those rows only
        // the kind is checked.
        if (!pattern.contains(u'='))
            QCOMPARE(reread->pattern, pattern);
    }

    void referencedPolicies()
    {
        // For a subnet group the list holds default and each mapping policy in order, with
        // duplicates kept. An unknown kind (x:y), an empty policy and other keys such as url are
        // skipped.
        QCOMPARE(group(u"Net = subnet, default=D, Home=A, TYPE:WIRED=A, x:y=B, SSID:Z=, url=u"_s).referencedPolicies(),
                 (QStringList{u"D"_s, u"A"_s, u"A"_s}));
        // For a lowercase "ssid" group the members come first, then the mapping policies.
        QCOMPARE(group(u"Net = ssid, M, Home=A"_s).referencedPolicies(), (QStringList{u"M"_s, u"A"_s}));
        // For a select group only the members count; default and the mappings in its parameters
        // are ignored.
        QCOMPARE(group(u"Sel = select, A, B, default=D, Home=X"_s).referencedPolicies(),
                 (QStringList{u"A"_s, u"B"_s}));
    }

    void renamePolicy()
    {
        // A network group renames default and each mapping policy, writing each changed mapping
        // again in its own form: the kind in upper case, the quotes gone and no spaces. url is
        // left alone.
        Group net = group(u"Net = subnet, default=Old, ssid:Home=\"Old\", Cafe = Old, TYPE:WIRED=Keep, url=Old"_s);
        net.renamePolicy(u"Old"_s, u"New"_s);
        QCOMPARE(net.parameters, (QStringList{u"default=New"_s, u"SSID:Home=New"_s, u"Cafe=New"_s,
                                              u"TYPE:WIRED=Keep"_s, u"url=Old"_s}));

        // A select group renames only its members and does not touch its parameters.
        Group sel = group(u"Sel = select, Old, Other, default=Old, Home=Old"_s);
        sel.renamePolicy(u"Old"_s, u"New"_s);
        QCOMPARE(sel.members, (QStringList{u"New"_s, u"Other"_s}));
        QCOMPARE(sel.parameters, (QStringList{u"default=Old"_s, u"Home=Old"_s}));
    }

    void strategyValidation_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("message"); // empty: valid
        // The messages as the editors show them, kept here on their own.
        const QString missingDefault = u"网络环境策略需要设置默认出口"_s;
        const QString plainMembers = u"网络环境策略请使用条件出口，不支持普通成员或订阅来源"_s;
        const QString invalidMapping = u"请填写有效的网络条件和出口"_s;
        const QString invalidType = u"网络类型只能是 WIFI、WIRED 或 CELLULAR"_s;
        const QString selfReference = u"网络环境策略不能引用自身"_s;
        const QString smartDirect = u"智能策略仅支持实际代理节点，请移除直连或拒绝出口"_s;
        const QString priority = u"策略优先级格式为 正则:正数，多项用分号分隔"_s;

        // A network group needs a default that is not empty, and a missing default is reported
        // before any other fault.
        QTest::newRow("subnet without default") << u"Net = subnet, Home=A"_s << missingDefault;
        QTest::newRow("subnet with empty default") << u"Net = subnet, default=\"\", Home=A"_s << missingDefault;
        QTest::newRow("ssid without default") << u"Net = ssid, Home=A"_s << missingDefault;
        QTest::newRow("default and nothing else") << u"Net = subnet, default=DIRECT"_s << QString();
        QTest::newRow("member") << u"Net = subnet, A, default=D"_s << plainMembers;
        QTest::newRow("use source") << u"Net = subnet, default=D, use=Sub"_s << plainMembers;
        // "use=| " yields no sources once it is split, so it does not count as a plain source.
        QTest::newRow("empty use is no source") << u"Net = subnet, default=D, use=| "_s << QString();
        // policy-path counts as a plain source even when its value is empty.
        QTest::newRow("policy-path") << u"Net = subnet, default=D, policy-path="_s << plainMembers;
        // A mapping's pattern and policy may not contain a comma, a line break, "=" or a quote,
        // and neither may be empty.
        QTest::newRow("comma in pattern") << u"Net = subnet, default=D, SSID:\"a,b\"=P"_s << invalidMapping;
        QTest::newRow("line break in pattern") << u"Net = subnet, default=D, SSID:a\nb=P"_s << invalidMapping;
        QTest::newRow("carriage return in policy") << u"Net = subnet, default=D, SSID:a=P\rQ"_s << invalidMapping;
        QTest::newRow("equals in policy") << u"Net = subnet, default=D, SSID:a=P=Q"_s << invalidMapping;
        QTest::newRow("quote in policy") << u"Net = subnet, default=D, SSID:a=P\"Q\""_s << invalidMapping;
        QTest::newRow("empty pattern") << u"Net = subnet, default=D, SSID:=P"_s << invalidMapping;
        QTest::newRow("empty policy") << u"Net = subnet, default=D, SSID:a="_s << invalidMapping;
        QTest::newRow("unknown network type") << u"Net = subnet, default=D, TYPE:VPN=P"_s << invalidType;
        // TYPE values are matched without regard to case against WIFI, WIRED and CELLULAR.
        QTest::newRow("network type any case") << u"Net = subnet, default=D, TYPE:wifi=P, TYPE:Cellular=Q"_s
                                               << QString();
        // Mappings are checked in order, and the first one that fails gives the message.
        QTest::newRow("first bad mapping decides")
            << u"Net = subnet, default=D, TYPE:VPN=P, SSID:=P"_s << invalidType;
        // A network group naming itself, either as default or as a mapping policy, is rejected.
        QTest::newRow("self in default") << u"Net = subnet, default=Net"_s << selfReference;
        QTest::newRow("self in mapping") << u"Net = subnet, default=D, Home=Net"_s << selfReference;
        QTest::newRow("default checked first") << u"Net = subnet, A, SSID:=, TYPE:X=Net"_s << missingDefault;

        // A smart group rejects the exact upper-case DIRECT and REJECT; lower case is taken as an
        // ordinary name.
        QTest::newRow("smart direct") << u"S = smart, A, DIRECT"_s << smartDirect;
        QTest::newRow("smart reject") << u"S = smart, REJECT"_s << smartDirect;
        QTest::newRow("smart lower-case direct is a name") << u"S = smart, direct"_s << QString();
        // Each ";"-separated entry is an expression, a colon and a positive number. Exponents,
        // hexadecimal floats and a leading "+" are accepted.
        QTest::newRow("priorities") << u"S = smart, A, policy-priority=\"HK.*:1.5;^JP:2;US:1e2;x:0x1p3;y:+3\""_s
                                    << QString();
        // The split happens at the last colon, so the expression "a:b" keeps its own colon.
        QTest::newRow("colon inside the expression") << u"S = smart, policy-priority=a:b:2"_s << QString();
        // An empty policy-priority is valid, but a trailing ";" adds an empty entry, which is not.
        QTest::newRow("empty priorities") << u"S = smart, policy-priority="_s << QString();
        QTest::newRow("trailing semicolon") << u"S = smart, policy-priority=HK:1;"_s << priority;
        // Zero, negative numbers, spaces, non-finite or out-of-range numbers, trailing text and an
        // empty or invalid expression are all rejected.
        QTest::newRow("zero") << u"S = smart, policy-priority=HK:0"_s << priority;
        QTest::newRow("negative") << u"S = smart, policy-priority=HK:-1"_s << priority;
        QTest::newRow("space after colon") << u"S = smart, policy-priority=HK: 1"_s << priority;
        QTest::newRow("trailing space") << u"S = smart, policy-priority=\"HK:1 \""_s << priority;
        QTest::newRow("no colon") << u"S = smart, policy-priority=HK"_s << priority;
        QTest::newRow("empty expression") << u"S = smart, policy-priority=:1"_s << priority;
        QTest::newRow("bad expression") << u"S = smart, policy-priority=(HK:1"_s << priority;
        QTest::newRow("infinite") << u"S = smart, policy-priority=HK:inf"_s << priority;
        QTest::newRow("not a number") << u"S = smart, policy-priority=HK:nan"_s << priority;
        QTest::newRow("out of range") << u"S = smart, policy-priority=HK:1e999"_s << priority;
        QTest::newRow("trailing text") << u"S = smart, policy-priority=HK:2x"_s << priority;

        // select and relay have no strategy checks, so even DIRECT, a reference to themselves or
        // an empty default pass.
        QTest::newRow("select has no checks") << u"S = select, DIRECT, S, default="_s << QString();
        QTest::newRow("relay has no checks") << u"C = relay, DIRECT, C"_s << QString();
    }
    void strategyValidation()
    {
        QFETCH(QString, line);
        QFETCH(QString, message);
        // An empty message in the data stands for valid, which the code reports as std::nullopt.
        const std::optional<QString> error = group(line).strategyValidationError();
        if (message.isEmpty())
            QCOMPARE(error, std::nullopt);
        else
            QCOMPARE(error, message);
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigGroupTest)
#include "tst_configgroup.moc"
