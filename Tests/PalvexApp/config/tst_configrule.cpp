/*
 * Checks how one routing rule line is cut up, parsed, written back and normalised.
 * StructuredConfig::splitRule splits a line into trimmed comma parts and keeps each parenthesised
 * group whole. Rule::fromLine builds an optional Rule from those parts, with a type, value, policy
 * and options. serialised writes a Rule back as a line, and normalise trims a Rule's fields in
 * place. Each *_data function adds rows whose values must follow its column order, and the
 * matching slot reads them through QFETCH and QTEST. parseAndWrite also parses with a
 * PackedStrings store and expects the same Rule, then checks that the written line parses back
 * equal.
 */
#include "config/PackedStrings.h"
#include "config/StructuredConfig.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Rule = StructuredConfig::Rule;
// Registering Rule as a metatype lets it be a QTest data column in normalise_data and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Rule)

class ConfigRuleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void split_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("parts");
        // An empty line gives a list holding one null part, not an empty list.
        QTest::newRow("empty line") << QString() << QStringList{QString()};
        // A trailing comma adds a third, empty part instead of being dropped.
        QTest::newRow("trailing comma") << u"DOMAIN,a,"_s << QStringList{u"DOMAIN"_s, u"a"_s, QString()};
        // Trimming removes the tab and U+3000 as well as ASCII spaces, so every part comes back
        // without edge white space.
        QTest::newRow("trimmed parts") << u" DOMAIN ,\ta\u3000, P "_s << QStringList{u"DOMAIN"_s, u"a"_s, u"P"_s};
        // Commas inside parentheses do not split. The outer pair stays in the middle part together
        // with its brackets.
        QTest::newRow("nested sub-rules")
            << u"AND,((DOMAIN,a.com),(DST-PORT,443)),Proxy"_s
            << QStringList{u"AND"_s, u"((DOMAIN,a.com),(DST-PORT,443))"_s, u"Proxy"_s};
        // As the core reads rules: an unmatched ")" is ignored, an unclosed "(" keeps the rest.
        QTest::newRow("unmatched close is ignored")
            << u"DOMAIN,a),b,P"_s << QStringList{u"DOMAIN"_s, u"a)"_s, u"b"_s, u"P"_s};
        // The ")" at depth zero is skipped. The "(" after it is never closed, so the whole line
        // stays one part.
        QTest::newRow("a later open keeps the rest") << u"a)(,b"_s << QStringList{u"a)(,b"_s};
        QTest::newRow("unclosed open keeps the rest") << u"DOMAIN,a(,P"_s << QStringList{u"DOMAIN"_s, u"a(,P"_s};
        // Two commas in a row give an empty middle part, which parseAndWrite later rejects as an
        // empty value.
        QTest::newRow("two commas") << u"DOMAIN,,P"_s << QStringList{u"DOMAIN"_s, QString(), u"P"_s};
    }
    void split()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, parts);
        // The whole list is compared, so both the number of parts and each trimmed part must
        // match.
        QCOMPARE(StructuredConfig::splitRule(line), parts);
    }

    // Rows that are not valid fill the other columns with null strings, which the slot never reads
    // because it returns early.
    void parseAndWrite_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("written");
        // Text after the policy becomes options, so four parts give IP-CIDR, the network, DIRECT
        // and "no-resolve".
        QTest::newRow("ip-cidr with option") << u"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"_s << true << u"IP-CIDR"_s
                                             << u"10.0.0.0/8"_s << u"DIRECT"_s << u"no-resolve"_s
                                             << u"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"_s;
        // FINAL takes only two parts: the second is the policy and the value stays null.
        QTest::newRow("final") << u"FINAL,Proxy"_s << true << u"FINAL"_s << QString() << u"Proxy"_s << QString()
                               << u"FINAL,Proxy"_s;
        // The lower-case "final" still gets the two-part layout, so the type check ignores case,
        // while the type is stored exactly as written.
        QTest::newRow("final in lower case") << u"final,Proxy"_s << true << u"final"_s << QString() << u"Proxy"_s
                                             << QString() << u"final,Proxy"_s;
        QTest::newRow("final with option") << u"FINAL, Proxy, dns-failed"_s << true << u"FINAL"_s << QString()
                                           << u"Proxy"_s << u"dns-failed"_s << u"FINAL,Proxy,dns-failed"_s;
        // Each option part is trimmed and joined with bare commas, so " a, b" becomes "a,b", and
        // the written line has no spaces.
        QTest::newRow("options lose their spaces")
            << u"DOMAIN-SUFFIX, example.com, Proxy, a, b"_s << true << u"DOMAIN-SUFFIX"_s << u"example.com"_s
            << u"Proxy"_s << u"a,b"_s << u"DOMAIN-SUFFIX,example.com,Proxy,a,b"_s;
        // An empty part inside the options survives, which gives ",x" rather than "x".
        QTest::newRow("empty option part kept") << u"DOMAIN,a,P,,x"_s << true << u"DOMAIN"_s << u"a"_s << u"P"_s
                                                << u",x"_s << u"DOMAIN,a,P,,x"_s;
        QTest::newRow("type in lower case") << u"domain-keyword,ads,REJECT"_s << true << u"domain-keyword"_s
                                            << u"ads"_s << u"REJECT"_s << QString()
                                            << u"domain-keyword,ads,REJECT"_s;
        // DEST-PORT is accepted as a type of its own, alongside the DST-PORT used in the sub-rules
        // above.
        QTest::newRow("both port spellings") << u"DEST-PORT,443,P"_s << true << u"DEST-PORT"_s << u"443"_s
                                             << u"P"_s << QString() << u"DEST-PORT,443,P"_s;
        QTest::newRow("and rule") << u"AND,((DOMAIN,a.com),(DST-PORT,443)),Proxy"_s << true << u"AND"_s
                                  << u"((DOMAIN,a.com),(DST-PORT,443))"_s << u"Proxy"_s << QString()
                                  << u"AND,((DOMAIN,a.com),(DST-PORT,443)),Proxy"_s;
        QTest::newRow("or rule with option") << u"OR,((DOMAIN,a),(DOMAIN,b)),P,no-resolve"_s << true << u"OR"_s
                                             << u"((DOMAIN,a),(DOMAIN,b))"_s << u"P"_s << u"no-resolve"_s
                                             << u"OR,((DOMAIN,a),(DOMAIN,b)),P,no-resolve"_s;
        QTest::newRow("parts padded with non-ASCII white space")
            << u"DOMAIN\u3000,\u00a0a ,P\u2003"_s << true << u"DOMAIN"_s << u"a"_s << u"P"_s << QString()
            << u"DOMAIN,a,P"_s;
        // U+017F upper-cases to "S": the type is known, and kept as written.
        QTest::newRow("type upper-casing to a known one") << u"DOMAIN-\u017fUFFIX,a,P"_s << true
                                                         << u"DOMAIN-\u017fUFFIX"_s << u"a"_s << u"P"_s << QString()
                                                         << u"DOMAIN-\u017fUFFIX,a,P"_s;
        QTest::newRow("final in mixed case") << u"Final,P"_s << true << u"Final"_s << QString() << u"P"_s
                                             << QString() << u"Final,P"_s;
        const QString none;
        QTest::newRow("type with a non-ASCII capital") << u"DOMA\u0130N,a,P"_s << false << none << none << none
                                                       << none << none;
        // A known type followed by extra letters is unknown, so types match whole and not by
        // prefix.
        QTest::newRow("type longer than any known") << u"DOMAIN-SUFFIXES,a,P"_s << false << none << none << none
                                                    << none << none;
        // A final rule needs a non-empty policy in its second part. Each of the next three rows
        // fails that test.
        QTest::newRow("final alone") << u"FINAL"_s << false << none << none << none << none << none;
        QTest::newRow("final with empty policy") << u"FINAL,,x"_s << false << none << none << none << none << none;
        QTest::newRow("final with trailing comma") << u"FINAL,"_s << false << none << none << none << none << none;
        QTest::newRow("too few parts") << u"DOMAIN,a"_s << false << none << none << none << none << none;
        QTest::newRow("empty value") << u"DOMAIN,,P"_s << false << none << none << none << none << none;
        QTest::newRow("empty policy") << u"DOMAIN,a,"_s << false << none << none << none << none << none;
        // splitRule leaves "DOMAIN" and "a(,P" here, only two parts, so the rule is invalid.
        QTest::newRow("unclosed parenthesis") << u"DOMAIN,a(,P"_s << false << none << none << none << none
                                              << none;
        QTest::newRow("unknown type") << u"HOST,a,P"_s << false << none << none << none << none << none;
        QTest::newRow("empty line") << QString() << false << none << none << none << none << none;
        // Only the edges of each part are trimmed. Inner spaces, quotes, CJK text and emoji in the
        // value, policy and options are kept.
        QTest::newRow("non-ASCII value, policy with spaces and quotes")
            << u"DOMAIN-KEYWORD, 香港😀 ,  \"Proxy Group\" 1 , xé"_s << true << u"DOMAIN-KEYWORD"_s
            << u"香港😀"_s << u"\"Proxy Group\" 1"_s << u"xé"_s
            << u"DOMAIN-KEYWORD,香港😀,\"Proxy Group\" 1,xé"_s;
        // The value is 5004 characters long, and it must parse and write back unchanged.
        const QString longValue = u"a"_s.repeated(5000) + u".com"_s;
        QTest::newRow("very long value") << u"DOMAIN," % longValue % u",P"_s << true << u"DOMAIN"_s << longValue
                                         << u"P"_s << QString() << u"DOMAIN," % longValue % u",P"_s;
        // "Group " repeated 100 times is 600 characters ending in a space. Trimming gives a
        // 599-character policy, and the written line uses that trimmed form.
        const QString longPolicy = u"Group "_s.repeated(100);
        QTest::newRow("long policy with options")
            << u"DOMAIN,a," % longPolicy % u",o"_s << true << u"DOMAIN"_s << u"a"_s << longPolicy.trimmed()
            << u"o"_s << u"DOMAIN,a," % longPolicy.trimmed() % u",o"_s;
    }
    void parseAndWrite()
    {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        const std::optional<Rule> rule = Rule::fromLine(line);
        // Fields packed into shared blocks (as a listing does) read the same.
        PackedStrings strings;
        QCOMPARE(Rule::fromLine(line, &strings), rule);
        // Both parses are compared before validity is checked, so an invalid line must give
        // nullopt with the store and without it.
        QCOMPARE(rule.has_value(), valid);
        if (!valid)
            return;
        QTEST(rule->type, "type");
        QTEST(rule->value, "value");
        QTEST(rule->policy, "policy");
        QTEST(rule->options, "options");
        QTEST(rule->serialised(), "written");
        // Parsing the written line must give an equal Rule, so serialised and fromLine round-trip
        // for every valid row.
        QCOMPARE(Rule::fromLine(rule->serialised()), rule);
    }

    void writing()
    {
        // A default Rule is a DOMAIN-SUFFIX rule with an empty value and the DIRECT policy.
        const Rule fresh;
        QCOMPARE(fresh.type, u"DOMAIN-SUFFIX"_s);
        QCOMPARE(fresh.value, QString());
        QCOMPARE(fresh.policy, u"DIRECT"_s);
        QCOMPARE(fresh.options, QString());

        // A final-type rule is written without its value, whatever the type's case, so the
        // leftover value never reaches the line.
        QCOMPARE((Rule{u"Final"_s, u"leftover"_s, u"P"_s, QString()}).serialised(), u"Final,P"_s);
        // Options are written verbatim after the policy, commas included.
        QCOMPARE((Rule{u"DOMAIN"_s, u"a"_s, u"P"_s, u"x,y"_s}).serialised(), u"DOMAIN,a,P,x,y"_s);

        // types() holds 22 entries, with DOMAIN first and FINAL last, so adding or reordering a
        // type changes these checks.
        QCOMPARE(Rule::types().size(), 22);
        QCOMPARE(Rule::types().first(), u"DOMAIN"_s);
        QCOMPARE(Rule::types().last(), u"FINAL"_s);
    }

    void normalise_data()
    {
        QTest::addColumn<Rule>("input");
        QTest::addColumn<Rule>("expected");
        // normalise trims every field, including U+3000 and a trailing newline.
        QTest::newRow("trims every field")
            << Rule{u" DOMAIN\t"_s, u"\u3000a.com "_s, u" P\n"_s, u" no-resolve "_s}
            << Rule{u"DOMAIN"_s, u"a.com"_s, u"P"_s, u"no-resolve"_s};
        // After trimming, a final-type rule in any case also loses its value.
        QTest::newRow("final loses its value")
            << Rule{u" final "_s, u"x"_s, u"P"_s, QString()} << Rule{u"final"_s, QString(), u"P"_s, QString()};
    }
    void normalise()
    {
        QFETCH(Rule, input);
        QFETCH(Rule, expected);
        // normalise changes the Rule in place and returns nothing that is checked.
        input.normalise();
        QCOMPARE(input, expected);
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigRuleTest)
#include "tst_configrule.moc"
