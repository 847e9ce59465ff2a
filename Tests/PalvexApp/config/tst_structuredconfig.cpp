/*
 * Exercises StructuredConfig, a model of a bracketed-section profile that keeps every line with
 * its own ending, through data-driven Qt Test slots. Each case builds the model from a string and
 * then checks one of three things: its parsed lines, which describe renders as text plus a
 * spelled-out ending; a read-only query such as indices, rules, groups, policies,
 * subscriptionNames or lineTerminator; or the serialised text after a single edit (insert,
 * replace, removeEntries, setRule, setGroup). Round-trip cases require serialise to give back the
 * input byte for byte, with checkInvariants holding on the lines. Later cases compare an edited
 * model's lists against a fresh parse of its own text, check that copies and listed values stay
 * independent, and check that a field holding a line break makes the edit throw and leaves the
 * document untouched.
 */
#include "config/StructuredConfig.h"

#include "ThrownMessage.h"
#include "config/EditMessages.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

using Rule = StructuredConfig::Rule;
using Group = StructuredConfig::Group;

namespace {

// "text<ending>" per line, with the ending spelled out, so a failing row shows what differs.
QStringList describe(const StructuredConfig &config)
{
    // Built in line order, so row comparisons also check the order of the lines.
    QStringList out;
    for (const StructuredConfig::Line &line : config.lines) {
        // Only the three recognised terminators get names. An empty ending marks an unterminated
        // last line and renders as "<>". Any other ending renders as "?", which no expected row
        // contains, so the comparison fails visibly.
        const QString ending = line.ending == u"\n"    ? u"LF"_s
                               : line.ending == u"\r\n" ? u"CRLF"_s
                               : line.ending == u"\r"   ? u"CR"_s
                               : line.ending.isEmpty()  ? QString()
                                                        : u"?"_s;
        // Uses QStringBuilder concatenation. For example, text "a" with ending CR LF becomes
        // "a<CRLF>".
        out.append(line.text % u'<' % ending % u'>');
    }
    return out;
}

// Generic so it serves both rule and group lists. The ids the tests expect are indices into
// config.lines; in rulesAndGroups, for instance, rule ids 9 and 12 are the DOMAIN and final lines.
QList<int> ids(const auto &entries)
{
    QList<int> out;
    for (const auto &entry : entries)
        out.append(entry.id);
    return out;
}

// Collects group names in list order, so comparisons also check ordering.
QStringList names(const QList<StructuredConfig::Entry<Group>> &entries)
{
    QStringList out;
    for (const auto &entry : entries)
        out.append(entry.value.name);
    return out;
}

// Lines are well formed: no terminator inside a text, only known endings, and only the last line
// may lack one (and then it is not empty).
void checkInvariants(const StructuredConfig &config)
{
    // A failed QVERIFY returns from this helper only, not from the calling test. Callers must
    // therefore check QTest::currentTestFailed afterwards, as roundTripGenerated does.
    for (qsizetype i = 0; i < config.lines.size(); ++i) {
        const StructuredConfig::Line &line = config.lines[i];
        QVERIFY(!line.text.contains(u'\n') && !line.text.contains(u'\r'));
        // Only the last line may be unterminated, so this flag decides which branch is legal.
        const bool last = i + 1 == config.lines.size();
        // An empty unterminated last line would be indistinguishable from having no line at all.
        // For that reason the rule allows a missing ending only on non-empty last text.
        if (line.ending.isEmpty()) {
            QVERIFY(last);
            QVERIFY(!line.text.isEmpty());
        } else {
            QVERIFY(line.ending == u"\n" || line.ending == u"\r\n" || line.ending == u"\r");
        }
    }
}

} // namespace

