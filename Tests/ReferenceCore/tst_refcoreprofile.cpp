// The reference core's reading of profiles, listeners, escapes and node references.
#include "Profile.h"
#include "Text.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Reads the core's std::string results as UTF-8, so names with non-ASCII letters compare as text
// in QCOMPARE rather than as raw bytes.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Parses `text`; the first problem as "line N: message", or "" when the text is accepted.
QString firstProblem(const QByteArray &text)
{
    // The parser reports problems by appending to this vector instead of throwing; the returned
    // profile is discarded because only the first problem matters here.
    std::vector<refcore::ProfileError> errors;
    refcore::parseProfile(text.toStdString(), errors);
    // Only the front entry is returned, so a row expecting one message is not disturbed by any
    // follow-on problems the same text also produces.
    return errors.empty() ? QString() : q(errors.front().text());
}

const QByteArray kHead = "[General]\napi-listen = 127.0.0.1:6170\n";

// NOT,((NOT,((…DOMAIN,x…)))) with `levels` NOT rules.
QByteArray nestedNot(int levels)
{
    // Trace for levels = 3: the loop runs for i = 1 and 2, giving open "((NOT,((NOT," and close
    // "))))", so the result is NOT,((NOT,((NOT,((DOMAIN,x)))))) with three NOT rules; levels = 1
    // or less skips the loop and yields NOT,((DOMAIN,x)).
    QByteArray open, close;
    for (int i = 1; i < levels; ++i) {
        open += "((NOT,";
        close += "))";
    }
    return "NOT," + open + "((DOMAIN,x))" + close;
}

// Two relay groups per level, each relaying both groups of the level below: the route through
// the top doubles with every level. Groups start on line 6.
QByteArray relaysOfRelays(int levels)
{
    QByteArray text = "[Proxy]\nP = http, a, 1\n[Proxy Group]\nL0a = relay, P, DIRECT\nL0b = relay, DIRECT, P\n";
    // Levels 1 to levels-1 each add an "a" and a "b" group, and both relay the two groups of the
    // previous level in the same order.
    for (int i = 1; i < levels; ++i)
        for (const char *s : {"a", "b"})
            text += "L" + QByteArray::number(i) + s + " = relay, L" + QByteArray::number(i - 1) + "a, L" + QByteArray::number(i - 1) + "b\n";
    // FINAL points at the top level's "a" group so the whole chain is used by a rule;
    // relaysOfRelays(3) ends at L2a.
    return text + "[Rule]\nFINAL,L" + QByteArray::number(levels - 1) + "a\n";
}

} // namespace

class TestCoreProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a subscription, a node and the exact reference expected; the rows show which
    // characters are escaped and which stay literal.
    void nodeReferences_data()
    {
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("reference");
        // The slash and comma inside the subscription are escaped as %2F and %2C, leaving the
        // single literal slash after the subscription as the only separator before the node.
        QTest::newRow("slash and comma") << u"A/B,C"_s << u"HK 01"_s << u"@A%2FB%2CC/HK%2001"_s;
        QTest::newRow("other scripts stay") << u"Sub"_s << u"香港 01"_s << u"@Sub/香港%2001"_s;
        QTest::newRow("reserved characters") << u"Sub"_s << u"a=b|c\"d@e%f"_s << u"@Sub/a%3Db%7Cc%22d%40e%25f"_s;
        QTest::newRow("format character") << u"Sub"_s << u"x\u200By"_s << u"@Sub/x%E2%80%8By"_s;
        // Only the joiner between the pictographs is escaped, while the pictographs and the
        // variation selector stay literal, so escaping is decided per code point and not per
        // visible character.
        QTest::newRow("emoji with joiner") << u"Sub"_s << QString::fromUtf8("\U0001F3F3\uFE0F\u200D\U0001F308")
                                           << QString::fromUtf8("@Sub/\U0001F3F3\uFE0F%E2%80%8D\U0001F308");
        QTest::newRow("control character") << u"Sub"_s << QString::fromUtf8("a\u0085b") << u"@Sub/a%C2%85b"_s;
        QTest::newRow("plus, colon and hash stay") << u"Sub"_s << u"a+b:c#d"_s << u"@Sub/a+b:c#d"_s;
        // An empty node still yields the trailing slash, and parsing "@Sub/" must give back an
        // empty node.
        QTest::newRow("empty node") << u"Sub"_s << QString() << u"@Sub/"_s;
    }

    void nodeReferences()
    {
        QFETCH(QString, subscription);
        QFETCH(QString, node);
        QFETCH(QString, reference);
        // Checks both directions: building must produce the expected text exactly, and parsing
        // that text must return the same two parts, so each row round-trips.
        QCOMPARE(q(refcore::makeNodeReference(subscription.toStdString(), node.toStdString())), reference);
        const auto parsed = refcore::parseNodeReference(reference.toStdString());
        // The parse result tests false when the text is refused, which badReferences relies on.
        QVERIFY(parsed);
        QCOMPARE(q(parsed->subscription), subscription);
        QCOMPARE(q(parsed->node), node);
    }

    void badReferences_data()
    {
        QTest::addColumn<QString>("text");
        // Each row must be refused outright: no separator, an empty subscription, a non-hex digit,
        // an escape cut short, decoded bytes that are not valid UTF-8, or no leading '@'.
        QTest::newRow("no slash") << u"@Sub"_s;
        QTest::newRow("no subscription") << u"@/node"_s;
        QTest::newRow("bad escape") << u"@Sub/a%G0"_s;
        QTest::newRow("cut escape") << u"@Sub/a%2"_s;
        QTest::newRow("invalid UTF-8") << u"@Sub/%E9%A6"_s;
        QTest::newRow("not a reference") << u"Sub/node"_s;
    }

    void badReferences()
    {
        QFETCH(QString, text);
        QVERIFY(!refcore::parseNodeReference(text.toStdString()));
    }

    void percentDecoding_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("decoded");
        // percentDecode returns an empty optional on refusal; a '+' is kept rather than turned
        // into a space, and decoding is a single pass, so "%2520" becomes "%20" and not a space.
        QTest::newRow("slash") << u"Proxy%20%2F%20HK"_s << true << u"Proxy / HK"_s;
        QTest::newRow("lower-case hex") << u"%e9%a6%99"_s << true << u"香"_s;
        QTest::newRow("plus stays") << u"a+b"_s << true << u"a+b"_s;
        QTest::newRow("once only") << u"%2520"_s << true << u"%20"_s;
        QTest::newRow("lone percent") << u"100%"_s << false << QString();
        QTest::newRow("bad digit") << u"%ZZ"_s << false << QString();
        // Escapes that decode to invalid UTF-8 byte sequences are refused even though each escape
        // on its own is well formed.
        QTest::newRow("overlong encoding") << u"%C0%AF"_s << false << QString();
        QTest::newRow("surrogate") << u"%ED%A0%80"_s << false << QString();
    }

    void percentDecoding()
    {
        QFETCH(QString, raw);
        QFETCH(bool, ok);
        QFETCH(QString, decoded);
        const auto got = refcore::percentDecode(raw.toStdString());
        // Whether a value came back must match ok; the text is compared only on success, since
        // refused rows carry an empty QString.
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(q(*got), decoded);
    }

    void validUtf8()
    {
        // Each of the two bad bytes ("\xff" and "\xc3" followed by '.') becomes its own
        // replacement-character sequence, while the valid multibyte text after it is kept
        // unchanged.
        QCOMPARE(refcore::toValidUtf8("{\"target\":\"a\xff\xc3.com:80\",\"n\":\"香港\"}"),
                 std::string("{\"target\":\"a\xEF\xBF\xBD\xEF\xBF\xBD.com:80\",\"n\":\"香港\"}"));
        // Text that is already valid passes through unchanged.
        QCOMPARE(refcore::toValidUtf8("plain"), std::string("plain"));
    }

    void listeners_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text"); // "" = refused
        QTest::newRow("IPv4") << u"127.0.0.1:6252"_s << u"127.0.0.1:6252"_s;
        QTest::newRow("localhost") << u"localhost:6252"_s << u"localhost:6252"_s;
        QTest::newRow("wildcard") << u"0.0.0.0:6252"_s << u"0.0.0.0:6252"_s;
        QTest::newRow("IPv6 loopback") << u"[::1]:6252"_s << u"[::1]:6252"_s;
        QTest::newRow("IPv6 wildcard") << u"[::]:6252"_s << u"[::]:6252"_s;
        // A bare port is completed with the loopback host, so l->text holds the normalized form
        // and not the input as written.
        QTest::newRow("bare port") << u"6252"_s << u"127.0.0.1:6252"_s;
        // The refused rows fix the rules: an IPv6 host needs brackets on both sides, the host must
        // not be empty, and the port must be unsigned digits from 1 to 65535.
        QTest::newRow("unbracketed IPv6") << u"::1:6252"_s << QString();
        QTest::newRow("empty host") << u":6252"_s << QString();
        QTest::newRow("port 0") << u"127.0.0.1:0"_s << QString();
        QTest::newRow("port too big") << u"127.0.0.1:65536"_s << QString();
        QTest::newRow("signed port") << u"127.0.0.1:+80"_s << QString();
        QTest::newRow("no port") << u"127.0.0.1:"_s << QString();
        QTest::newRow("open bracket") << u"[::1:6252"_s << QString();
    }

    void listeners()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        const auto l = refcore::parseListener(value.toStdString());
        // An empty expected text means the value must be refused; otherwise the normalized text
        // must match it.
        QCOMPARE(l.has_value(), !text.isEmpty());
        if (l)
            QCOMPARE(q(l->text), text);
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("body"); // after [General] with api-listen (2 lines)
        QTest::addColumn<QString>("problem");
        QTest::newRow("rule names an unknown policy") << QByteArray("[Rule]\nDOMAIN,a.com,HK\nFINAL,DIRECT\n") << u"line 4: unknown policy \"HK\""_s;
        QTest::newRow("member names an unknown policy") << QByteArray("[Proxy Group]\nA = select, DIRECT, Nope\n") << u"line 4: unknown policy \"Nope\""_s;
        QTest::newRow("default names an unknown policy") << QByteArray("[Proxy Group]\nA = subnet, default=Nope\n") << u"line 4: unknown policy \"Nope\""_s;
        QTest::newRow("network outlet names an unknown policy")
            << QByteArray("[Proxy Group]\nA = subnet, SSID:home=Nope, default=DIRECT\n") << u"line 4: unknown policy \"Nope\""_s;
        // use= is checked against the declared subscriptions, not against policy names, and gets
        // its own message.
        QTest::newRow("use names no subscription") << QByteArray("[Proxy Group]\nA = select, DIRECT, use=Sub\n") << u"line 4: unknown subscription \"Sub\""_s;
        QTest::newRow("unknown rule type") << QByteArray("[Rule]\nHOST,a.com,DIRECT\n") << u"line 4: unknown rule type \"HOST\""_s;
        QTest::newRow("unknown group type") << QByteArray("[Proxy Group]\nA = random, DIRECT\n") << u"line 4: unknown group type \"random\""_s;
        QTest::newRow("unknown proxy type") << QByteArray("[Proxy]\nA = carrier-pigeon, a.com, 1\n") << u"line 4: unknown proxy type \"carrier-pigeon\""_s;
        // A missing port makes the line malformed, while a port that is present but out of range,
        // such as 70000, is reported as an invalid parameter instead.
        QTest::newRow("proxy without port") << QByteArray("[Proxy]\nA = socks5, a.com\n") << u"line 4: malformed proxy line"_s;
        QTest::newRow("proxy port out of range") << QByteArray("[Proxy]\nA = socks5, a.com, 70000\n") << u"line 4: invalid proxy parameter"_s;
        // Filter patterns are compiled while the profile is read, so a pattern that does not
        // compile refuses the whole profile.
        QTest::newRow("bad node filter") << QByteArray("[Proxy Group]\nA = select, DIRECT, node-filter=\"([\"\n") << u"line 4: invalid regular expression"_s;
        QTest::newRow("bad subscription filter")
            << QByteArray("[Subscription]\nS = policy-path=\"file:///x\", policy-regex-filter=\"(?<\"\n") << u"line 4: invalid regular expression"_s;
        QTest::newRow("relay with 17 members")
            << QByteArray("[Proxy]\nP1 = http, a, 1\nP2 = http, a, 1\nP3 = http, a, 1\nP4 = http, a, 1\nP5 = http, a, 1\nP6 = http, a, 1\n"
                          "P7 = http, a, 1\nP8 = http, a, 1\nP9 = http, a, 1\n[Proxy Group]\n"
                          "C = relay, P1, P2, P3, P4, P5, P6, P7, P8, P9, DIRECT, REJECT, G1, G2, G3, G4, G5, G6\n"
                          "G1 = select, P1\nG2 = select, P1\nG3 = select, P1\nG4 = select, P1\nG5 = select, P1\nG6 = select, P1\n")
            << u"line 14: relay group \"C\" has more than 16 members"_s;
        QTest::newRow("relay repeats a member") << QByteArray("[Proxy]\nP = http, a, 1\n[Proxy Group]\nC = relay, P, P\n")
                                                << u"line 6: relay group \"C\" repeats member \"P\""_s;
        QTest::newRow("group contains itself") << QByteArray("[Proxy Group]\nA = select, A\n") << u"line 4: group \"A\" contains itself"_s;
        QTest::newRow("duplicate name") << QByteArray("[Proxy]\nA = http, a, 1\n[Proxy Group]\nA = select, DIRECT\n") << u"line 6: duplicate policy name \"A\""_s;
        QTest::newRow("rule without policy") << QByteArray("[Rule]\nDOMAIN,a.com\n") << u"line 4: rule DOMAIN,a.com names no policy"_s;
        // Only the start of the message is fixed here, since refused compares by prefix.
        QTest::newRow("logical rule without parentheses") << QByteArray("[Rule]\nAND,DOMAIN,DIRECT\n") << u"line 4: logical rule"_s;
        // The body has no section header, so this key is still in [General]; its value goes
        // through the same listener rules as above, and port 99999 is out of range.
        QTest::newRow("listener value") << QByteArray("http-listen = 127.0.0.1:99999\n") << u"line 3: invalid listener value"_s;
        QTest::newRow("proxy line of empty fields") << QByteArray("[Proxy]\nB = ,\n") << u"line 4: malformed proxy line"_s;
        // 40 levels exceeds the bound; the accepted row with exactly 32 levels marks the edge.
        QTest::newRow("logical rules nested too deep") << (QByteArray("[Rule]\n") + nestedNot(40) + ",DIRECT\n")
                                                       << u"line 4: logical rules nest more than 32 levels deep"_s;
        // A 16000-level nesting gets the same single message as 40 levels.
        QTest::newRow("logical rules nested 16000 levels") << (QByteArray("[Rule]\n") + nestedNot(16000) + ",DIRECT\n")
                                                           << u"line 4: logical rules nest more than 32 levels deep"_s;
        QTest::newRow("relays of relays") << relaysOfRelays(20)
                                          << u"line 20: group \"L7a\" routes a connection through more than 256 policies"_s;
        QTest::newRow("CR LF counts once") << QByteArray("\r\n\r\n[Rule]\r\nFINAL,Nope\r\n") << u"line 6: unknown policy \"Nope\""_s;
    }

    void refused()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, problem);
        const QString got = firstProblem(kHead + body);
        // A prefix match lets the message carry more detail; on failure the actual message is
        // printed.
        QVERIFY2(got.startsWith(problem), qPrintable(got));
    }

    void accepted_data()
    {
        QTest::addColumn<QByteArray>("body");
        // A group with no members may still be the FINAL policy, and a relay with a single member
        // is accepted.
        QTest::newRow("group without members") << QByteArray("[Proxy Group]\nA = select\n[Rule]\nFINAL,A\n");
        QTest::newRow("relay left with one member") << QByteArray("[Proxy]\nP = http, a, 1\n[Proxy Group]\nC = relay, P\n");
        // Rule types are matched without regard to case, as "final" shows; DST-PORT and DEST-PORT
        // are both accepted, and options after the policy such as no-resolve or dns-failed are
        // allowed.
        QTest::newRow("every rule type")
            << QByteArray("[Rule]\nDOMAIN,a,DIRECT\nDOMAIN-SUFFIX,a,DIRECT\nDOMAIN-KEYWORD,a,DIRECT\nGEOSITE,cn,DIRECT\n"
                          "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\nIP-CIDR6,fc00::/7,DIRECT\nGEOIP,CN,DIRECT\nIP-ASN,13335,DIRECT\n"
                          "RULE-SET,https://example.com/r.list,DIRECT\nDOMAIN-SET,https://example.com/d.list,DIRECT\n"
                          "DST-PORT,443,DIRECT\nDEST-PORT,80,DIRECT\nIN-PORT,6252,DIRECT\nSRC-IP,192.168.1.2,DIRECT\n"
                          "PROTOCOL,HTTPS,DIRECT\nNETWORK,udp,DIRECT\nPROCESS-NAME,curl,DIRECT\nURL-REGEX,^http://a,DIRECT\n"
                          "AND,((DOMAIN,example.com),(DST-PORT,443)),DIRECT\nOR,((DOMAIN,a),(NOT,((DOMAIN,b)))),DIRECT\n"
                          "NOT,((DOMAIN,a)),DIRECT\nfinal,DIRECT,dns-failed\n");
        QTest::newRow("every group type")
            << QByteArray("[Proxy]\nP = http, a, 1\nQ = http, a, 2\n[Proxy Group]\nA = select, P\nB = url-test, P, Q, url=http://x, interval=600, tolerance=50\n"
                          "C = fallback, P, Q\nD = load-balance, P, Q\nE = smart, P, Q, policy-priority=\"P:2;Q:1\"\n"
                          "F = subnet, SSID:home=P, TYPE:WIRED=\"Q\", default=DIRECT\nG = ssid, home=P, default=Q\nH = RELAY, P, Q\n");
        // References may name a node, with its space escaped, or a group path inside the
        // subscription; a group may also carry its own policy-path, and FINAL may route to a node
        // reference.
        QTest::newRow("subscriptions and references")
            << QByteArray("[Subscription]\nSub = policy-path=\"file:///tmp/s.txt\", update-interval=3600, import-groups=false\n"
                          "[Proxy Group]\nA = select, DIRECT, @Sub/HK%2001, @Sub/group/Auto, use=Sub, node-filter=\"(?i)hk\"\n"
                          "Legacy = select, policy-path=https://example.com/sub, update-interval=86400\n[Rule]\nFINAL,@Sub/HK%2001\n");
        // Lines starting with //, ; or #, even after leading spaces, are skipped; unknown keys and
        // sections are ignored, and "[ Rule ]" with inner spaces is accepted.
        QTest::newRow("unknown keys, sections and comments")
            << QByteArray("future-key = 1\nipv6 = false\n// comment\n; comment\n  # comment\n[Host]\nwhatever\n[ Rule ]\nFINAL,DIRECT\n");
        QTest::newRow("logical rules nested 32 levels") << (QByteArray("[Rule]\n") + nestedNot(32) + ",DIRECT\n");
        QTest::newRow("relays of relays within the route bound") << relaysOfRelays(3);
        // Keys such as timeout or lazy on a subnet group are not read as conditions naming
        // policies, so their values are not reported as unknown policies.
        QTest::newRow("subnet settings are not conditions")
            << QByteArray("[Proxy Group]\nNet = subnet, default=DIRECT, timeout=5, lazy=true, hidden=false, strategy=x, "
                          "evaluate-before-use=true\n[Rule]\nFINAL,Net\n");
        QTest::newRow("enhanced mode on") << QByteArray("enhanced-mode = true\nenhanced-backend = network-extension\n");
    }

    void accepted()
    {
        QFETCH(QByteArray, body);
        // Accepted means the parser reported no problem at all.
        QCOMPARE(firstProblem(kHead + body), QString());
    }

    void rulesAsReported()
    {
        std::vector<refcore::ProfileError> errors;
        // One lower-case type with an option, one logical rule and FINAL with an option are
        // parsed; each is then checked in its reported form.
        const auto p = refcore::parseProfile("[Rule]\ndomain-suffix,Example.com,DIRECT,no-resolve\nAND,((DOMAIN,a),(DST-PORT,443)),REJECT\nFINAL,DIRECT,dns-failed\n", errors);
        QVERIFY(errors.empty());
        QCOMPARE(p.rules.size(), std::size_t(3));
        // text() gives the type upper-cased and the argument with its case kept, without the
        // policy; the options are held apart.
        QCOMPARE(q(p.rules[0].text()), u"DOMAIN-SUFFIX,Example.com"_s);
        QCOMPARE(p.rules[0].options, std::vector<std::string> { "no-resolve" });
        // The logical rule keeps its parenthesized conditions as subRules, in the order written.
        QCOMPARE(q(p.rules[1].text()), u"AND,((DOMAIN,a),(DST-PORT,443))"_s);
        QCOMPARE(p.rules[1].subRules.size(), std::size_t(2));
        QCOMPARE(q(p.rules[1].subRules[1].text()), u"DST-PORT,443"_s);
        // For FINAL, text() is only the type; its policy is held in the policy field.
        QCOMPARE(q(p.rules[2].text()), u"FINAL"_s);
        QCOMPARE(q(p.rules[2].policy), u"DIRECT"_s);
    }

    void generalLastKeyWins()
    {
        std::vector<refcore::ProfileError> errors;
        // With a repeated key the later value is kept, and "1" counts as enabling enhanced mode.
        const auto p = refcore::parseProfile("[General]\napi-listen = 127.0.0.1:1\napi-listen = [::1]:6170\nenhanced-mode = 1\n", errors);
        QVERIFY(errors.empty());
        QCOMPARE(q(p.general.api->text), u"[::1]:6170"_s);
        QVERIFY(p.general.enhancedMode);
    }
};

PALVEX_TEST_GUILESS_MAIN(TestCoreProfile)
#include "tst_refcoreprofile.moc"
