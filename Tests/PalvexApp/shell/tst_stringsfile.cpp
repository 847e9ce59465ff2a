// The translation table's reader, and the table the bundle ships.
#include "shell/StringsFile.h"
#include "shell/LocalizationSetup.h"
#include "shell/ShellTexts.h"

#include "engine/Pane.h"
#include "ui/kit/GroupCardTexts.h"
#include "ui/kit/KitTexts.h"

#include "TestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

class TestStringsFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row is a one-entry source whose single value must decode to the expected QString. The
    // sources are byte arrays, so the C++ literal adds one level of backslash escaping on top of
    // the format's own. For example, "a\\\\b" in the C++ text is the bytes a, backslash,
    // backslash, b, which the parser must read as a\b.
    void escapes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << QByteArray("\"k\" = \"配置\";") << u"配置"_s;
        QTest::newRow("backslash") << QByteArray("\"k\" = \"a\\\\b\";") << u"a\\b"_s;
        QTest::newRow("quote") << QByteArray("\"k\" = \"say \\\"hi\\\"\";") << u"say \"hi\""_s;
        QTest::newRow("apostrophe") << QByteArray("\"k\" = \"it\\'s\";") << u"it's"_s;
        QTest::newRow("line feed") << QByteArray("\"k\" = \"a\\nb\";") << u"a\nb"_s;
        QTest::newRow("carriage return") << QByteArray("\"k\" = \"a\\rb\";") << u"a\rb"_s;
        QTest::newRow("tab") << QByteArray("\"k\" = \"a\\tb\";") << u"a\tb"_s;
        QTest::newRow("bell, backspace, form feed, vertical tab")
            << QByteArray("\"k\" = \"\\a\\b\\f\\v\";") << u"\a\b\f\v"_s;
        QTest::newRow("\\U four hex digits") << QByteArray("\"k\" = \"\\U00B7\\u4e2d\";") << u"·中"_s;
        // Two escaped UTF-16 halves, a high surrogate and then a low one, must join into one
        // character outside the BMP. Either half alone is an error (see errors_data).
        QTest::newRow("surrogate pair") << QByteArray("\"k\" = \"\\UD83D\\UDE00\";") << u"😀"_s;
        // The emoji is written as raw UTF-8 between escapes, so the decoder has to mix literal
        // UTF-8 runs and escapes inside one value.
        QTest::newRow("written pair between escapes")
            << QByteArray("\"k\" = \"\\\"😀\\n😀\";") << u"\"😀\n😀"_s;
        // \101 is octal for 65, 'A'. \0 must yield a real NUL kept inside the QString, which is
        // why the expected value appends QChar(0) explicitly.
        QTest::newRow("octal") << QByteArray("\"k\" = \"\\101\\0\";") << QString(u"A"_s + QChar(0));
        // The source begins with a UTF-8 byte order mark, then has a block comment, a line
        // comment, tabs and newlines around '=' and ';', and a trailing line comment. All of it
        // must be skipped so that only the one "k" = "v" entry remains.
        QTest::newRow("comments and blank")
            << QByteArray("\xEF\xBB\xBF/* head */\n// line\n\t\"k\"  =\n \"v\" ; // after\n") << u"v"_s;
    }
    // parse returns a testable container of (key, value) pairs. This test requires exactly one
    // entry and checks only its value (.second).
    void escapes()
    {
        QFETCH(QByteArray, source);
        QFETCH(QString, value);
        const auto entries = StringsFile::parse(source);
        QVERIFY(entries);
        // The literal is unsigned so that it matches the container's unsigned size type in
        // QCOMPARE.
        QCOMPARE(entries->size(), 1u);
        QCOMPARE(entries->front().second, value);
    }

    // Every source here must make parse fail. The rows cover broken syntax (bare key, missing '='
    // or ';', unclosed string or comment), bad escapes, misused surrogates, invalid UTF-8, a
    // repeated key and anything left after the last entry.
    void errors_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("bare word") << QByteArray("k = \"v\";");
        QTest::newRow("missing =") << QByteArray("\"k\" \"v\";");
        QTest::newRow("missing ;") << QByteArray("\"k\" = \"v\"");
        QTest::newRow("unterminated string") << QByteArray("\"k\" = \"v;");
        QTest::newRow("unterminated comment") << QByteArray("\"k\" = \"v\"; /* open");
        QTest::newRow("unknown escape") << QByteArray("\"k\" = \"\\q\";");
        QTest::newRow("short \\U") << QByteArray("\"k\" = \"\\U12\";");
        // A high-surrogate escape with no low one after it cannot form a character.
        QTest::newRow("lone surrogate") << QByteArray("\"k\" = \"\\UD83D\";");
        // An escaped surrogate half next to a literally written emoji must not pair with it. The
        // written pair is already a complete character, so the escaped half stays lone and is
        // refused (this row and the next).
        QTest::newRow("escaped high before a written pair") << QByteArray("\"k\" = \"\\UD83D😀\";");
        QTest::newRow("escaped low after a written pair") << QByteArray("\"k\" = \"😀\\UDE00\";");
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
        QTest::newRow("invalid UTF-8") << QByteArray("\"k\" = \"\xC3\x28\";");
        // A repeated key is an error; the second value does not overwrite the first.
        QTest::newRow("key twice") << QByteArray("\"k\" = \"a\"; \"k\" = \"b\";");
        QTest::newRow("trailing garbage") << QByteArray("\"k\" = \"a\"; x");
        // The value must be a quoted string directly, so parentheses around it are refused.
        QTest::newRow("value not a string") << QByteArray("\"k\" = (\"a\");");
    }
    // parse takes an optional Error out-parameter. On failure it returns an empty result and must
    // fill a non-empty message.
    void errors()
    {
        QFETCH(QByteArray, source);
        StringsFile::Error error;
        QVERIFY(!StringsFile::parse(source, &error));
        QVERIFY(!error.message.isEmpty());
    }

    // Entries come back in source order, not sorted by key: b, a, c keeps b first and c last.
    void keepsFileOrder()
    {
        const auto entries = StringsFile::parse("\"b\" = \"1\"; \"a\" = \"2\"; \"c\" = \"3\";");
        QVERIFY(entries);
        QCOMPARE(entries->size(), 3u);
        QCOMPARE((*entries)[0].first, u"b"_s);
        QCOMPARE((*entries)[2].first, u"c"_s);
        // An empty source is not an error. It parses to zero entries.
        QVERIFY(StringsFile::parse(QByteArray())->empty());
    }

    // The table the bundle ships: it parses, every key holds CJK, and key and value carry the
    // same placeholders in the same order (a template fills by position).
    void shippedTableLint()
    {
        // PALVEX_BUNDLE_DIR must be a string literal, since it is joined to "/Resources" by
        // literal concatenation. tablePath then maps that Resources directory to the table's file.
        const QString path = LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"));
        StringsFile::Error error;
        const auto entries = StringsFile::parse(TestSupport::readFile(path), &error);
        // On failure the message gives the byte offset together with the parser's message, so the
        // bad spot in the table can be found.
        QVERIFY2(entries, qPrintable(u"offset %1: %2"_s.arg(error.offset).arg(error.message)));
        // Requiring more than 100 entries rejects a table that parses but has lost most of its
        // content.
        QVERIFY(entries->size() > 100);
        // Matches one character from the CJK Unified Ideographs block, the CJK Symbols and
        // Punctuation block, or the halfwidth and fullwidth forms.
        static const QRegularExpression cjk(u"[\\x{4E00}-\\x{9FFF}\\x{3000}-\\x{303F}\\x{FF00}-\\x{FFEF}]"_s);
        // "%%" is tried first, so in "%%d" the escaped percent is consumed whole and the trailing
        // d is never read as %d. The other alternatives are the printf-style specifiers the texts
        // use, including %.Nf precision forms.
        static const QRegularExpression placeholder(u"%%|%(?:@|lld|ld|d|u|llu|f|\\.\\d+f)"_s);
        // Returns the specifiers in order of appearance and drops "%%", because a literal percent
        // does not have to line up between key and value. For example, "%lld of %lld%%" yields
        // [%lld, %lld].
        const auto placeholders = [](const QString &s) {
            QStringList list;
            for (auto it = placeholder.globalMatch(s); it.hasNext();) {
                const QString m = it.next().captured();
                if (m != u"%%")
                    list << m;
            }
            return list;
        };
        for (const auto &[key, value] : *entries) {
            QVERIFY2(cjk.match(key).hasMatch(), qPrintable(key));
            QVERIFY2(!value.isEmpty(), qPrintable(key));
            // Lists are compared, not sets, so order matters: a key "%@ %lld" with the value "%lld
            // %@" fails.
            QVERIFY2(placeholders(key) == placeholders(value), qPrintable(key));
            // Key and value must contain the same number of line feeds.
            QVERIFY2(key.count(u'\n') == value.count(u'\n'), qPrintable(key));
        }
    }

    // Every interface text of the shell, the pages and the kit has its own English entry.
    void interfaceTextsHaveEntries()
    {
        // Loads the same shipped table, puts its keys in a QSet for lookup, and requires each
        // interface text constant to appear verbatim as a key.
        const QString path = LocalizationSetup::tablePath(QStringLiteral(PALVEX_BUNDLE_DIR "/Resources"));
        const auto entries = StringsFile::parse(TestSupport::readFile(path));
        QVERIFY(entries);
        QSet<QString> keys;
        for (const auto &e : *entries)
            keys.insert(e.first);
        const QStringList texts{
            ShellTexts::menuBarTitle, ShellTexts::menuBarDetail, ShellTexts::dockTitle, ShellTexts::dockDetail,
            ShellTexts::visibilityFootnote, ShellTexts::noTrayDetail, ShellTexts::troubleshootingHeading,
            ShellTexts::noticeFallbackHint, ShellTexts::errorDetailHeading, ShellTexts::copyDetail,
            ShellTexts::showLogs, ShellTexts::acknowledge, PaneTexts::activity, PaneTexts::overview,
            PaneTexts::requests, PaneTexts::policy, PaneTexts::subscriptions, PaneTexts::nodes, PaneTexts::rule,
            PaneTexts::logs, PaneTexts::dns, PaneTexts::profile, PaneTexts::proxySection, PaneTexts::toolsSection,
            KitTexts::untested, KitTexts::failed, KitTexts::retesting, KitTexts::testing, KitTexts::testAll,
            KitTexts::testAllHelp, KitTexts::proxyOff, KitTexts::proxyOffHelp, KitTexts::proxyOn,
            KitTexts::proxyOnHelp, KitTexts::enhancedMode, KitTexts::enhancedModeHelp, KitTexts::formatError,
            KitTexts::copyExample, KitTexts::moreDetails, KitTexts::copyDetails, KitTexts::close,
            KitTexts::clearSearch};
        for (const QString &text : texts)
            QVERIFY2(keys.contains(text), qPrintable(text));
        // A counting text finds its template.
        QVERIFY(keys.contains(KitTexts::testingCountPrefix + QStringLiteral("%lld/%lld")));
        namespace G = GroupCardTexts;
        // Some constants are only a prefix or suffix of a template, so the key looked up is the
        // assembled template: "%lld" + optionsSuffix, or currentPrefix + "%@".
        for (const QString &text : QStringList{G::kindSelect, G::kindUrlTest, G::kindFallback, G::kindLoadBalance, G::kindSmart, G::kindNetwork,
              G::readOnlyPreview, G::clickToSwitch, G::clickToTest, G::edit, G::copyAsMine, G::setDefault, G::linkRule,
              G::references, G::test, G::testing, G::testHelp, G::testingLabel, G::expand, G::collapse,
              G::groupPrefix, G::expandHelp, G::collapseHelp, G::actionsSuffix, G::testNode, G::defaultExit,
              u"%lld"_s + G::optionsSuffix, u"%lld"_s + G::availableSuffix, u"%lld"_s + G::failedSuffix,
              G::currentPrefix + u"%@"_s, G::switchTo, G::expandGroup, G::collapseGroup, G::groupActions})
            QVERIFY2(keys.contains(text), qPrintable(text));
    }
};

PALVEX_TEST_GUILESS_MAIN(TestStringsFile)
#include "tst_stringsfile.moc"