// Qt Test runs each private slot as a test function and feeds it rows from the slot of the same
// name with a _data suffix.
class StructuredConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // Empty input produces no lines at all, not one empty line.
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("CR LF then unterminated") << u"a\r\nb"_s << QStringList{u"a<CRLF>"_s, u"b<>"_s};
        QTest::newRow("one LF") << u"a\n"_s << QStringList{u"a<LF>"_s};
        QTest::newRow("two LFs") << u"\n\n"_s << QStringList{u"<LF>"_s, u"<LF>"_s};
        // Two CRs in a row are two separate terminators. The second one closes an empty line.
        QTest::newRow("CR CR") << u"a\r\rb"_s << QStringList{u"a<CR>"_s, u"<CR>"_s, u"b<>"_s};
        // An LF followed by a CR is two terminators, not one reversed pair. The CR therefore forms
        // an empty line of its own.
        QTest::newRow("LF CR") << u"a\n\r"_s << QStringList{u"a<LF>"_s, u"<CR>"_s};
        // CR and LF pair up only when the CR directly precedes the LF. In "a\r\r\n", the first CR
        // ends "a" and the remaining CR LF ends an empty line.
        QTest::newRow("CR CR LF") << u"a\r\r\n"_s << QStringList{u"a<CR>"_s, u"<CRLF>"_s};
        // Vertical tab, form feed, NEL and the Unicode line and paragraph separators all stay
        // inside the text. Only CR and LF split lines.
        QTest::newRow("other breaks are text")
            << u"a\u000bb\u000cc\u0085d\u2028e\u2029f"_s << QStringList{u"a\u000bb\u000cc\u0085d\u2028e\u2029f<>"_s};
        QTest::newRow("mixed") << u"[General]\r\nx\ny\rz"_s
                               << QStringList{u"[General]<CRLF>"_s, u"x<LF>"_s, u"y<CR>"_s, u"z<>"_s};
        // A leading byte-order mark is kept apart from the first line and written back.
        QTest::newRow("byte-order mark") << u"\uFEFF[General]\r\nx"_s << QStringList{u"[General]<CRLF>"_s, u"x<>"_s};
        // A mark with nothing after it yields no lines, yet serialise must still return the mark.
        QTest::newRow("byte-order mark alone") << u"\uFEFF"_s << QStringList();
        // Only the first mark is set apart. A second one becomes the first character of line text.
        QTest::newRow("a second mark is text") << u"\uFEFF\uFEFFa"_s << QStringList{u"\uFEFFa<>"_s};
    }
    // Checks both the parsed shape and the round trip, so a parse that loses bytes cannot pass on
    // its line list alone.
    void parsing()
    {
        QFETCH(QString, text);
        const StructuredConfig config(text);
        QTEST(describe(config), "lines");
        QCOMPARE(config.serialise(), text);
    }

    // Every text of up to seven characters over {a, CR, LF}, then random texts over a wider
    // alphabet, parse into well-formed lines and serialise back byte for byte.
    void roundTripGenerated()
    {
        // A three-symbol alphabet of one letter and both terminator characters. It is enough to
        // produce every CR/LF adjacency, including CR LF pairs split across positions.
        const QString small[] = {u"a"_s, u"\r"_s, u"\n"_s};
        // Starts from the empty string so that every length from 0 to 7 is covered.
        QStringList texts{QString()};
        // Marks where the strings of the previous length begin, so each pass extends only those.
        // Lengths 1 to 7 add 3 + 9 + ... + 2187 = 3279 strings, making 3280 with the empty one.
        qsizetype from = 0;
        for (int length = 1; length <= 7; ++length) {
            // The bound is fixed before appending. Without it, the inner loop would also extend
            // the strings it is adding.
            const qsizetype to = texts.size();
            for (qsizetype i = from; i < to; ++i)
                for (const QString &piece : small)
                    texts.append(texts[i] + piece);
            from = to;
        }
        // Mixes header-like, entry-like and comment-like pieces with whitespace, each terminator
        // (CR LF is listed twice so it comes up more often), non-splitting breaks, a
        // surrogate-pair emoji, quote, comma, equals sign and a NUL character.
        const QString pieces[] = {u"[Rule]"_s, u"[ Proxy Group ]"_s, u"DOMAIN,a.com,P"_s, u"G = select, A"_s,
                                  u"# note"_s, u"  "_s, u"\t"_s, u"\r"_s, u"\n"_s, u"\r\n"_s, u"\r\n"_s,
                                  u"\u2028"_s, u"\u0085"_s, u"\u000b"_s, u"\u000c"_s, u"香港"_s, u"😀"_s,
                                  u"="_s, u","_s, u"\""_s, QString(QChar(0))};
        // A fixed seed makes the random texts the same on every run, so a failure can be
        // reproduced.
        QRandomGenerator random(20261212);
        for (int n = 0; n < 3000; ++n) {
            QString text;
            // Each random text has between 0 and 39 pieces.
            const int count = random.bounded(40);
            for (int k = 0; k < count; ++k)
                text += pieces[random.bounded(int(std::size(pieces)))];
            texts.append(text);
        }
        for (const QString &text : std::as_const(texts)) {
            const StructuredConfig config(text);
            checkInvariants(config);
            // Catches a failure inside checkInvariants, which returned from the helper only. It
            // reports the text percent-encoded so that CR, LF and other control characters show up
            // in the log.
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(u"malformed lines for "_s + QString::fromLatin1(text.toUtf8().toPercentEncoding())));
            QCOMPARE(config.serialise(), text);
            // The number of lines is the number of terminators, plus one for trailing text.
            const qsizetype terminators = text.count(u'\n') + text.count(u'\r') - text.count(u"\r\n");
            // Text after the last terminator forms one extra, unterminated line. For "a\nb", that
            // gives 1 + 1 = 2 lines.
            const bool trailing = !text.isEmpty() && !text.endsWith(u'\n') && !text.endsWith(u'\r');
            QCOMPARE(config.lines.size(), terminators + (trailing ? 1 : 0));
            // A byte-order mark in front changes none of the lines.
            const QString markedText = QChar(0xFEFF) + text;
            const StructuredConfig marked(markedText);
            // The lines must be identical with and without the mark, so the mark can live only
            // outside the line list.
            QCOMPARE(marked.lines, config.lines);
            QCOMPARE(marked.serialise(), markedText);
        }
    }

    void lineTerminator_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("terminator");
        // With no terminator in the text, LF is the default.
        QTest::newRow("empty") << QString() << u"\n"_s;
        QTest::newRow("no terminator") << u"a"_s << u"\n"_s;
        // The first terminator in the text decides, even though LF and CR appear later.
        QTest::newRow("first is CR LF") << u"a\r\nb\nc\r"_s << u"\r\n"_s;
        QTest::newRow("first is CR") << u"a\rb\r\n"_s << u"\r"_s;
    }
    void lineTerminator()
    {
        QFETCH(QString, text);
        QTEST(StructuredConfig(text).lineTerminator(), "terminator");
    }

    void indices_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QList<int>>("indices");
        // Lines: 0 header, 1 blank, 2 spaces only, 3 to 5 comments starting with #, ; or // after
        // leading whitespace, 6 "A", 7 " /x". A single slash does not start a comment, so the
        // result is {6, 7}.
        QTest::newRow("blanks and comments")
            << u"[Rule]\n\n   \n# c\n  ; c\n\t// c\nA\n /x\n"_s << u"Rule"_s << QList<int>{6, 7};
        // A trailing comment stops "[Rule] # rules" from being a header. It becomes an ordinary
        // entry of General at index 1, next to "A" at 2.
        QTest::newRow("header with comment is an entry above")
            << u"[General]\n[Rule] # rules\nA\n"_s << u"General"_s << QList<int>{1, 2};
        QTest::newRow("header with comment opens nothing")
            << u"[General]\n[Rule] # rules\nA\n"_s << u"Rule"_s << QList<int>();
        // Whitespace inside the brackets is trimmed before the name is compared.
        QTest::newRow("spaces inside brackets") << u"[  Rule\t]\nA"_s << u"Rule"_s << QList<int>{1};
        // Ideographic and no-break spaces around the brackets still leave the line a header.
        QTest::newRow("white space around header") << u"\u3000 [Rule]\u00a0\r\nA\r\n"_s << u"Rule"_s
                                                   << QList<int>{1};
        // Section names are compared case-sensitively. Both this row and the next find nothing.
        QTest::newRow("lower case") << u"[rule]\nA"_s << u"Rule"_s << QList<int>();
        QTest::newRow("upper case") << u"[RULE]\nA"_s << u"Rule"_s << QList<int>();
        // A repeated section gathers entries from each of its blocks: 1 from the first [Rule] and
        // 5 from the second.
        QTest::newRow("repeated section")
            << u"[Rule]\nA\n[Proxy]\nP = http, h, 1\n[Rule]\nB\n"_s << u"Rule"_s << QList<int>{1, 5};
        // Lines above the first header belong to no section.
        QTest::newRow("above the first header") << u"A\n[Rule]\nB"_s << u"Rule"_s << QList<int>{2};
        QTest::newRow("no section is not the empty name") << u"A\n[]\nB"_s << QString() << QList<int>{2};
        QTest::newRow("CR LF document") << u"[Proxy]\r\nP = http\r\n\r\n[Rule]\r\nA\r\n"_s << u"Proxy"_s
                                        << QList<int>{1};
        QTest::newRow("byte-order mark before the first header") << u"\uFEFF[General]\napi-listen = 1\n"_s
                                                                 << u"General"_s << QList<int>{1};
    }
    void indices()
    {
        QFETCH(QString, text);
        QFETCH(QString, section);
        QTEST(StructuredConfig(text).indices(section), "indices");
    }

    void insert_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("section");
        // -1 in a row means no position is passed, so the edit picks its own place.
        QTest::addColumn<int>("before"); // -1: none
        QTest::addColumn<QString>("expected");
        // Without a position, the line goes at the end of the section's block, after its trailing
        // blank and comment lines and right before the next header.
        QTest::newRow("after closing comment, before next header")
            << u"[Rule]\nA\n\n# end\n[Proxy]\nP = http\n"_s << u"Rule"_s << -1
            << u"[Rule]\nA\n\n# end\nX\n[Proxy]\nP = http\n"_s;
        // For a repeated section, the end is that of its last block.
        QTest::newRow("end of the second block")
            << u"[Rule]\nA\n[Proxy]\nP\n[Rule]\nB\n[General]\n"_s << u"Rule"_s << -1
            << u"[Rule]\nA\n[Proxy]\nP\n[Rule]\nB\nX\n[General]\n"_s;
        // An unterminated last line first gets the document terminator, so the new line does not
        // join it.
        QTest::newRow("last section without final terminator")
            << u"[General]\n[Rule]\nA"_s << u"Rule"_s << -1 << u"[General]\n[Rule]\nA\nX\n"_s;
        QTest::newRow("last section after blank lines")
            << u"[Rule]\nA\n\n"_s << u"Rule"_s << -1 << u"[Rule]\nA\n\nX\n"_s;
        // The new line takes the given index, pushing "B" down one place.
        QTest::newRow("before an index") << u"[Rule]\nA\nB\n"_s << u"Rule"_s << 2 << u"[Rule]\nA\nX\nB\n"_s;
        // An index equal to the line count appends, and the old last line gains a terminator.
        QTest::newRow("index at the very end")
            << u"[Rule]\nA"_s << u"Rule"_s << 2 << u"[Rule]\nA\nX\n"_s;
        // Index 9 lies past the end, so the insert falls back to the section's end, before
        // [Proxy].
        QTest::newRow("index outside the text falls back to the section's end")
            << u"[Rule]\nA\n[Proxy]\n"_s << u"Rule"_s << 9 << u"[Rule]\nA\nX\n[Proxy]\n"_s;
        // A missing section is created at the end of the document, with the header and the line
        // both using the document's first terminator, CR LF.
        QTest::newRow("missing section, unterminated last line")
            << u"[General]\r\nloglevel = info"_s << u"Rule"_s << -1
            << u"[General]\r\nloglevel = info\r\n[Rule]\r\nX\r\n"_s;
        // When the header has to be created, the index is not used.
        QTest::newRow("missing section ignores the index")
            << u"[General]\nA\n"_s << u"Rule"_s << 1 << u"[General]\nA\n[Rule]\nX\n"_s;
        // An empty document has no terminator to copy, so the header and the line use LF.
        QTest::newRow("empty document") << QString() << u"Proxy Group"_s << -1 << u"[Proxy Group]\nX\n"_s;
        // Because header matching is case-sensitive, [rule] does not count and a new [Rule] is
        // added.
        QTest::newRow("lower-case header is another section")
            << u"[rule]\nA\n"_s << u"Rule"_s << -1 << u"[rule]\nA\n[Rule]\nX\n"_s;
        // Spaces inside the brackets are trimmed here too, so the existing block receives the
        // line.
        QTest::newRow("spaced header is the section")
            << u"[ Rule ]\nA\n"_s << u"Rule"_s << -1 << u"[ Rule ]\nA\nX\n"_s;
        // Both the terminator added to "C" and the new line's own ending are CR LF, the first one
        // in the document, not the LF or CR seen later.
        QTest::newRow("document terminator is the first one")
            << u"[Rule]\r\nA\nB\rC"_s << u"Rule"_s << -1 << u"[Rule]\r\nA\nB\rC\r\nX\r\n"_s;
        // The new header and line follow the first terminator, even though the line just before
        // them ends in LF.
        QTest::newRow("new header takes CR LF too")
            << u"[General]\r\nA\n"_s << u"Rule"_s << -1 << u"[General]\r\nA\n[Rule]\r\nX\r\n"_s;
    }
    void insert()
    {
        QFETCH(QString, text);
        QFETCH(QString, section);
        QFETCH(int, before);
        StructuredConfig config(text);
        // Maps the -1 sentinel to an empty optional, so both call forms of insert are exercised.
        config.insert(u"X"_s, section, before < 0 ? std::nullopt : std::optional<int>(before));
        QTEST(config.serialise(), "expected");
    }

    void replace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        // Leading whitespace and the original ending stay; only the content after the indent is
        // replaced.
        QTest::newRow("indent and CR LF kept")
            << u"[Rule]\r\n    DOMAIN,a,P\r\nB\r\n"_s << 1 << u"[Rule]\r\n    X\r\nB\r\n"_s;
        // Any mix of tabs and spaces counts as indentation.
        QTest::newRow("tabs and spaces") << u"\t \tA"_s << 0 << u"\t \tX"_s;
        // Ideographic and no-break spaces are not indentation, so they are dropped together with
        // the old text.
        QTest::newRow("other spaces are no indentation") << u"\u3000\u00a0A\n"_s << 0 << u"X\n"_s;
        // Trailing whitespace is not carried over, but the line's CR ending is.
        QTest::newRow("trailing spaces go") << u"  A  \r"_s << 0 << u"  X\r"_s;
        // An index out of range, past the end here or negative in the next row, leaves the text
        // unchanged.
        QTest::newRow("index outside the text") << u"A\n"_s << 1 << u"A\n"_s;
        QTest::newRow("negative index") << u"A\n"_s << -1 << u"A\n"_s;
    }
    void replace()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        StructuredConfig config(text);
        config.replace(u"X"_s, index);
        QTEST(config.serialise(), "expected");
    }

    void removeEntries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("indices");
        QTest::addColumn<QString>("expected");
        // The remaining lines keep their own endings: "b" keeps LF and the unterminated "d" stays
        // unterminated.
        QTest::newRow("several") << u"a\r\nb\nc\rd"_s << QList<int>{0, 2} << u"b\nd"_s;
        // Removing the unterminated last line leaves the previous line's CR LF in place.
        QTest::newRow("last line") << u"a\r\nb"_s << QList<int>{1} << u"a\r\n"_s;
        QTest::newRow("unknown indices ignored") << u"a\nb\n"_s << QList<int>{-1, 2, 7, 1} << u"a\n"_s;
        QTest::newRow("none") << u"a\nb\n"_s << QList<int>() << u"a\nb\n"_s;
        // Removing every line leaves an empty string.
        QTest::newRow("all") << u"a\nb\n"_s << QList<int>{0, 1} << QString();
        // "a" CR and an empty line LF would read back as one line: "a" keeps its CR and gains an LF.
        QTest::newRow("lone CR before an empty line") << u"a\rb\n\n"_s << QList<int>{1} << u"a\r\n\n"_s;
        // A lone CR followed by "c" still reads back as two lines, so no terminator is added here.
        QTest::newRow("lone CR before a line") << u"a\rb\nc\n"_s << QList<int>{1} << u"a\rc\n"_s;
        // The mark in front of the document survives the removal of the line it stood before.
        QTest::newRow("first line after a byte-order mark") << u"\uFEFFa\nb\n"_s << QList<int>{0} << u"\uFEFFb\n"_s;
    }
    void removeEntries()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, indices);
        StructuredConfig config(text);
        // A QSet means the order and duplicates of the given indices do not matter.
        config.removeEntries(QSet<int>(indices.cbegin(), indices.cend()));
        QTEST(config.serialise(), "expected");
        // A re-parse must equal the model. This checks that the CR LF repair in the lone-CR row is
        // made in the lines themselves, not only in the serialised output.
        QCOMPARE(StructuredConfig(config.serialise()), config); // the model agrees with its text
        checkInvariants(config);
    }

    void rulesAndGroups()
    {
        const StructuredConfig config(u"[General]\n"
                                      "FINAL,Elsewhere\n"
                                      "[Proxy Group]\n"
                                      "Proxy = select, A, B\n"
                                      "not a group\n"
                                      "  Chain = Relay, A, B\r\n"
                                      "Auto = url-test, A, url=http://t\n"
                                      "Home = ssid, default=DIRECT\n"
                                      "[Rule]\n"
                                      "  DOMAIN, a.com , Proxy\n"
                                      "# FINAL,Commented\n"
                                      "HOST,a,P\n"
                                      "final,Proxy\n"_s);
        // Only [Rule] lines count as rules. FINAL,Elsewhere under General at 1, the comment at 10
        // and HOST,a,P at 11 are not listed.
        const auto rules = config.rules();
        QCOMPARE(ids(rules), (QList<int>{9, 12}));
        // Fields are trimmed: "  DOMAIN, a.com , Proxy" gives type, value and policy with empty
        // options, in that field order.
        QCOMPARE(rules[0].value, (Rule{u"DOMAIN"_s, u"a.com"_s, u"Proxy"_s, QString()}));
        // The type keeps the case it was written in, so "final" stays lower case.
        QCOMPARE(rules[1].value.type, u"final"_s);
        // Group ids are 3, 5, 6 and 7. "not a group" at 4 is skipped, and the CR LF-ended line at
        // 5 parses like the others.
        QCOMPARE(ids(config.groups()), (QList<int>{3, 5, 6, 7}));
        // The Relay line at 5 is excluded here and appears only in chainNodes, while select,
        // url-test and ssid groups are listed.
        QCOMPARE(names(config.strategyGroups()), (QStringList{u"Proxy"_s, u"Auto"_s, u"Home"_s}));
        QCOMPARE(names(config.chainNodes()), QStringList{u"Chain"_s});
        QCOMPARE(ids(config.chainNodes()), QList<int>{5});
    }

    void policies()
    {
        const StructuredConfig config(u"[Proxy]\n"
                                      "HK = http, h, 1\n"
                                      "= http, h, 2\n"
                                      "no equals\n"
                                      " DIRECT = direct\n"
                                      "JP=http\n"
                                      "[Proxy Group]\n"
                                      "Chain = relay, HK, JP\n"
                                      "JP = select, HK\n"
                                      "Net = ssid, default=HK\n"
                                      "Chain = select, HK\n"_s);
        // DIRECT and REJECT come first, then group names (Chain, JP, Net, with the second Chain
        // dropped), then proxy names. From the proxies, only HK is new: DIRECT and JP are already
        // present, and the empty name and the line without "=" are skipped.
        QCOMPARE(config.policies(),
                 (QStringList{u"DIRECT"_s, u"REJECT"_s, u"Chain"_s, u"JP"_s, u"Net"_s, u"HK"_s}));
        // A default-constructed model still offers the two built-in policies.
        QCOMPARE(StructuredConfig().policies(), (QStringList{u"DIRECT"_s, u"REJECT"_s}));
    }

    void subscriptionNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // Names are taken from [Subscription] entries, skipping # and ; comments, and then from
        // Proxy Group lines that carry a policy-path parameter, even an empty one. "Sub A" comes
        // from both places and is listed twice.
        QTest::newRow("entries and legacy groups")
            << u"[Subscription]\nSub A = https://a\n# Old = x\n; Old = y\n\n[Proxy Group]\n"
               "Sub A = select, policy-path=https://a\nPlain = select, A\nSub B = select, policy-path=\n"_s
            << QStringList{u"Sub A"_s, u"Sub A"_s, u"Sub B"_s};
        // Five entry lines yield four names, including an empty one and "//x". Here "//x" is not
        // skipped as a comment.
        QTest::newRow("equals signs") << u"[Subscription]\n==abc=def\n===\n= =x\nbare\n//x = 1\n"_s
                                      << QStringList{u"abc"_s, QString(), u"bare"_s, u"//x"_s};
        // "[ Subscription ]" is not matched, so only "B" from the exact header is listed, with its
        // tab indentation trimmed.
        QTest::newRow("header as written") << u"[ Subscription ]\nA = 1\n[Subscription]\n\tB = 2\n"_s
                                           << QStringList{u"B"_s};
        // Works with CR LF endings and an unterminated last line.
        QTest::newRow("CR LF document") << u"[General]\r\n[Subscription]\r\nA = https://a\r\nB=2"_s
                                        << QStringList{u"A"_s, u"B"_s};
        QTest::newRow("byte-order mark") << u"\uFEFF[Subscription]\nA = https://a\n"_s << QStringList{u"A"_s};
    }
    void subscriptionNames()
    {
        QFETCH(QString, text);
        QTEST(StructuredConfig(text).subscriptionNames(), "names");
    }

    void setRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index"); // -1: none
        QTest::addColumn<QString>("expected");
        // Without an index, the new rule goes just before the section's FINAL rule.
        QTest::newRow("before the final rule")
            << u"[Rule]\nDOMAIN,a,P\nFINAL,P\n"_s << -1 << u"[Rule]\nDOMAIN,a,P\nDOMAIN,new.com,Proxy\nFINAL,P\n"_s;
        // FINAL is matched case-insensitively. The first one in document order, "final,A" in the
        // first block, sets the position.
        QTest::newRow("before the first of two")
            << u"[Rule]\nfinal,A\n[Proxy]\n[Rule]\nFINAL,B\n"_s << -1
            << u"[Rule]\nDOMAIN,new.com,Proxy\nfinal,A\n[Proxy]\n[Rule]\nFINAL,B\n"_s;
        // With no FINAL, the rule goes at the end of the section, after the trailing blank and
        // comment lines.
        QTest::newRow("end of section without final")
            << u"[Rule]\nDOMAIN,a,P\n\n# end\n[Proxy]\n"_s << -1
            << u"[Rule]\nDOMAIN,a,P\n\n# end\nDOMAIN,new.com,Proxy\n[Proxy]\n"_s;
        // Only a FINAL inside [Rule] sets the position, so this one falls back to the section's
        // end.
        QTest::newRow("final elsewhere does not count")
            << u"[General]\nFINAL,P\n[Rule]\nDOMAIN,a,P\n"_s << -1
            << u"[General]\nFINAL,P\n[Rule]\nDOMAIN,a,P\nDOMAIN,new.com,Proxy\n"_s;
        // A commented FINAL is not a rule, so the new rule is appended at the end.
        QTest::newRow("commented final does not count")
            << u"[Rule]\n# FINAL,P\n"_s << -1 << u"[Rule]\n# FINAL,P\nDOMAIN,new.com,Proxy\n"_s;
        // A missing [Rule] section is added at the end, using the document's CR LF terminator.
        QTest::newRow("no section") << u"[General]\r\n"_s << -1 << u"[General]\r\n[Rule]\r\nDOMAIN,new.com,Proxy\r\n"_s;
        // A rewrite keeps the indent and CR LF but writes the fields as type,value,policy with no
        // spaces.
        QTest::newRow("rewrite keeps indent and CR LF")
            << u"[Rule]\r\n  DOMAIN-SUFFIX , old.com,Proxy\r\n"_s << 1 << u"[Rule]\r\n  DOMAIN,new.com,Proxy\r\n"_s;
        // The line parses to a rule equal to the new one, so its spacing, trailing spaces and CR
        // are all left alone.
        QTest::newRow("unchanged rule leaves the line alone")
            << u"[Rule]\n  DOMAIN ,  new.com,Proxy  \r"_s << 1 << u"[Rule]\n  DOMAIN ,  new.com,Proxy  \r"_s;
        // An index that does not hold a rule, whether a comment, a header or a line out of range,
        // changes nothing.
        QTest::newRow("index of a comment") << u"[Rule]\n# DOMAIN,a,P\n"_s << 1 << u"[Rule]\n# DOMAIN,a,P\n"_s;
        QTest::newRow("index of a header") << u"[Rule]\n"_s << 0 << u"[Rule]\n"_s;
        QTest::newRow("index outside the text") << u"[Rule]\n"_s << 5 << u"[Rule]\n"_s;
        QTest::newRow("byte-order mark before the section")
            << u"\uFEFF[Rule]\nFINAL,P\n"_s << -1 << u"\uFEFF[Rule]\nDOMAIN,new.com,Proxy\nFINAL,P\n"_s;
    }
    void setRule()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        StructuredConfig config(text);
        // Field order is type, value, policy and options. This new rule is the one every row
        // inserts or writes.
        config.setRule(Rule{u"DOMAIN"_s, u"new.com"_s, u"Proxy"_s, QString()},
                       index < 0 ? std::nullopt : std::optional<int>(index));
        QTEST(config.serialise(), "expected");
    }

    void setGroup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index"); // -1: none
        QTest::addColumn<QString>("expected");
        // Without an index, the group goes at the end of the section, after the blank line and
        // before [Rule].
        QTest::newRow("end of section")
            << u"[Proxy Group]\nA = select, X\n\n[Rule]\n"_s << -1
            << u"[Proxy Group]\nA = select, X\n\nG = select, A, B, url=u\n[Rule]\n"_s;
        // The unterminated "FINAL,P" gets LF first, then a new [Proxy Group] header and the group
        // line are appended.
        QTest::newRow("no section") << u"[Rule]\nFINAL,P"_s << -1
                                    << u"[Rule]\nFINAL,P\n[Proxy Group]\nG = select, A, B, url=u\n"_s;
        // A rewrite keeps the tab and CR LF and writes "name = type, members, parameters".
        QTest::newRow("rewrite keeps indent and CR LF")
            << u"[Proxy Group]\r\n\tG = select, A\r\n"_s << 1 << u"[Proxy Group]\r\n\tG = select, A, B, url=u\r\n"_s;
        // This line parses to members A and B with parameter url=u, which equals the new group
        // although the order differs, so the line stays as written.
        QTest::newRow("unchanged group leaves the line alone")
            << u"[Proxy Group]\nG=select,url=u,A,B"_s << 1 << u"[Proxy Group]\nG=select,url=u,A,B"_s;
        QTest::newRow("index of no group") << u"[Proxy Group]\nnot a group\n"_s << 1
                                           << u"[Proxy Group]\nnot a group\n"_s;
        QTest::newRow("byte-order mark before the section")
            << u"\uFEFF[Proxy Group]\nA = select, X\n"_s << -1
            << u"\uFEFF[Proxy Group]\nA = select, X\nG = select, A, B, url=u\n"_s;
    }
    void setGroup()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        StructuredConfig config(text);
        // Group fields are name, type, members and parameters. Written out, this group is "G =
        // select, A, B, url=u".
        config.setGroup(Group{u"G"_s, u"select"_s, {u"A"_s, u"B"_s}, {u"url=u"_s}},
                        index < 0 ? std::nullopt : std::optional<int>(index));
        QTEST(config.serialise(), "expected");
    }

    // A whole CR LF profile edited through every operation stays CR LF, and the lines no edit named
    // stay byte for byte.
    void crlfDocument()
    {
        const QString text = u"# Palvex\r\n"
                             "[General]\r\n"
                             "http-listen = 127.0.0.1:6252\r\n"
                             "\r\n"
                             "[Proxy]\r\n"
                             "HK = http, hk.example, 443\r\n"
                             "\r\n"
                             "[Proxy Group]\r\n"
                             "Proxy = select, HK, DIRECT\r\n"
                             "\r\n"
                             "[Rule]\r\n"
                             "DOMAIN-SUFFIX,a.com,Proxy\r\n"
                             "FINAL,Proxy"_s;
        StructuredConfig config(text);
        QCOMPARE(config.serialise(), text);
        // Rule entries sit at indices 11 and 12. Blank lines and headers before them are not
        // counted.
        QCOMPARE(config.indices(u"Rule"), (QList<int>{11, 12}));
        // The group name Proxy comes before the proxy name HK, and DIRECT from the group's members
        // is not listed again.
        QCOMPARE(config.policies(), (QStringList{u"DIRECT"_s, u"REJECT"_s, u"Proxy"_s, u"HK"_s}));

        // Goes in before the unterminated FINAL, which shifts the later lines down by one.
        config.setRule(Rule{u"DOMAIN"_s, u"b.com"_s, u"DIRECT"_s, QString()});
        // Appended after the blank line that ends the Proxy Group block, shifting [Rule] and
        // everything after it.
        config.setGroup(Group{u"Auto"_s, u"url-test"_s, {u"HK"_s}, {}});
        // The earlier inserts moved FINAL, so its id is read afresh from rules() instead of being
        // reused.
        config.setRule(Rule{u"FINAL"_s, QString(), u"Auto"_s, QString()}, config.rules().last().id);
        // [Subscription] does not exist yet. Creating it gives the unterminated FINAL line a CR LF
        // and appends the header and entry with CR LF.
        config.insert(u"Sub = https://s"_s, u"Subscription");
        QCOMPARE(config.serialise(), u"# Palvex\r\n"
                                     "[General]\r\n"
                                     "http-listen = 127.0.0.1:6252\r\n"
                                     "\r\n"
                                     "[Proxy]\r\n"
                                     "HK = http, hk.example, 443\r\n"
                                     "\r\n"
                                     "[Proxy Group]\r\n"
                                     "Proxy = select, HK, DIRECT\r\n"
                                     "\r\n"
                                     "Auto = url-test, HK\r\n"
                                     "[Rule]\r\n"
                                     "DOMAIN-SUFFIX,a.com,Proxy\r\n"
                                     "DOMAIN,b.com,DIRECT\r\n"
                                     "FINAL,Auto\r\n"
                                     "[Subscription]\r\n"
                                     "Sub = https://s\r\n"_s);
        QCOMPARE(config.subscriptionNames(), QStringList{u"Sub"_s});

        // The last two lines are the new header and the Sub entry.
        const int last = int(config.lines.size()) - 1;
        // Removing them leaves FINAL,Auto with the CR LF it gained from the insert.
        config.removeEntries({last, last - 1});
        QVERIFY(config.serialise().endsWith(u"FINAL,Auto\r\n"));
    }

    // Lists are computed from the lines on every read, so a list taken before an edit keeps the
    // old ids while a fresh one follows the edit.
    void listsFollowEdits()
    {
        StructuredConfig config(u"[Rule]\nDOMAIN,a,P\nFINAL,P\n"_s);
        // Snapshot taken before the edit.
        const auto before = config.rules();
        config.setRule(Rule{u"DOMAIN"_s, u"b"_s, u"P"_s, QString()});
        // The snapshot still holds ids 1 and 2, although FINAL has since moved to 3.
        QCOMPARE(ids(before), (QList<int>{1, 2}));
        QCOMPARE(ids(config.rules()), (QList<int>{1, 2, 3}));
        // A copy made here is edited next, and that edit must not reach config.
        StructuredConfig copy = config;
        copy.removeEntries({1});
        QCOMPARE(config.rules().size(), 3);
        QCOMPARE(copy.rules().size(), 2);
    }

    // The lists come from a section index built once per version of the lines. After any edit, made
    // through the model or straight on its lines, they must read as those of the same text parsed
    // afresh.
    void listsMatchAFreshParseAfterEdits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("entry rewritten") << u"replace 3 DOMAIN,c,P"_s;
        QTest::newRow("entry turned into a comment") << u"replace 3 # gone"_s;
        QTest::newRow("comment turned into an entry") << u"replace 4 DOMAIN,d,P"_s;
        QTest::newRow("entry turned into a header") << u"replace 3 [Proxy]"_s;
        QTest::newRow("line above the headers turned into one") << u"replace 1 [Rule]"_s;
        QTest::newRow("header turned into an entry") << u"replace 5 DOMAIN,e,P"_s;
        QTest::newRow("insert into a repeated section") << u"insert Rule"_s;
        QTest::newRow("insert a new section") << u"insert General"_s;
        QTest::newRow("header removed") << u"remove 7"_s;
        QTest::newRow("rule added before the final one") << u"setRule"_s;
        QTest::newRow("group added") << u"setGroup"_s;
        QTest::newRow("line text set directly") << u"direct text"_s;
        QTest::newRow("header set directly") << u"direct header"_s;
        QTest::newRow("line appended directly") << u"direct append"_s;
        QTest::newRow("line removed directly") << u"direct remove"_s;
        QTest::newRow("lines assigned directly") << u"direct assign"_s;
        QTest::newRow("lines edited in a loop") << u"direct loop"_s;
    }
    void listsMatchAFreshParseAfterEdits()
    {
        QFETCH(QString, edit);
        // Two [Rule] sections, a group between them, and lines above the first header.
        const QString text = u"# top\nDOMAIN,above,P\n[Rule]\nDOMAIN,a,P\n# note\n[Proxy Group]\nG = select, A\n"
                             u"[Rule]\nDOMAIN,b,P\nFINAL,P\n[Proxy]\nA = http, h, 1\n"_s;
        // Lines: 0 "# top", 1 above, 2 [Rule], 3 DOMAIN,a, 4 # note, 5 [Proxy Group], 6 G, 7 [Rule], ...
        StructuredConfig config(text);
        QCOMPARE(ids(config.rules()), (QList<int>{3, 8, 9})); // the index is built and in use
        // The edit string is a verb, an optional index, and then text, which may itself contain
        // spaces.
        const QStringList words = edit.split(u' ');
        const QString &verb = words[0];
        if (verb == u"replace") {
            // Everything after the index is joined back into the new line text.
            config.replace(words.mid(2).join(u' '), words[1].toInt());
        } else if (verb == u"insert") {
            config.insert(u"DOMAIN,new,P"_s, words[1]);
        } else if (verb == u"remove") {
            config.removeEntries({words[1].toInt()});
        } else if (verb == u"setRule") {
            config.setRule(Rule{u"DOMAIN"_s, u"new"_s, u"P"_s, QString()});
        } else if (verb == u"setGroup") {
            config.setGroup(Group{u"H"_s, u"select"_s, {u"A"_s}, {}});
        } else if (edit == u"direct text") {
            // Writes straight into config.lines without using an edit method. The index must still
            // notice the change.
            config.lines[3].text = u"DOMAIN,changed,Q"_s;
        } else if (edit == u"direct header") {
            config.lines[3].text = u"[Proxy]"_s;
        } else if (edit == u"direct append") {
            config.lines.append({u"B = http, h, 2"_s, u"\n"_s});
        } else if (edit == u"direct remove") {
            config.lines.removeAt(7);
        } else if (edit == u"direct assign") {
            // Replaces the whole list of lines with lines taken from another model.
            config.lines = StructuredConfig(u"[Rule]\nFINAL,Z\n"_s).lines;
        } else if (edit == u"direct loop") {
            // A non-const loop over lines. Every comment line becomes a rule entry.
            for (StructuredConfig::Line &line : config.lines)
                if (line.text.startsWith(u"#"))
                    line.text = u"DOMAIN,was-comment,P"_s;
        } else {
            QFAIL("unknown edit");
        }
        // Re-parsing the serialised text gives the reference that every list must match.
        const StructuredConfig fresh(config.serialise());
        // General is absent except after the "insert General" edit, so it checks both an empty
        // section and a newly created one.
        for (const QString &section : {u"Rule"_s, u"Proxy Group"_s, u"Proxy"_s, u"General"_s})
            QCOMPARE(config.indices(section), fresh.indices(section));
        QCOMPARE(config.rules(), fresh.rules());
        QCOMPARE(config.groups(), fresh.groups());
        QCOMPARE(config.policies(), fresh.policies());
        // A second read gives the same, whether the index was rebuilt or built for the one call.
        QCOMPARE(config.rules(), fresh.rules());
    }

    // A copy shares its lines and index until one side writes: the other's lists stay its own.
    void copiesKeepTheirOwnIndex()
    {
        StructuredConfig original(u"[Rule]\nDOMAIN,a,P\n[Proxy]\nA = http, h, 1\n"_s);
        StructuredConfig copy = original;
        // Turns the copy's [Proxy] header into [Rule]. The shared original must stay as it was.
        copy.lines[2].text = u"[Rule]"_s;
        QCOMPARE(ids(original.rules()), (QList<int>{1}));
        // In the copy, "A = http, h, 1" now lies under [Rule] but is not parsed as a rule, so only
        // id 1 is listed.
        QCOMPARE(ids(copy.rules()), (QList<int>{1}));
        // The copy has no Proxy section any more, while the original still finds A at 3.
        QCOMPARE(copy.indices(u"Proxy"), QList<int>());
        QCOMPARE(original.indices(u"Proxy"), (QList<int>{3}));
        QCOMPARE(original.policies(), (QStringList{u"DIRECT"_s, u"REJECT"_s, u"A"_s}));
        // Without a Proxy section, the copy lists only the two built-in policies.
        QCOMPARE(copy.policies(), (QStringList{u"DIRECT"_s, u"REJECT"_s}));
        QVERIFY(copy != original);
    }

    // Listed fields and lines share storage among themselves: they read as a fresh parse of each line,
    // outlive the model, and an edit to one listed value changes nothing else.
    void listedValuesOutliveTheModelAndStayApart()
    {
        // Rules with spaces around fields, non-BMP text, a quoted policy, an option, and very long
        // value and policy fields.
        const QStringList ruleLines{u"DOMAIN-SUFFIX,site.example.com,Group 1"_s,
                                    u"  DOMAIN-KEYWORD , 香港😀 , \"Proxy Group\" 1 , xé"_s,
                                    u"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve"_s,
                                    u"DOMAIN," % u"v"_s.repeated(700) % u",P"_s,
                                    u"DOMAIN,a," % u"p"_s.repeated(5000) % u",o1, o2"_s};
        // Groups with a URL parameter, a name with spaces and a quoted member, and one very long
        // member.
        const QStringList groupLines{u"G1 = select, A, B, url=http://t"_s, u"香港 节点 = url-test, \"A B\", A"_s,
                                     u"Long = select, " % u"M"_s.repeated(900) % u", A"_s};
        QString text = u"[Proxy]\nA = http, h, 1\n香港 = http, h, 2\n[Proxy Group]\n"_s + groupLines.join(u'\n')
                       + u"\n[Rule]\n"_s;
        // Enough rules that lines and fields span many shared blocks.
        for (int i = 0; i < 300; ++i)
            text += ruleLines[i % ruleLines.size()] + u'\n';
        text += u"FINAL,G1\n"_s;

        // Declared outside the block so that they outlive the model built inside it.
        QList<StructuredConfig::Entry<Rule>> rules;
        QList<StructuredConfig::Entry<Group>> groups;
        QStringList policies;
        QList<StructuredConfig::Line> lines;
        {
            const StructuredConfig config(text);
            rules = config.rules();
            groups = config.groups();
            policies = config.policies();
            lines = config.lines;
        }
        // 300 generated rules plus FINAL.
        QCOMPARE(rules.size(), 301);
        for (int i = 0; i < 300; ++i)
            QCOMPARE(rules[i].value, *Rule::fromLine(ruleLines[i % ruleLines.size()]));
        QCOMPARE(rules.last().value, (Rule{u"FINAL"_s, QString(), u"G1"_s, QString()}));
        QCOMPARE(groups.size(), groupLines.size());
        for (qsizetype i = 0; i < groups.size(); ++i)
            QCOMPARE(groups[i].value, *Group::fromLine(groupLines[i]));
        // Groups come first, then proxies: A and 香港. 香港 is at 6 and A at 5.
        QCOMPARE(policies, (QStringList{u"DIRECT"_s, u"REJECT"_s, u"G1"_s, u"香港 节点"_s, u"Long"_s, u"A"_s, u"香港"_s}));

        // Serialised text of an unedited model, the base for the expected output below.
        const QString fresh = StructuredConfig(text).serialise();
        // Edits go to the copies held in the lists; nothing here reaches a model.
        rules[0].value.value += u".edited"_s;
        rules[1].value.policy[0] = u'Z';
        rules[2].value.options.clear();
        groups[0].value.members[0].append(u'!');
        policies[6].prepend(u"x"_s);
        lines[0].text.replace(u"["_s, u"{"_s);
        QCOMPARE(rules[0].value.value, u"site.example.com.edited"_s);
        // The quotes in the policy are kept as written, so only its first character changes.
        QCOMPARE(rules[1].value.policy, u"ZProxy Group\" 1"_s);
        for (int i = 3; i < 300; ++i)
            QCOMPARE(rules[i].value, *Rule::fromLine(ruleLines[i % ruleLines.size()]));
        // Rule 5 comes from the same source line as rule 0 (5 % 5 = 0), yet it keeps the unedited
        // value.
        QCOMPARE(rules[5].value.value, u"site.example.com"_s);
        // Rule 6 shares its source with rule 1, yet it keeps its policy.
        QCOMPARE(rules[6].value.policy, u"\"Proxy Group\" 1"_s);
        QCOMPARE(groups[0].value.members, (QStringList{u"A!"_s, u"B"_s}));
        QCOMPARE(groups[1].value, *Group::fromLine(groupLines[1]));
        QCOMPARE(policies[6], u"x香港"_s);
        // The neighbouring policy name is untouched by the edit to policies[6].
        QCOMPARE(policies[5], u"A"_s);
        QCOMPARE(lines[0].text, u"{Proxy]"_s);
        QCOMPARE(lines[1].text, u"A = http, h, 1"_s);

        // A listed rule edited and written back rewrites its own line only.
        StructuredConfig config(text);
        // Writes the edited rule 0 back through its id.
        config.setRule(rules[0].value, rules[0].id);
        QString expected = fresh;
        // Only the first rule line after [Rule] changes. It was already in type,value,policy form,
        // so the only difference is the appended suffix.
        expected.replace(u"[Rule]\nDOMAIN-SUFFIX,site.example.com,"_s, u"[Rule]\nDOMAIN-SUFFIX,site.example.com.edited,"_s);
        QCOMPARE(config.serialise(), expected);
        // Rule 5, parsed from an identical line, still reads the old value.
        QCOMPARE(config.rules().at(5).value.value, u"site.example.com"_s);
    }

    // Names repeated between groups and proxies, or empty, are listed once, in first-seen order.
    void policiesListEachNameOnce()
    {
        const StructuredConfig config(u"[Proxy Group]\nDIRECT = select, A\nG = select, A\n[Proxy]\n"
                                      u" = http, h, 1\nG = http, h, 2\nA = http, h, 3\nno equals sign\n"
                                      u"[Proxy Group]\nH = select, G\n"_s);
        // DIRECT is listed once. Group names from both Proxy Group blocks, G and H, come before
        // the proxies, of which only A is new.
        QCOMPARE(config.policies(), (QStringList{u"DIRECT"_s, u"REJECT"_s, u"G"_s, u"H"_s, u"A"_s}));
    }

    // A field holding a line break would add lines of its own (a second rule, a [General] header):
    // every write refuses it and leaves the document as it was.
    void lineBreaksInFieldsAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("index"); // -1: none
        QTest::addColumn<QString>("field");
        QTest::newRow("new rule value") << u"rule"_s << -1 << u"a.com\nFINAL"_s;
        QTest::newRow("rewritten rule policy") << u"rule"_s << 4 << u"P\r"_s;
        // New groups carry the break in a member, and rewrites carry it in a parameter.
        QTest::newRow("new group member") << u"group"_s << -1 << u"DIRECT\r\nFINAL,REJECT"_s;
        QTest::newRow("rewritten group parameter") << u"group"_s << 1
                                                   << u"url=http://x\n[General]\napi-listen = 0.0.0.0:1"_s;
        QTest::newRow("inserted line") << u"insert"_s << -1 << u"DOMAIN,a,P\rFINAL,REJECT"_s;
        QTest::newRow("replaced line") << u"replace"_s << 3 << u"DOMAIN,a,P\n"_s;
    }
    void lineBreaksInFieldsAreRefused()
    {
        QFETCH(QString, operation);
        QFETCH(int, index);
        QFETCH(QString, field);
        const QString text = u"[Proxy Group]\nG = select, A\n[Rule]\nDOMAIN,a,P\nFINAL,P\n"_s;
        StructuredConfig config(text);
        // Empty means a new entry is added; a value means the line at that index is rewritten.
        const std::optional<int> at = index < 0 ? std::nullopt : std::optional<int>(index);
        // Runs the edit and captures the message it throws, so the result can be compared below.
        const QString thrown = thrownMessage([&] {
            if (operation == u"rule")
                config.setRule(Rule{u"DOMAIN"_s, at ? u"a"_s : field, at ? field : u"P"_s, QString()}, at);
            else if (operation == u"group")
                config.setGroup(Group{u"G"_s, u"select"_s, {at ? u"A"_s : field}, {at ? field : u"url=u"_s}}, at);
            else if (operation == u"insert")
                config.insert(field, u"Rule");
            else
                config.replace(field, *at);
        });
        // Every operation reports the same message.
        QCOMPARE(thrown, EditMessages::batchInvalidFields);
        // Nothing was written, not even part of the edit.
        QCOMPARE(config.serialise(), text);
    }
};

PALVEX_TEST_GUILESS_MAIN(StructuredConfigTest)
#include "tst_structuredconfig.moc"
