/*
 * Tests the batch edits on a configuration profile: changing policy, options or group fields of
 * several lines at once, removing lines, and moving them up or down. Each case parses the profile
 * into a StructuredConfig, resolves its selected rows from line prefixes to line indices with
 * linesStarting, runs the edit, and compares the serialised text. Failures are read as BatchError
 * kinds through thrownKind, and a failing edit must leave the text as it was. Every case runs
 * twice, once on the text with LF and once with CR LF line ends, so the edits must keep each
 * line's ending.
 */
#include "config/BatchEdits.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The fixture holds a proxy named "X,Y" with a comma, indented lines, comments, a relay group, a
// subnet group, a legacy ssid group, groups that refer to each other, a rule naming the unknown
// policy Missing and a final rule. It has no line end after the last line.
const QString profile = u"[Proxy]\n"
                        "HK = ss, hk.example.com, 443\n"
                        "JP = ss, jp.example.com, 443\n"
                        "X,Y = ss, xy.example.com, 443\n"
                        "\n"
                        "[Proxy Group]\n"
                        "Proxy = select, HK, JP, Auto\n"
                        "Auto = url-test, HK, JP, url=http://t.example.com/, interval=600\n"
                        "# groups note\n"
                        "Chain = relay, HK, JP\n"
                        "  Fallback = fallback, HK, JP\n"
                        "Net = subnet, default=Proxy, SSID:Home=Fallback\n"
                        "Old = ssid, default=DIRECT, Home=Proxy\n"
                        "Direct = select, DIRECT, HK\n"
                        "Leaf = select, HK\n"
                        "Leaf2 = select, Leaf\n"
                        "\n"
                        "[Rule]\n"
                        "DOMAIN,a.example.com,Proxy\n"
                        "  DOMAIN-SUFFIX,b.example.com,DIRECT,no-resolve\n"
                        "# rules note\n"
                        "IP-CIDR,10.0.0.0/8,DIRECT, no-resolve\n"
                        "DOMAIN,c.example.com,Missing\n"
                        "Final,Proxy"_s;

// Replaces each LF with CR LF, giving the CR LF copy of a text.
QString crlf(QString text)
{
    return text.replace(u"\n"_s, u"\r\n"_s);
}

// Stops the test unless the passage occurs exactly once, so an expected text can never be edited
// in the wrong place.
QString edited(const QString &text, const QString &from, const QString &to)
{
    if (text.count(from) != 1)
        qFatal("passage not found exactly once: %s", qPrintable(from));
    QString out = text;
    return out.replace(from, to);
}

// Line indices of the lines whose trimmed text begins with each of the prefixes.
QSet<int> linesStarting(const StructuredConfig &document, const QStringList &prefixes)
{
    // Only the first matching line counts for each prefix, so prefixes such as "DOMAIN,a" and
    // "DOMAIN,c" must be long enough to tell lines apart; trimming lets indented lines match.
    QSet<int> out;
    for (const QString &prefix : prefixes) {
        int found = -1;
        for (int i = 0; i < document.lines.size(); ++i) {
            if (document.lines[i].text.trimmed().startsWith(prefix)) {
                found = i;
                break;
            }
        }
        // An unmatched prefix stops the test, since a silently missing row would change what the
        // case checks.
        if (found < 0)
            qFatal("no line begins with %s", qPrintable(prefix));
        out.insert(found);
    }
    return out;
}

using Kind = BatchError::Kind;

// Builds a patch in field order: policy, options, group type, url and interval; an empty optional
// leaves that field as it is.
BatchPatch patch(std::optional<QString> policy, std::optional<QString> options = {},
                 std::optional<QString> groupType = {}, std::optional<QString> url = {},
                 std::optional<QString> interval = {})
{
    return BatchPatch{policy, options, groupType, url, interval};
}

// A patch with group fields only, leaving policy and options empty.
BatchPatch groupPatch(std::optional<QString> groupType, std::optional<QString> url = {},
                      std::optional<QString> interval = {})
{
    return BatchPatch{{}, {}, groupType, url, interval};
}

// Runs the call on the document and gives the kind of BatchError it threw, if any.
template <typename Call>
std::optional<Kind> thrownKind(Call call)
{
    try {
        call();
    } catch (const BatchError &error) {
        return error.kind;
    }
    return std::nullopt;
}

} // namespace

// Lets the patch and the optional error kind serve as QTest columns.
Q_DECLARE_METATYPE(BatchPatch)
Q_DECLARE_METATYPE(std::optional<BatchError::Kind>)

class BatchEditsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each error kind has a fixed user-facing text; equal errors hash the same and unequal kinds
    // compare unequal.
    void descriptions()
    {
        QCOMPARE(BatchError{Kind::invalidSelection}.description(), u"选择已失效，请重新选择"_s);
        QCOMPARE(BatchError{Kind::invalidFields}.description(),
                 u"请填写有效字段；字段不能包含换行，测试间隔必须为非负整数"_s);
        QCOMPARE(BatchError{Kind::referencedGroups}.description(),
                 u"所选策略组仍被规则或其他策略组引用，请先修改引用"_s);
        QCOMPARE(BatchError{Kind::networkStrategy}.description(),
                 u"网络环境策略请单独编辑，设置默认出口和匹配条件"_s);
        QCOMPARE(qHash(BatchError{Kind::invalidFields}), qHash(BatchError{Kind::invalidFields}));
        QVERIFY(BatchError{Kind::invalidFields} != BatchError{Kind::networkStrategy});
    }

    // Failure rows expect the profile unchanged; success rows expect the profile with the named
    // passages edited.
    void apply_data()
    {
        QTest::addColumn<BatchPatch>("patch");
        QTest::addColumn<QStringList>("rows"); // prefixes of the selected lines
        QTest::addColumn<QString>("section");
        QTest::addColumn<std::optional<Kind>>("error");
        QTest::addColumn<QString>("expected"); // the text after a successful batch

        const auto fails = [](const char *name, const BatchPatch &p, const QStringList &rows, const QString &section,
                              Kind kind) { QTest::newRow(name) << p << rows << section << std::optional(kind) << profile; };
        const auto gives = [](const char *name, const BatchPatch &p, const QStringList &rows, const QString &section,
                              const QString &expected) {
            QTest::newRow(name) << p << rows << section << std::optional<Kind>() << expected;
        };
        const QStringList threeRules{u"DOMAIN,a"_s, u"DOMAIN-SUFFIX"_s, u"IP-CIDR"_s};

        // An empty patch, an empty selection, a section that takes no batch edits, a comment line
        // or a relay group in the selection all count as invalid selections.
        fails("no field", BatchPatch{}, threeRules, u"Rule"_s, Kind::invalidSelection);
        fails("no rows", patch(u"DIRECT"_s), {}, u"Rule"_s, Kind::invalidSelection);
        fails("not a batch section", patch(u"DIRECT"_s), {u"HK"_s}, u"Proxy"_s, Kind::invalidSelection);
        fails("a rule and a comment", patch(u"DIRECT"_s), {u"DOMAIN,a"_s, u"# rules note"_s}, u"Rule"_s,
              Kind::invalidSelection);
        fails("a relay group", groupPatch(u"select"_s), {u"Proxy ="_s, u"Chain"_s}, u"Proxy Group"_s,
              Kind::invalidSelection);
        // A policy must name something the profile defines: "Nowhere" fails, and an options-only
        // patch fails on a rule whose existing policy, Missing, is unknown.
        fails("unknown policy for three rules", patch(u"Nowhere"_s), threeRules, u"Rule"_s, Kind::invalidFields);
        fails("options on a rule whose policy is unknown", patch({}, u"no-resolve"_s), {u"DOMAIN,c"_s}, u"Rule"_s,
              Kind::invalidFields);
        // One bad rule fails the whole batch, leaving the valid rule unedited too.
        fails("all or nothing across rules", patch({}, u"no-resolve"_s), {u"DOMAIN,a"_s, u"DOMAIN,c"_s}, u"Rule"_s,
              Kind::invalidFields);
        // X,Y is a defined proxy, but its comma would split the rule line, so it is refused.
        fails("a known policy holding a comma", patch(u"X,Y"_s), {u"DOMAIN,a"_s}, u"Rule"_s, Kind::invalidFields);
        fails("options with a line break", patch({}, u"a\nb"_s), {u"DOMAIN,a"_s}, u"Rule"_s, Kind::invalidFields);
        // Network-environment groups refuse type and url edits, and no group may be turned into a
        // subnet group; one such group in the selection fails the rest.
        fails("type of a subnet group", groupPatch(u"select"_s), {u"Net"_s}, u"Proxy Group"_s, Kind::networkStrategy);
        fails("url of a legacy ssid group", groupPatch({}, u"http://x/"_s), {u"Old"_s}, u"Proxy Group"_s,
              Kind::networkStrategy);
        fails("any group to subnet", groupPatch(u"subnet"_s), {u"Proxy ="_s}, u"Proxy Group"_s,
              Kind::networkStrategy);
        fails("all or nothing across groups", groupPatch({}, u"http://x/"_s), {u"Proxy ="_s, u"Net"_s},
              u"Proxy Group"_s, Kind::networkStrategy);
        // The legacy ssid group fails as invalid fields even for a policy-only patch, unlike the
        // subnet group, which is left as it is.
        fails("legacy ssid group fails whatever the patch", patch(u"DIRECT"_s), {u"Old"_s}, u"Proxy Group"_s,
              Kind::invalidFields);
        fails("type outside the strategies", groupPatch(u"relay"_s), {u"Proxy ="_s}, u"Proxy Group"_s,
              Kind::invalidFields);
        // The interval must be a non-negative whole number that fits 64 bits; 18446744073709551616
        // is 2^64, one past the largest.
        fails("interval -5", groupPatch({}, {}, u"-5"_s), {u"Auto"_s}, u"Proxy Group"_s, Kind::invalidFields);
        fails("interval 1.5", groupPatch({}, {}, u"1.5"_s), {u"Auto"_s}, u"Proxy Group"_s, Kind::invalidFields);
        fails("interval ten", groupPatch({}, {}, u"ten"_s), {u"Auto"_s}, u"Proxy Group"_s, Kind::invalidFields);
        fails("interval beyond 64 bits", groupPatch({}, {}, u"18446744073709551616"_s), {u"Auto"_s},
              u"Proxy Group"_s, Kind::invalidFields);
        fails("url with a comma", groupPatch({}, u"http://a/,b"_s), {u"Auto"_s}, u"Proxy Group"_s,
              Kind::invalidFields);
        // A smart group may not hold DIRECT, so turning Direct into one fails.
        fails("smart group with DIRECT fails validation", groupPatch(u"smart"_s), {u"Direct"_s}, u"Proxy Group"_s,
              Kind::invalidFields);

        // The policy " JP " is trimmed to JP, and a rule that already has no-resolve keeps a
        // single copy.
        gives("policy and options of two rules", patch(u" JP "_s, u"no-resolve"_s), {u"DOMAIN,a"_s, u"DOMAIN-SUFFIX"_s},
              u"Rule"_s,
              edited(edited(profile, u"DOMAIN,a.example.com,Proxy\n"_s, u"DOMAIN,a.example.com,JP,no-resolve\n"_s),
                     u"DOMAIN-SUFFIX,b.example.com,DIRECT,no-resolve"_s, u"DOMAIN-SUFFIX,b.example.com,JP,no-resolve"_s));
        // The final rule takes a new policy but no options.
        gives("a final rule stays final", patch(u"Auto"_s), {u"Final"_s}, u"Rule"_s,
              edited(profile, u"Final,Proxy"_s, u"Final,Auto"_s));
        // Values equal to the existing ones leave the text byte for byte unchanged.
        gives("equal values leave the text as it was", patch(u"DIRECT"_s, u"no-resolve"_s),
              {u"DOMAIN-SUFFIX"_s, u"IP-CIDR"_s}, u"Rule"_s, profile);
        gives("policy only on a valid subnet group changes nothing", patch(u"DIRECT"_s), {u"Net"_s},
              u"Proxy Group"_s, profile);
        gives("type of two groups", groupPatch(u"fallback"_s), {u"Proxy ="_s, u"Auto"_s}, u"Proxy Group"_s,
              edited(edited(profile, u"Proxy = select"_s, u"Proxy = fallback"_s), u"Auto = url-test"_s,
                     u"Auto = fallback"_s));
        // An empty interval removes interval=600, the url is trimmed, and Fallback gains a url
        // while keeping its two-space indent.
        gives("empty interval removes it, indentation stays", groupPatch({}, u" http://u.example.com/ "_s, u""_s),
              {u"Auto"_s, u"Fallback"_s}, u"Proxy Group"_s,
              edited(edited(profile, u"url=http://t.example.com/, interval=600"_s, u"url=http://u.example.com/"_s),
                     u"  Fallback = fallback, HK, JP\n"_s,
                     u"  Fallback = fallback, HK, JP, url=http://u.example.com/\n"_s));
        // "+300" passes validation and is written exactly as given.
        gives("interval with a plus", groupPatch({}, {}, u"+300"_s), {u"Auto"_s}, u"Proxy Group"_s,
              edited(profile, u"interval=600"_s, u"interval=+300"_s));
    }
    void apply()
    {
        QFETCH(BatchPatch, patch);
        QFETCH(QStringList, rows);
        QFETCH(QString, section);
        QFETCH(std::optional<Kind>, error);
        QFETCH(QString, expected);

        // Both copies run with the same rows; the CR LF copy expects its result converted the same
        // way, so any change to line endings fails.
        for (const bool crlfCopy : {false, true}) {
            const QString input = crlfCopy ? crlf(profile) : profile;
            StructuredConfig document(input);
            const QSet<int> indices = linesStarting(document, rows);
            // On failure the expected text is the profile, so this also checks that nothing was
            // half applied.
            QCOMPARE(thrownKind([&] { BatchEdits::apply(document, patch, indices, section); }), error);
            QCOMPARE(document.serialise(), crlfCopy ? crlf(expected) : expected);
        }
    }

    // On success the removed lines are exactly the selected ones.
    void remove_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("section");
        QTest::addColumn<std::optional<Kind>>("error");
        QTest::addColumn<QStringList>("removed"); // prefixes of the lines gone after success

        const auto row = [](const char *name, const QStringList &rows, const QString &section,
                            std::optional<Kind> error) {
            QTest::newRow(name) << rows << section << error << (error ? QStringList() : rows);
        };
        row("not a batch section", {u"HK"_s}, u"Proxy"_s, Kind::invalidSelection);
        row("no rows", {}, u"Rule"_s, Kind::invalidSelection);
        row("a comment line", {u"Leaf2"_s, u"# groups note"_s}, u"Proxy Group"_s, Kind::invalidSelection);
        row("a rule line in the group section", {u"DOMAIN,a"_s}, u"Proxy Group"_s, Kind::invalidSelection);
        // A group still in use cannot be removed: Proxy is named by rules, Auto by the Proxy
        // group, Fallback by the Net mapping, and Leaf by Leaf2.
        row("group a rule uses", {u"Proxy ="_s}, u"Proxy Group"_s, Kind::referencedGroups);
        row("group another group lists", {u"Auto"_s}, u"Proxy Group"_s, Kind::referencedGroups);
        row("group a network mapping uses", {u"Fallback"_s}, u"Proxy Group"_s, Kind::referencedGroups);
        row("referee without its referrer", {u"Leaf ="_s}, u"Proxy Group"_s, Kind::referencedGroups);
        // Removing a group together with every group that refers to it is allowed.
        row("referrer and referee together", {u"Leaf ="_s, u"Leaf2"_s}, u"Proxy Group"_s, std::nullopt);
        // A relay group that nothing refers to can be removed.
        row("a proxy chain", {u"Chain"_s}, u"Proxy Group"_s, std::nullopt);
        row("the final rule and another", {u"Final"_s, u"DOMAIN-SUFFIX"_s}, u"Rule"_s, std::nullopt);
    }
    void remove()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, section);
        QFETCH(std::optional<Kind>, error);
        QFETCH(QStringList, removed);

        for (const bool crlfCopy : {false, true}) {
            const QString input = crlfCopy ? crlf(profile) : profile;
            StructuredConfig document(input);
            const QSet<int> indices = linesStarting(document, rows);
            QCOMPARE(thrownKind([&] { BatchEdits::remove(document, indices, section); }), error);
            if (error) {
                // A refused removal leaves the text as it was.
                QCOMPARE(document.serialise(), input);
                continue;
            }
            // The expected text comes from removing the same lines from a fresh parse.
            StructuredConfig expected(input);
            expected.removeEntries(linesStarting(expected, removed));
            QCOMPARE(document.serialise(), expected.serialise());
            // Exactly one line goes per removed row.
            QCOMPARE(document.lines.size(), StructuredConfig(input).lines.size() - removed.size());
        }
    }

    // A move shifts the selected rows by one entry slot, passing over comments, which stay where
    // they are; rows already at an edge stay put, and anything refused leaves the text and the
    // selection unchanged.
    void move_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("selectedAfter"); // prefixes of the lines the rows are on now

        const QString rules = u"[Rule]\nDOMAIN,a,DIRECT\n  DOMAIN,b,DIRECT\n# note\nDOMAIN,c,DIRECT\nFINAL,X\n"_s;
        QTest::newRow("first rule up stays") << rules << QStringList{u"DOMAIN,a"_s} << -1 << u"Rule"_s << rules
                                             << QStringList{u"DOMAIN,a"_s};
        QTest::newRow("last rule down stays") << rules << QStringList{u"FINAL"_s} << 1 << u"Rule"_s << rules
                                              << QStringList{u"FINAL"_s};
        // Entry slots hold a, b, c and FINAL; moving b and c up places b in a's slot and c in b's,
        // and a drops into c's slot below the comment. Each line keeps its own indent.
        QTest::newRow("second and third up, over a comment")
            << rules << QStringList{u"DOMAIN,b"_s, u"DOMAIN,c"_s} << -1 << u"Rule"_s
            << u"[Rule]\n  DOMAIN,b,DIRECT\nDOMAIN,c,DIRECT\n# note\nDOMAIN,a,DIRECT\nFINAL,X\n"_s
            << QStringList{u"DOMAIN,b"_s, u"DOMAIN,c"_s};
        // FINAL is at the bottom and stays, so c cannot pass it and stays too, while a swaps with
        // b.
        QTest::newRow("block down, the edge row stays")
            << rules << QStringList{u"DOMAIN,a"_s, u"DOMAIN,c"_s, u"FINAL"_s} << 1 << u"Rule"_s
            << u"[Rule]\n  DOMAIN,b,DIRECT\nDOMAIN,a,DIRECT\n# note\nDOMAIN,c,DIRECT\nFINAL,X\n"_s
            << QStringList{u"DOMAIN,a"_s, u"DOMAIN,c"_s, u"FINAL"_s};
        // Only steps of one entry move anything; an offset of 2 changes nothing.
        QTest::newRow("offset of two") << rules << QStringList{u"DOMAIN,b"_s} << 2 << u"Rule"_s << rules
                                       << QStringList{u"DOMAIN,b"_s};
        QTest::newRow("not a batch section") << rules << QStringList{u"DOMAIN,b"_s} << -1 << u"Proxy"_s << rules
                                             << QStringList{u"DOMAIN,b"_s};
        QTest::newRow("a comment in the selection") << rules << QStringList{u"DOMAIN,b"_s, u"# note"_s} << -1
                                                    << u"Rule"_s << rules << QStringList{u"DOMAIN,b"_s, u"# note"_s};
        const QString groups = u"[Proxy Group]\nA = select, X\nChain = relay, X, Y\nB = select, Y\n"_s;
        // The relay group is passed over like a comment, so B and A swap slots around it.
        QTest::newRow("a group jumps over a proxy chain")
            << groups << QStringList{u"B ="_s} << -1 << u"Proxy Group"_s
            << u"[Proxy Group]\nB = select, Y\nChain = relay, X, Y\nA = select, X\n"_s << QStringList{u"B ="_s};
        QTest::newRow("a proxy chain is no row") << groups << QStringList{u"Chain"_s} << -1 << u"Proxy Group"_s
                                                 << groups << QStringList{u"Chain"_s};
    }
    void move()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, rows);
        QFETCH(int, offset);
        QFETCH(QString, section);
        QFETCH(QString, expected);
        QFETCH(QStringList, selectedAfter);

        for (const bool crlfCopy : {false, true}) {
            StructuredConfig document(crlfCopy ? crlf(input) : input);
            const QSet<int> indices = linesStarting(document, rows);
            // move gives the indices the selected rows sit on after the move.
            const QSet<int> moved = BatchEdits::move(document, indices, offset, section);
            QCOMPARE(document.serialise(), crlfCopy ? crlf(expected) : expected);
            QCOMPARE(moved, linesStarting(document, selectedAfter));
        }
    }

    void moveKeepsEachLineEnding()
    {
        // The last rule has no line end and the one above ends in CR LF: the ending stays with the
        // position, so the moved rule gains CR LF and the other becomes the unterminated last line.
        StructuredConfig document(u"[Rule]\r\nDOMAIN,a,DIRECT\r\nFINAL,X"_s);
        const QSet<int> moved = BatchEdits::move(document, {2}, -1, u"Rule");
        QCOMPARE(moved, QSet<int>{1});
        QCOMPARE(document.serialise(), u"[Rule]\r\nFINAL,X\r\nDOMAIN,a,DIRECT"_s);
    }
};

PALVEX_TEST_GUILESS_MAIN(BatchEditsTest)
#include "tst_batchedits.moc"
