// Profile routing lines as the core reads them, rule decisions and the walk through groups.
#include "ProfileTables.h"

#include "dataplane/Router.h"

#include <QTest>

using namespace palvex::dataplane;

namespace {

// Copies by pointer and size rather than by C string, so every byte of the row reaches the profile
// text as written; the rows below splice their lines into profiles through it.
std::string S(const QByteArray &bytes) { return std::string(bytes.constData(), std::size_t(bytes.size())); }

// Builds one std::string per chain entry, so a route's chain can be compared with QCOMPARE against
// a plain list of names.
std::vector<std::string> names(const std::vector<SharedText> &chain) { return {chain.begin(), chain.end()}; }

using profiletables::load;

const char *kRulesProfile = R"([General]
http-listen = 127.0.0.1:6252

[Proxy]
HK = http, 127.0.0.1, 8080
JP = socks5, ::1, 1080
US = socks5, [::1], 1081

[Proxy Group]
Proxy = select, HK, JP, DIRECT
Auto = url-test, HK, JP, url=http://127.0.0.1/generate_204, tolerance=10
Chain = relay, HK, JP
Empty = select

[Rule]
DOMAIN,exact.example.com,HK
domain-suffix,Example.com,Proxy,no-resolve
DOMAIN-KEYWORD,ads,REJECT
IP-CIDR,10.0.0.0/8,DIRECT,no-resolve
IP-CIDR6,fc00::/7,JP,no-resolve
DST-PORT,8000-8100,US
AND,((DOMAIN-SUFFIX,api.test),(DST-PORT,443)),Auto
OR,((DOMAIN,a.test),(DOMAIN,b.test)),Chain
NOT,((DST-PORT,80)),Empty
FINAL,Proxy
)";

} // namespace

// Each slot loads profile text through profiletables::load and then checks one of three things:
// the parsed table, the index of the matched rule, or what Router makes of that index.
class TestRouting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows that expect an error leave type, server and port empty, because the test returns before
    // reading them.
    void proxyLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("http") << QByteArray("HK = http, 1.2.3.4, 8080") << QByteArray("http") << QByteArray("1.2.3.4") << 8080 << QByteArray();
        // The name may hold spaces and non-ASCII text, "SS" comes back as "ss", and the comma
        // inside the quoted password does not split the line.
        QTest::newRow("quoted params") << QByteArray("香港 01 = SS, h.test, 8388, password=\"a,b\", encrypt-method='aes'")
                                       << QByteArray("ss") << QByteArray("h.test") << 8388 << QByteArray();
        QTest::newRow("v6 bare") << QByteArray("V = socks5, ::1, 1080") << QByteArray("socks5") << QByteArray("::1") << 1080 << QByteArray();
        // Brackets around an IPv6 server are removed, so this row and the bare one above both
        // store "::1".
        QTest::newRow("v6 brackets") << QByteArray("V = socks5-tls, [::1], 1080") << QByteArray("socks5-tls") << QByteArray("::1") << 1080 << QByteArray();
        QTest::newRow("unknown type") << QByteArray("X = foo, h, 1") << QByteArray() << QByteArray() << 0 << QByteArray("unknown proxy type \"foo\"");
        // Ports must be plain digits from 1 to 65535: zero, 65536 and a leading sign are each
        // reported with the text as written.
        QTest::newRow("port zero") << QByteArray("X = http, h, 0") << QByteArray() << QByteArray() << 0 << QByteArray("port \"0\"");
        QTest::newRow("port too big") << QByteArray("X = http, h, 65536") << QByteArray() << QByteArray() << 0 << QByteArray("port \"65536\"");
        QTest::newRow("port with sign") << QByteArray("X = http, h, +80") << QByteArray() << QByteArray() << 0 << QByteArray("port \"+80\"");
        QTest::newRow("no port") << QByteArray("X = http, h") << QByteArray() << QByteArray() << 0 << QByteArray("expected server and port");
        QTest::newRow("no name") << QByteArray(" = http, h, 1") << QByteArray() << QByteArray() << 0 << QByteArray("malformed proxy line");
        // DIRECT is taken before any profile line is read, so naming a proxy DIRECT is reported as
        // a duplicate.
        QTest::newRow("reserved") << QByteArray("DIRECT = http, h, 1") << QByteArray() << QByteArray() << 0 << QByteArray("duplicate policy name \"DIRECT\"");
    }
    void proxyLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, server);
        QFETCH(int, port);
        QFETCH(QByteArray, error);
        std::vector<LineError> errors;
        const auto table = load("\n[Proxy]\n" + S(line) + "\n", &errors);
        if (!error.isEmpty()) {
            // A bad proxy line yields no table and exactly one error, not a cascade.
            QVERIFY(!table);
            QCOMPARE(errors.size(), std::size_t(1));
            QCOMPARE(errors.front().line, 3);
            // Only a substring is required, so the message may add context around the quoted
            // value.
            QVERIFY2(errors.front().message.find(S(error)) != std::string::npos, errors.front().message.c_str());
            return;
        }
        // On failure, the first error's text is printed to explain why the table is null.
        QVERIFY2(table, errors.empty() ? "" : errors.front().text().c_str());
        QCOMPARE(table->proxies().size(), std::size_t(1));
        const auto &node = table->proxies().front();
        QCOMPARE(QByteArray::fromStdString(node.type), type);
        QCOMPARE(QByteArray::fromStdString(node.server), server);
        QCOMPARE(int(node.port), port);
        QCOMPARE(node.line, 3);
    }

    // Parameter names are matched case-insensitively and their quotes are dropped, so the commas
    // inside quotes survive. Key=value items are lifted out of the group's member list, leaving
    // only A and B. A repeated key keeps its last value (300). rawParameters keeps each item
    // exactly as written, quotes included.
    void quotedParameters()
    {
        const auto table = load("[Proxy]\nA = ss, h, 1, Password=\"a,b\", encrypt-method='aes'\nB = http, h, 2\n"
                                "[Proxy Group]\nG = URL-Test, A, url=\"http://x/,y\", B, interval=60, interval=300, node-filter=\"^(HK|JP)\"\n");
        QVERIFY(table);
        const auto &node = *table->proxy("A");
        QCOMPARE(node.parameter("password"), std::string("a,b"));
        QCOMPARE(node.parameter("ENCRYPT-METHOD"), std::string("aes"));
        const auto &group = *table->group("G");
        QCOMPARE(group.type, GroupType::UrlTest);
        QCOMPARE(group.members, (std::vector<std::string>{"A", "B"}));
        QCOMPARE(*group.parameter("url"), std::string("http://x/,y"));
        QCOMPARE(*group.parameter("INTERVAL"), std::string("300"));
        QCOMPARE(group.rawParameters.front(), std::string("url=\"http://x/,y\""));
    }

    // A rule's text() is its canonical form: the type in upper case, the value as written, and no
    // policy or trailing options such as no-resolve and dns-failed.
    void ruleLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("suffix") << QByteArray("domain-suffix,Example.com,Proxy,no-resolve") << QByteArray("DOMAIN-SUFFIX,Example.com") << QByteArray("Proxy") << QByteArray();
        QTest::newRow("final") << QByteArray("FINAL,Proxy,dns-failed") << QByteArray("FINAL") << QByteArray("Proxy") << QByteArray();
        // DEST-PORT is kept under its own name, not rewritten to DST-PORT.
        QTest::newRow("dest-port keeps its name") << QByteArray("DEST-PORT,443,DIRECT") << QByteArray("DEST-PORT,443") << QByteArray("DIRECT") << QByteArray();
        QTest::newRow("and") << QByteArray("AND,((DOMAIN,example.com),(DST-PORT,443)),Proxy") << QByteArray("AND,((DOMAIN,example.com),(DST-PORT,443))") << QByteArray("Proxy") << QByteArray();
        QTest::newRow("nested not") << QByteArray("OR,((NOT,((DST-PORT,80))),(DOMAIN,a)),P") << QByteArray("OR,((NOT,((DST-PORT,80))),(DOMAIN,a))") << QByteArray("P") << QByteArray();
        // Rule types the matcher may never act on still pass the load, as long as the name is
        // known.
        QTest::newRow("every type accepted") << QByteArray("GEOSITE,cn,DIRECT") << QByteArray("GEOSITE,cn") << QByteArray("DIRECT") << QByteArray();
        QTest::newRow("unknown type") << QByteArray("HOST,a,DIRECT") << QByteArray() << QByteArray() << QByteArray("unknown rule type \"HOST\"");
        QTest::newRow("no policy") << QByteArray("DOMAIN,a") << QByteArray() << QByteArray() << QByteArray("names no policy");
        QTest::newRow("no value") << QByteArray("DOMAIN,,DIRECT") << QByteArray() << QByteArray() << QByteArray("needs a value");
        // NOT takes exactly one sub-rule; two are refused.
        QTest::newRow("not with two") << QByteArray("NOT,((DOMAIN,a),(DOMAIN,b)),P") << QByteArray() << QByteArray() << QByteArray("wrong number of rules");
        // Sub-rules inside AND/OR are checked against the same list of types as top-level rules.
        QTest::newRow("sub-rule unknown") << QByteArray("AND,((FOO,a)),P") << QByteArray() << QByteArray() << QByteArray("unknown rule type \"FOO\"");
    }
    void ruleLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, policy);
        QFETCH(QByteArray, error);
        std::vector<LineError> errors;
        const auto table = load("[Proxy Group]\nProxy = select, DIRECT\nP = select, DIRECT\n[Rule]\n" + S(line) + "\n", &errors);
        if (!error.isEmpty()) {
            QVERIFY(!table);
            // Several errors may come back; only the first is checked, and it must point at the
            // rule's line.
            QVERIFY(!errors.empty());
            QCOMPARE(errors.front().line, 5);
            QVERIFY2(errors.front().message.find(S(error)) != std::string::npos, errors.front().message.c_str());
            return;
        }
        QVERIFY2(table, errors.empty() ? "" : errors.front().text().c_str());
        const auto &rule = table->rules().rules().at(0);
        QCOMPARE(QByteArray::fromStdString(rule.text()), text);
        QCOMPARE(QByteArray::fromStdString(rule.policy), policy);
        QCOMPARE(rule.line, 5);
    }

    // The check leaves rule values to the matcher: an address range or port range it cannot
    // read loads, and its rule never matches.
    void unreadableValuesNeverMatch_data()
    {
        // Each target is one the rule would catch if its value were read loosely: 85 lies between
        // 80 and 90.
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QByteArray>("target");
        // A /33 prefix is longer than any IPv4 prefix can be.
        QTest::newRow("bad cidr") << QByteArray("IP-CIDR,10.0.0.0/33,REJECT") << QByteArray("10.1.2.3:22");
        // The range is reversed, with start above end.
        QTest::newRow("bad port range") << QByteArray("DST-PORT,90-80,REJECT") << QByteArray("h.test:85");
    }
    void unreadableValuesNeverMatch()
    {
        QFETCH(QByteArray, rule);
        QFETCH(QByteArray, target);
        // FINAL follows the rule, so index 1 means the rule was skipped and matching fell through.
        const auto table = load("[Rule]\n" + S(rule) + "\nFINAL,DIRECT\n");
        QVERIFY(table);
        MatchInput input;
        input.target = *Target::parse(S(target));
        QCOMPARE(table->rules().matchWithoutLookup(input), 1);
    }

    // Each row gives the rule and policy the router reports, then the outbound reached after
    // walking any groups.
    void decisions_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<QByteArray>("policy");
        QTest::addColumn<QByteArray>("outbound");
        QTest::newRow("domain") << QByteArray("exact.example.com:443") << QByteArray("DOMAIN,exact.example.com") << QByteArray("HK") << QByteArray("HK");
        // Matching ignores case and one trailing dot. Proxy, a select group, starts on its first
        // member, HK.
        QTest::newRow("suffix, upper case, trailing dot") << QByteArray("WWW.EXAMPLE.COM.:80") << QByteArray("DOMAIN-SUFFIX,Example.com") << QByteArray("Proxy") << QByteArray("HK");
        // The suffix only matches at a dot, so notexample.com misses it, and every later rule, and
        // ends at FINAL.
        QTest::newRow("suffix needs a dot boundary") << QByteArray("notexample.com:80") << QByteArray("FINAL") << QByteArray("Proxy") << QByteArray("HK");
        QTest::newRow("keyword") << QByteArray("my-ads.net:80") << QByteArray("DOMAIN-KEYWORD,ads") << QByteArray("REJECT") << QByteArray("REJECT");
        QTest::newRow("cidr v4") << QByteArray("10.1.2.3:22") << QByteArray("IP-CIDR,10.0.0.0/8") << QByteArray("DIRECT") << QByteArray("DIRECT");
        // fd00::1 lies inside fc00::/7, which covers fc00 through fdff.
        QTest::newRow("cidr v6") << QByteArray("[fd00::1]:22") << QByteArray("IP-CIDR6,fc00::/7") << QByteArray("JP") << QByteArray("JP");
        QTest::newRow("v6 outside") << QByteArray("[2001:db8::1]:80") << QByteArray("FINAL") << QByteArray("Proxy") << QByteArray("HK");
        QTest::newRow("port range") << QByteArray("h.test:8050") << QByteArray("DST-PORT,8000-8100") << QByteArray("US") << QByteArray("US");
        // With no latency recorded, the url-test group Auto resolves to its first member, HK.
        QTest::newRow("and both") << QByteArray("x.api.test:443") << QByteArray("AND,((DOMAIN-SUFFIX,api.test),(DST-PORT,443))") << QByteArray("Auto") << QByteArray("HK");
        // AND needs both sub-rules. Port 80 fails DST-PORT,443 and also defeats
        // NOT,((DST-PORT,80)), so FINAL decides.
        QTest::newRow("and one") << QByteArray("x.api.test:80") << QByteArray("FINAL") << QByteArray("Proxy") << QByteArray("HK");
        // A relay group's outbound is its last member, JP here.
        QTest::newRow("or relay") << QByteArray("b.test:80") << QByteArray("OR,((DOMAIN,a.test),(DOMAIN,b.test))") << QByteArray("Chain") << QByteArray("JP");
        // Port 25 is not 80, so NOT matches. Empty has no members, so the router rejects.
        QTest::newRow("not, empty group rejects") << QByteArray("z.test:25") << QByteArray("NOT,((DST-PORT,80))") << QByteArray("Empty") << QByteArray("REJECT");
    }
    void decisions()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, rule);
        QFETCH(QByteArray, policy);
        QFETCH(QByteArray, outbound);
        std::vector<LineError> errors;
        const auto table = load(kRulesProfile, &errors);
        QVERIFY(table);
        Router router(table);
        MatchInput input;
        input.target = *Target::parse(S(target));
        // Every IP rule in this profile carries no-resolve, so matching without a lookup is enough
        // for these targets.
        const auto index = table->rules().matchWithoutLookup(input);
        const auto decision = router.decide(index);
        QCOMPARE(QByteArray::fromStdString(decision.rule), rule);
        QCOMPARE(QByteArray::fromStdString(decision.policy), policy);
        QCOMPARE(QByteArray::fromStdString(decision.resolution.outbound), outbound);
    }

    // Every route through a node or group names it with the table's one copy of its name: the
    // records of any number of connections keep a megabyte-long name once.
    void routesShareTheTablesNames()
    {
        // Names of 1 MiB (1 << 20) make any per-connection copy of a name costly to keep, which is
        // what the sharing checks below guard against.
        const std::string node(1 << 20, 'n'), group(1 << 20, 'g');
        const auto table = load("[Proxy]\n" + node + " = socks5, 127.0.0.1, 1080\n[Proxy Group]\n" + group + " = select, " + node
                                + "\n[Rule]\nFINAL," + group + "\n");
        QVERIFY(table);
        Router router(table);
        // The profile's only rule is FINAL, so index 0 decides both times.
        const auto first = router.decide(0), second = router.decide(0);
        QCOMPARE(first.policy.str(), group);
        QCOMPARE(first.resolution.outbound.str(), node);
        // The chain holds the group, then the node. The policy should share chain[0]'s name and
        // the outbound chain[1]'s name.
        QCOMPARE(first.resolution.chain.size(), std::size_t(2));
        QVERIFY(first.policy.sameAs(second.policy));
        QVERIFY(first.policy.sameAs(first.resolution.chain[0]));
        QVERIFY(first.resolution.chain[0].sameAs(second.resolution.chain[0]));
        QVERIFY(first.resolution.chain[1].sameAs(second.resolution.chain[1]));
        QVERIFY(first.resolution.outbound.sameAs(second.resolution.outbound));
        QVERIFY(first.resolution.outbound.sameAs(first.resolution.chain[1]));
    }

    void ipRulesAskForALookup()
    {
        // Rule 0 misses b.test. Rule 1 is IP-CIDR without no-resolve, so it needs an address. Rule
        // 2 has no-resolve, and rule 3 is FINAL.
        const auto table = load("[Rule]\nDOMAIN,a.test,DIRECT\nIP-CIDR,127.0.0.0/8,REJECT\nIP-CIDR,10.0.0.0/8,DIRECT,no-resolve\nFINAL,DIRECT\n");
        QVERIFY(table);
        MatchInput input;
        input.target = *Target::parse("b.test:80");
        auto outcome = table->rules().match(input);
        // Matching stops at rule 1 and asks for a lookup instead of guessing.
        QVERIFY(outcome.needsLookup);
        QCOMPARE(outcome.index, 1);
        input.lookedUp = true;
        input.resolved = boost::asio::ip::make_address("127.0.0.1");
        outcome = table->rules().match(input, std::size_t(outcome.index));
        QVERIFY(!outcome.needsLookup);
        QCOMPARE(outcome.index, 1);
        input.resolved.reset(); // the lookup failed: IP rules miss
        // With lookedUp set but no address, rule 1 and the 10/8 rule both miss, leaving FINAL at
        // index 3.
        outcome = table->rules().match(input, 1);
        QCOMPARE(outcome.index, 3);
    }

    void noRulesGoDirect()
    {
        // The profile has no FINAL line; the router must still report FINAL to DIRECT for a target
        // that matches nothing.
        const auto table = load("[Rule]\nDOMAIN,a.test,REJECT\n");
        Router router(table);
        MatchInput input;
        input.target = *Target::parse("b.test:80");
        const auto decision = router.decide(table->rules().matchWithoutLookup(input));
        QCOMPARE(decision.rule.str(), std::string("FINAL"));
        QCOMPARE(decision.policy, std::string("DIRECT"));
        QCOMPARE(decision.resolution.outbound, std::string("DIRECT"));
    }

    // Line numbers count from 1 and include section headers and comment lines.
    void checkErrors_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<int>("line");
        QTest::addColumn<QByteArray>("error");
        // CRLF line endings are counted the same as LF.
        QTest::newRow("unknown rule policy") << QByteArray("[Rule]\r\nFINAL,HK\r\n") << 2 << QByteArray("unknown policy \"HK\"");
        QTest::newRow("unknown member") << QByteArray("[Proxy Group]\nA = select, B\n") << 2 << QByteArray("unknown policy \"B\"");
        QTest::newRow("unknown subscription") << QByteArray("[Proxy Group]\nA = select, DIRECT, use=Sub\n") << 2 << QByteArray("unknown subscription \"Sub\"");
        QTest::newRow("cycle") << QByteArray("[Proxy Group]\nA = select, B\nB = select, A\n") << 2 << QByteArray("contains itself");
        QTest::newRow("self") << QByteArray("# c\n[Proxy Group]\nA = select, A\n") << 3 << QByteArray("contains itself");
        QTest::newRow("bad filter") << QByteArray("[Proxy Group]\nA = select, DIRECT, node-filter=\"(\"\n") << 2 << QByteArray("invalid regular expression");
        // A relay may not list the same member twice; the error points at the group's line.
        QTest::newRow("relay repeats") << QByteArray("[Proxy]\nH = http, h, 1\n[Proxy Group]\nC = relay, H, H\n") << 4 << QByteArray("repeats member");
        QTest::newRow("relay with use") << QByteArray("[Subscription]\nS = policy-path=file:///x\n[Proxy Group]\nC = relay, DIRECT, REJECT, use=S\n") << 4 << QByteArray("cannot take use");
        QTest::newRow("duplicate") << QByteArray("[Proxy]\nH = http, h, 1\n[Proxy Group]\nH = select, DIRECT\n") << 4 << QByteArray("duplicate policy name");
        QTest::newRow("unknown group type") << QByteArray("[Proxy Group]\nA = roundrobin, DIRECT\n") << 2 << QByteArray("unknown group type");
        // A subnet group's default must name a known policy, like any member.
        QTest::newRow("unknown default") << QByteArray("[Proxy Group]\nA = subnet, default=X\n") << 2 << QByteArray("unknown policy \"X\"");
    }
    void checkErrors()
    {
        QFETCH(QByteArray, profile);
        QFETCH(int, line);
        QFETCH(QByteArray, error);
        std::vector<LineError> errors;
        // Only the first error is checked, against both its line and a substring of its message.
        QVERIFY(!load(S(profile), &errors));
        QVERIFY(!errors.empty());
        QCOMPARE(errors.front().line, line);
        QVERIFY2(errors.front().message.find(S(error)) != std::string::npos, errors.front().message.c_str());
    }

    // Settings of a subnet group are no network conditions: a profile the check passes loads.
    void subnetSettingsLoad_data()
    {
        QTest::addColumn<QByteArray>("setting");
        // These settings are accepted without changing where the group routes.
        for (const char *setting : {"timeout=5", "lazy=true", "hidden=false", "strategy=x", "evaluate-before-use=true"})
            QTest::newRow(setting) << QByteArray(setting);
    }
    void subnetSettingsLoad()
    {
        QFETCH(QByteArray, setting);
        std::vector<LineError> errors;
        // The subnet group lists no members besides default=DIRECT, so it should resolve to DIRECT
        // whatever setting follows.
        const auto table = load("[Proxy Group]\nNet = subnet, default=DIRECT, " + S(setting) + "\n[Rule]\nFINAL,Net\n", &errors);
        QVERIFY2(table, errors.empty() ? "" : errors.front().text().c_str());
        Router router(table);
        QCOMPARE(router.resolve("Net").outbound, std::string("DIRECT"));
    }

    // Relay groups of relay groups double the route with every level: the table refuses routes
    // past the bound even when handed one the check never saw.
    void relaysOfRelaysRefused()
    {
        // Each level has two relays, and each routes through both groups of the level below. The
        // leaf hops therefore double per level: L0 has 2, and L7 already has 256.
        std::string text = "[Proxy]\nP = http, a, 1\n[Proxy Group]\nL0a = relay, P, DIRECT\nL0b = relay, DIRECT, P\n";
        for (int i = 1; i < 20; ++i)
            for (const char *side : {"a", "b"})
                text += "L" + std::to_string(i) + side + " = relay, L" + std::to_string(i - 1) + "a, L" + std::to_string(i - 1) + "b\n";
        // parseProfile skips load's checks, and its errors are thrown away. This hands
        // PolicyTable::build a profile the check never saw, so the bound must hold inside build
        // itself.
        std::vector<refcore::ProfileError> ignored;
        const auto profile = refcore::parseProfile(text, ignored);
        auto built = PolicyTable::build(routingInputFrom(profile));
        // build returns either a table or a list of LineError; the test requires the list.
        const auto *errors = std::get_if<std::vector<LineError>>(&built);
        QVERIFY(errors);
        QCOMPARE(errors->front().text(), std::string("line 18: group \"L7a\" routes a connection through more than 256 policies"));

        // Within the bound the route is whole: every hop of every relay, in order.
        const auto table = load("[Proxy]\nP = http, a, 1\nQ = http, a, 2\n[Proxy Group]\nA = relay, P, Q\nB = relay, A, A2\nA2 = relay, Q, P\n");
        QVERIFY(table);
        Router router(table);
        const auto route = router.resolve("B");
        QCOMPARE(route.hops.size(), std::size_t(4));
        QCOMPARE(route.outbound, std::string("P"));
    }

    void acceptedOddities()
    {
        // Groups left empty or a chain left with one member load, and reject every connection.
        const auto table = load("[Proxy]\nH = http, h, 1\n[Subscription]\nSub = policy-path=\"file:///s\"\n"
                                "[Proxy Group]\nE = select\nC = relay, H\nR = select, @Sub/HK%2001, DIRECT\n"
                                "[Rule]\nFINAL,E\n");
        // Loading succeeds despite the empty group, the one-member chain and the undelivered
        // subscription node.
        QVERIFY(table);
        Router router(table);
        QVERIFY(router.resolve("E").reject);
        QVERIFY(router.resolve("C").reject);
        // The member @Sub/HK%2001 has no node yet; R resolves to a reject even though DIRECT is
        // also listed.
        QVERIFY(router.resolve("R").reject); // the subscription has not delivered the node
    }

    void selectionsAndAutomaticGroups()
    {
        const auto table = load(kRulesProfile);
        Router router(table);
        // A select group starts on its first member.
        QCOMPARE(router.selected("Proxy"), std::string("HK"));
        QCOMPARE(router.select("Proxy", "JP"), Router::SelectResult::Ok);
        // The chain is the group, then the chosen member.
        QCOMPARE(names(router.resolve("Proxy").chain), (std::vector<std::string>{"Proxy", "JP"}));
        // US is a proxy in the table but not one of Proxy's options.
        QCOMPARE(router.select("Proxy", "US"), Router::SelectResult::UnknownOption);
        // A url-test group picks for itself, so manual selection is refused.
        QCOMPARE(router.select("Auto", "JP"), Router::SelectResult::NotSelectable);
        QCOMPARE(router.select("Nope", "JP"), Router::SelectResult::UnknownGroup);

        // Each latency is recorded as milliseconds plus an error text, empty on success.
        router.recordLatency("HK", {80, {}});
        router.recordLatency("JP", {40, {}});
        router.reevaluate("Auto");
        QCOMPARE(router.selected("Auto"), std::string("JP"));
        router.recordLatency("HK", {35, {}});
        // HK at 35 beats JP at 40 by only 5 ms, which is inside the tolerance of 10, so JP stays.
        router.reevaluate("Auto"); // within the tolerance of 10 ms: stays
        QCOMPARE(router.selected("Auto"), std::string("JP"));
        router.recordLatency("HK", {10, {}});
        // HK at 10 beats JP by 30 ms, past the tolerance, so Auto switches.
        router.reevaluate("Auto");
        QCOMPARE(router.selected("Auto"), std::string("HK"));

        // A reload keeps selections whose group and option still exist.
        router.setTable(load(kRulesProfile));
        QCOMPARE(router.selected("Proxy"), std::string("JP"));

        const auto relay = router.resolve("Chain");
        QCOMPARE(relay.hops.size(), std::size_t(2));
        // Hops keep the relay's member order, HK then JP; the last hop is the outbound.
        QCOMPARE(relay.hops[0]->name, std::string("HK"));
        QCOMPARE(relay.outbound, std::string("JP"));
        QCOMPARE(names(relay.chain), (std::vector<std::string>{"Chain", "HK", "JP"}));
    }

    void fallbackAndLoadBalance()
    {
        const auto table = load("[Proxy]\nA = http, h, 1\nB = http, h, 2\n[Proxy Group]\nF = fallback, A, B\nL = load-balance, A, B\n");
        Router router(table);
        QCOMPARE(router.selected("F"), std::string("A"));
        // A latency of -1 with an error text marks A as failed, so the fallback moves on to B.
        router.recordLatency("A", {-1, "connect timed out"});
        QCOMPARE(router.selected("F"), std::string("B"));
        // Each resolve of the load-balance group hands out the next member in turn; selected()
        // reports the last one given.
        QCOMPARE(router.resolve("L").outbound, std::string("A"));
        QCOMPARE(router.resolve("L").outbound, std::string("B"));
        QCOMPARE(router.selected("L"), std::string("B"));
    }

    // A connection that failed through a fallback group's option marks that option failed: the
    // innermost group with another option to give chooses again, else the group around it; a
    // route through no fallback group changes nothing, and a test that finds an option answering
    // takes it back.
    void failedRoutesMoveFallbackGroups()
    {
        const auto table = load("[Proxy]\nA = http, h, 1\nB = http, h, 2\nC = http, h, 3\n[Proxy Group]\n"
                                "Inner = fallback, A, B\nOuter = fallback, Inner, C\nPlain = select, A\n");
        Router router(table);
        // Plain is a select group; failing through it moves nothing, and the call reports false.
        QVERIFY(!router.failedThrough(router.resolve("Plain"), "refused"));
        QCOMPARE(router.selected("Inner"), std::string("A"));
        auto route = router.resolve("Outer");
        QCOMPARE(names(route.chain), (std::vector<std::string>{"Outer", "Inner", "A"}));
        // A fails; Inner still has B to offer, so Inner moves and Outer stays.
        QVERIFY(router.failedThrough(route, "refused"));
        route = router.resolve("Outer");
        QCOMPARE(route.outbound, std::string("B"));
        // B fails too. The asserts that follow show Inner returning to A, and Outer only moving on
        // when that route fails again.
        QVERIFY(router.failedThrough(route, "refused"));
        route = router.resolve("Outer"); // Inner has no working option left: its first again
        QCOMPARE(names(route.chain), (std::vector<std::string>{"Outer", "Inner", "A"}));
        QVERIFY(router.failedThrough(route, "refused"));
        route = router.resolve("Outer");
        QCOMPARE(route.outbound, std::string("C"));
        QCOMPARE(router.selected("Outer"), std::string("C"));
        // Once Outer gives up on Inner, the group itself carries the failure text as its latency
        // error.
        QCOMPARE(router.latency("Inner")->error, std::string("refused"));
        QVERIFY(router.failedThrough(route, "refused"));
        // C was Outer's last option, so a further failure changes nothing and returns false.
        QVERIFY(!router.failedThrough(router.resolve("Outer"), "refused")); // nothing left to choose
        // Fresh latencies for Inner and A clear their failures, so Outer goes back to Inner and
        // Inner back to A.
        router.recordLatency("Inner", {40, {}});
        router.recordLatency("A", {40, {}});
        QCOMPARE(router.resolve("Outer").outbound, std::string("A"));
    }

    // The control side owns the mode and the global exit (its options, the FINAL default and
    // refusing REJECT are checked against the running core); the router follows what it says.
    void modesFollowTheHost()
    {
        const auto table = load(kRulesProfile);
        Router router(table);
        // Without an external source, the router runs in Rule mode.
        QCOMPARE(router.mode(), Mode::Rule);
        Mode mode = Mode::Global;
        std::string exit = "JP";
        // The first of the three parts is left empty. The lambdas read mode and exit by reference
        // on each decision, so changing the locals below steers the next decideForMode call.
        router.setExternal({{}, [&] { return mode; }, [&] { return exit; }});
        auto decision = router.decideForMode(0);
        // Global mode ignores the rule index: it reports the rule as GLOBAL and the exit as the
        // policy.
        QCOMPARE(decision.rule.str(), std::string("GLOBAL"));
        QCOMPARE(decision.policy, std::string("JP"));
        QCOMPARE(decision.resolution.outbound, std::string("JP"));
        // An exit naming a relay group is walked like any policy, so the route ends at JP through
        // HK.
        exit = "Chain";
        decision = router.decideForMode(0);
        QCOMPARE(decision.resolution.outbound, std::string("JP"));
        QCOMPARE(names(decision.resolution.chain), (std::vector<std::string>{"Chain", "HK", "JP"}));
        mode = Mode::Direct;
        decision = router.decideForMode(0);
        QCOMPARE(decision.resolution.outbound, std::string("DIRECT"));
        // Back in Rule mode, index 0 is again the profile's first rule.
        mode = Mode::Rule;
        decision = router.decideForMode(0);
        QCOMPARE(decision.rule.str(), std::string("DOMAIN,exact.example.com"));
        QCOMPARE(decision.resolution.outbound, std::string("HK"));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
