/*
 * Checks ConfigText's line edits on a profile text: insert, setGeneral, addToFinalGroup,
 * addSourceToFinalGroup, remove and replace. It also checks the readers removedLine, entryAt,
 * lines and names. Expected texts are built by swapping exact passages of the line-edits.conf
 * fixture, so any change outside the target lines fails a row. addBoth and the local lambdas add
 * each row again on a CR LF copy and behind a byte-order mark, so each behaviour must hold for
 * both line ends and with a leading mark. An edit given a field that holds CR or LF must throw
 * with EditMessages::batchInvalidFields.
 */
#include "config/ConfigText.h"
#include "config/ConfigLines.h"

#include "TestSupport.h"
#include "ThrownMessage.h"
#include "config/EditMessages.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString fixture()
{
    // The fixture is read as UTF-8 on each call, so each data function works on its own copy.
    return QString::fromUtf8(TestSupport::readFixture(u"config/line-edits.conf"_s));
}

// The same text with every line feed preceded by a carriage return.
QString crlf(const QString &text)
{
    // A null text stays null, which keeps the "nothing returned" marker of the expected column
    // through the copy.
    if (text.isNull())
        return text;
    QString out = text;
    return out.replace(u"\n"_s, u"\r\n"_s);
}

// The text with one passage, which must occur exactly once, replaced.
QString edited(const QString &text, const QString &from, const QString &to)
{
    // A passage missing or found twice stops the run, so a changed fixture cannot quietly edit the
    // wrong place.
    if (text.count(from) != 1)
        qFatal("fixture passage not found exactly once: %s", qPrintable(from));
    QString out = text;
    return out.replace(from, to);
}

// The same text behind a byte-order mark.
QString marked(const QString &text)
{
    // As in crlf, a null text is passed through so an expected "no result" stays null.
    return text.isNull() ? text : QString(QChar(0xFEFF)) + text;
}

// Adds the row, and when the text has line feeds a second row on its CR LF copy: every operation
// must treat CR LF profiles as it treats LF ones. A third row puts a byte-order mark in front, which
// no operation may see and every result keeps.
void addBoth(const char *name, const QString &operation, const QStringList &args, const QString &input,
             const QString &expected)
{
    QTest::newRow(name) << operation << args << input << expected;
    // A CR LF row is added only when the input has a line feed to convert, and the expected text
    // is converted with it.
    if (input.contains(u'\n')) {
        const QByteArray crlfName = QByteArray(name) + " (CR LF)";
        QTest::newRow(crlfName.constData()) << operation << args << crlf(input) << crlf(expected);
    }
    const QByteArray bomName = QByteArray(name) + " (BOM)";
    // The BOM row is always added, and the mark goes on both the input and the expected text.
    QTest::newRow(bomName.constData()) << operation << args << marked(input) << marked(expected);
}

} // namespace

class ConfigTextTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void edits_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // a null string: nothing was returned

        const QString f = fixture();
        // These passages occur once in the fixture and are reused by several rows as the targets
        // of edited().
        const QString tail = u"Sub = policy-path=https://sub.example.com/list, update-interval=3600"_s;
        const QString proxyGroup = u"Proxy = select, HK, select, @Sub/a\n"_s;
        const QString mixed = u"Mixed = select, Legacy, HK, use=Legacy|Sub\n"_s;
        const QString finalRule = u"FINAL,Proxy\n"_s;

        // insert
        // A missing section: the lines above come back byte for byte, one blank line in front of it.
        addBoth("insert into a missing section keeps the blank lines above", u"insert"_s, {u"X = 1"_s, u"Extra"_s}, f,
                f + u"[Extra]\nX = 1\n"_s);
        // Blank lines at the top stay, and the new section goes after the last line with one blank
        // line in front.
        addBoth("insert into a missing section keeps leading blank lines", u"insert"_s, {u"X"_s, u"Rule"_s},
                u"\n\n[Proxy]\nA = direct\n"_s, u"\n\n[Proxy]\nA = direct\n\n[Rule]\nX\n"_s);
        // An unended last line first gets its line feed, then the blank line and the new header.
        addBoth("insert into a missing section ends an unended last line", u"insert"_s, {u"X"_s, u"Rule"_s},
                u"[Proxy]\nA = direct"_s, u"[Proxy]\nA = direct\n\n[Rule]\nX\n"_s);
        // Only LF ends a line, so VT, FF, NEL, LS and a lone CR stay at the end of the last line,
        // and the LF comes after them. This row is added once, without the CR LF and BOM copies.
        QTest::newRow("insert into a missing section keeps a final VT, FF, NEL, LS or CR")
            << u"insert"_s << QStringList{u"X"_s, u"Rule"_s} << u"[Proxy]\nA = direct\u000B\u000C\u0085\u2028\r"_s
            << u"[Proxy]\nA = direct\u000B\u000C\u0085\u2028\r\n\n[Rule]\nX\n"_s;
        // The new entry goes after the section's last entry, ahead of the blank lines before the
        // next header.
        addBoth("insert before the blank lines ahead of the next header", u"insert"_s,
                {u"New = select, HK"_s, u"Proxy Group"_s}, f, edited(f, mixed, mixed + u"New = select, HK\n"_s));
        // A comment line at the end of a section counts as its content, so the entry goes after
        // "#Gone".
        addBoth("insert after a closing comment", u"insert"_s, {u"N = ss, n.example.com, 1"_s, u"Proxy"_s}, f,
                edited(f, u"#Gone = ss, g.example.com, 443\n"_s,
                       u"#Gone = ss, g.example.com, 443\nN = ss, n.example.com, 1\n"_s));
        // In the last section the entry also goes before the trailing blank lines.
        addBoth("insert into the last section, before its blank lines", u"insert"_s,
                {u"S2 = policy-path=x"_s, u"Subscription"_s}, f, edited(f, tail + u"\n"_s, tail + u"\nS2 = policy-path=x\n"_s));
        addBoth("insert before a final line feed", u"insert"_s, {u"DOMAIN,a.com,DIRECT"_s, u"Rule"_s},
                u"[Rule]\nFINAL,Proxy\n"_s, u"[Rule]\nFINAL,Proxy\nDOMAIN,a.com,DIRECT\n"_s);
        // A section holding only blank lines gets the entry right under its header.
        addBoth("insert into a section of blank lines only", u"insert"_s, {u"X"_s, u"Rule"_s},
                u"[Rule]\n\n\n[Proxy]\n"_s, u"[Rule]\nX\n\n\n[Proxy]\n"_s);
        // After an unended last line the new line is joined with a line feed, and the text stays
        // unended.
        addBoth("insert after a last line without line feed", u"insert"_s, {u"B"_s, u"Rule"_s}, u"[Rule]\nA"_s,
                u"[Rule]\nA\nB"_s);
        // With a repeated section, only the first block receives the entry.
        addBoth("insert goes to the first block of a repeated section", u"insert"_s, {u"B"_s, u"Rule"_s},
                u"[Rule]\nA\n[Proxy]\n[Rule]\nC\n"_s, u"[Rule]\nA\nB\n[Proxy]\n[Rule]\nC\n"_s);
        // Empty text gets the header and the line, with no blank line in front.
        addBoth("insert into an empty text", u"insert"_s, {u"B"_s, u"Rule"_s}, QString(u""_s), u"[Rule]\nB\n"_s);

        // setGeneral
        addBoth("setGeneral rewrites an indented key without indentation", u"setGeneral"_s,
                {u"ipv6"_s, u"false"_s}, f, edited(f, u"  ipv6=true\n"_s, u"ipv6 = false\n"_s));
        // A missing key is added after the last General entry, here the http-listen line.
        addBoth("setGeneral adds a missing key to [General]", u"setGeneral"_s, {u"enhanced-mode"_s, u"true"_s}, f,
                edited(f, u"127.0.0.1:6252\n"_s, u"127.0.0.1:6252\nenhanced-mode = true\n"_s));
        // Without a General section, one is appended the way insert adds a missing section.
        addBoth("setGeneral appends [General] when there is none", u"setGeneral"_s, {u"ipv6"_s, u"false"_s},
                u"[Proxy]\nHK = ss, a, 1\n"_s, u"[Proxy]\nHK = ss, a, 1\n\n[General]\nipv6 = false\n"_s);
        addBoth("setGeneral rewrites the first of two equal keys", u"setGeneral"_s, {u"ipv6"_s, u"false"_s},
                u"[General]\nipv6 = true\nipv6 = true\n"_s, u"[General]\nipv6 = false\nipv6 = true\n"_s);
        // A key of the same name in another section is left alone, and the key is added under
        // General.
        addBoth("setGeneral leaves the key of another section", u"setGeneral"_s, {u"loglevel"_s, u"debug"_s},
                u"[Proxy]\nloglevel = x\n[General]\n"_s, u"[Proxy]\nloglevel = x\n[General]\nloglevel = debug\n"_s);

        // addToFinalGroup
        addBoth("addToFinalGroup skips a proxy line that begins with the group's name", u"addToFinalGroup"_s,
                {u"NEW"_s}, f, edited(f, proxyGroup, u"Proxy = select, HK, select, @Sub/a, NEW\n"_s));
        // Members are not de-duplicated, so HK is appended a second time.
        addBoth("addToFinalGroup appends a member already there again", u"addToFinalGroup"_s, {u"HK"_s}, f,
                edited(f, proxyGroup, u"Proxy = select, HK, select, @Sub/a, HK\n"_s));
        // The group the final rule names must be a select group. A url-test group leaves the text
        // unchanged, as do a proxy name and a missing final rule in the next two rows.
        addBoth("addToFinalGroup leaves a url-test group mentioning select", u"addToFinalGroup"_s, {u"NEW"_s},
                edited(f, finalRule, u"FINAL,Auto\n"_s), edited(f, finalRule, u"FINAL,Auto\n"_s));
        addBoth("addToFinalGroup leaves a final rule naming a proxy", u"addToFinalGroup"_s, {u"NEW"_s},
                edited(f, finalRule, u"FINAL,HK\n"_s), edited(f, finalRule, u"FINAL,HK\n"_s));
        addBoth("addToFinalGroup without a final rule", u"addToFinalGroup"_s, {u"NEW"_s},
                edited(f, finalRule, QString()), edited(f, finalRule, QString()));
        // The last final rule, matched in any case, picks G. The spaces after its last member are
        // kept ahead of ", B".
        addBoth("addToFinalGroup keeps trailing spaces and takes the last final rule", u"addToFinalGroup"_s,
                {u"B"_s}, u"[Proxy Group]\nG = select, A   \nH = select, X\n[Rule]\nFINAL,H\nfinal, G\n"_s,
                u"[Proxy Group]\nG = select, A   , B\nH = select, X\n[Rule]\nFINAL,H\nfinal, G\n"_s);
        // Commented lines and a url-test group of the same name are skipped, and the first select
        // group named G gets the member.
        addBoth("addToFinalGroup takes the first select group of that name", u"addToFinalGroup"_s, {u"B"_s},
                u"[Proxy Group]\n# G = select, X\nG = url-test, A\nG = select, C\n[Rule]\nFINAL,G"_s,
                u"[Proxy Group]\n# G = select, X\nG = url-test, A\nG = select, C, B\n[Rule]\nFINAL,G"_s);

        // addSourceToFinalGroup
        addBoth("addSourceToFinalGroup adds use", u"addSourceToFinalGroup"_s, {u"Sub"_s}, f,
                edited(f, proxyGroup, u"Proxy = select, HK, select, @Sub/a, use=Sub\n"_s));
        const QString toNodes = edited(f, finalRule, u"FINAL,Nodes\n"_s);
        // A source already listed in use leaves the text as it was.
        addBoth("addSourceToFinalGroup keeps the text when the source is there", u"addSourceToFinalGroup"_s,
                {u"Sub"_s}, toNodes, toNodes);
        // A new source joins the existing use list with "|", and the line keeps its indentation.
        addBoth("addSourceToFinalGroup keeps indentation", u"addSourceToFinalGroup"_s, {u"Other"_s}, toNodes,
                edited(toNodes, u"  Nodes = select, @Sub/a, @Sub/b, use=Sub\n"_s,
                       u"  Nodes = select, @Sub/a, @Sub/b, use=Sub|Other\n"_s));
        const QString toAuto = edited(f, finalRule, u"FINAL,Auto\n"_s);
        addBoth("addSourceToFinalGroup leaves a url-test group", u"addSourceToFinalGroup"_s, {u"Sub"_s}, toAuto,
                toAuto);

        // remove
        {
            // Removing the proxy named "select" deletes its line and takes it out of member lists,
            // but the group type "select" at the head of each list stays.
            QString expected = edited(f, u"select = trojan, sel.example.com, 443\n"_s, QString());
            expected = edited(expected, proxyGroup, u"Proxy = select, HK, @Sub/a\n"_s);
            expected = edited(expected, u"url-test, HK, select, url"_s, u"url-test, HK, url"_s);
            addBoth("remove a proxy named like a group type", u"remove"_s, {u"select"_s, u"Proxy"_s}, f, expected);
        }
        {
            // Removing a subscription deletes its line, its "@Sub/" members and its name from use
            // lists. A group left with nothing gets REJECT and loses its indentation.
            QString expected = edited(f, tail + u"\n"_s, QString());
            expected = edited(expected, proxyGroup, u"Proxy = select, HK, select\n"_s);
            expected = edited(expected, u"  Nodes = select, @Sub/a, @Sub/b, use=Sub\n"_s, u"Nodes = select, REJECT\n"_s);
            expected = edited(expected, mixed, u"Mixed = select, Legacy, HK, use=Legacy\n"_s);
            addBoth("remove a subscription leaves REJECT in a group of its nodes only", u"remove"_s,
                    {u"Sub"_s, u"Subscription"_s}, f, expected);
        }
        {
            // A legacy policy-path group is removed both as a member and from use lists, so
            // "use=Legacy|Sub" becomes "use=Sub".
            QString expected = edited(f, u"Legacy = select, policy-path=https://legacy.example.com/list\n"_s, QString());
            expected = edited(expected, mixed, u"Mixed = select, HK, use=Sub\n"_s);
            addBoth("remove a legacy subscription group", u"remove"_s, {u"Legacy"_s, u"Proxy Group"_s}, f, expected);
        }
        // Rules that name the removed group stay in the text.
        addBoth("remove a group leaves the rules that name it", u"remove"_s, {u"Auto"_s, u"Proxy Group"_s}, f,
                edited(f, u"Auto = url-test, HK, select, url=http://t.example.com/, interval=600\n"_s, QString()));
        {
            // Removing a plain proxy can leave "Proxy Speed = select" with no members. Unlike the
            // subscription case, no REJECT is added.
            QString expected = edited(f, u"HK = ss, hk.example.com, 443\n"_s, QString());
            expected = edited(expected, proxyGroup, u"Proxy = select, select, @Sub/a\n"_s);
            expected = edited(expected, u"url-test, HK, select"_s, u"url-test, select"_s);
            expected = edited(expected, u"Proxy Speed = select, HK\n"_s, u"Proxy Speed = select\n"_s);
            expected = edited(expected, mixed, u"Mixed = select, Legacy, use=Legacy|Sub\n"_s);
            addBoth("remove a proxy can leave a group without members", u"remove"_s, {u"HK"_s, u"Proxy"_s}, f,
                    expected);
        }
        // Removing an unended last line also takes the line feed before it, so the text stays
        // unended.
        addBoth("remove the last line of a text without final line feed", u"remove"_s, {u"B"_s, u"Proxy"_s},
                u"[Proxy]\nA = ss\nB = ss"_s, u"[Proxy]\nA = ss"_s);
        // A "#" line of the same name is not an entry, so the text comes back unchanged.
        addBoth("remove keeps a commented line of that name", u"remove"_s, {u"Gone"_s, u"Proxy"_s}, f, f);

        // replace
        addBoth("replace keeps the line's ending", u"replace"_s,
                {u"HK"_s, u"Proxy"_s, u"HK = ss, new.example.com, 443"_s}, f,
                edited(f, u"HK = ss, hk.example.com, 443\n"_s, u"HK = ss, new.example.com, 443\n"_s));
        // Only the first line with that name is replaced.
        addBoth("replace changes only the first line of that name", u"replace"_s, {u"A"_s, u"Proxy"_s, u"A = 3"_s},
                u"[Proxy]\nA = 1\nA = 2\n"_s, u"[Proxy]\nA = 3\nA = 2\n"_s);
        // A null expected value means replace must return no result.
        addBoth("replace finds nothing commented out with #", u"replace"_s, {u"Gone"_s, u"Proxy"_s, u"Gone = x"_s},
                f, QString());
        addBoth("replace never matches a ; line", u"replace"_s, {u"Muted"_s, u"Proxy"_s, u"Muted = x"_s}, f,
                QString());
        // HK exists only in the Proxy section, so searching Proxy Group finds nothing.
        addBoth("replace looks only in the section", u"replace"_s, {u"HK"_s, u"Proxy Group"_s, u"HK = x"_s}, f,
                QString());
    }
    void edits()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, args);
        QFETCH(QString, input);
        QFETCH(QString, expected);

        // Each operation name picks one ConfigText call, and args holds its arguments in order.
        std::optional<QString> result;
        if (operation == u"insert")
            result = ConfigText::insert(args[0], args[1], input);
        else if (operation == u"setGeneral")
            result = ConfigText::setGeneral(args[0], args[1], input);
        else if (operation == u"addToFinalGroup")
            result = ConfigText::addToFinalGroup(args[0], input);
        else if (operation == u"addSourceToFinalGroup")
            result = ConfigText::addSourceToFinalGroup(args[0], input);
        else if (operation == u"remove")
            result = ConfigText::remove(args[0], args[1], input);
        else if (operation == u"replace")
            result = ConfigText::replace(args[0], args[1], args[2], input);
        else
            QFAIL("unknown operation");

        if (expected.isNull()) {
            // On failure, the message shows the text that was returned against expectations.
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
            return;
        }
        QVERIFY(result);
        QCOMPARE(*result, expected);
        // The two group edits hand back the caller's own text when they change nothing.
        if (expected == input && operation.startsWith(u"add"))
            QVERIFY(result->isSharedWith(input));
    }

    // The line a removal takes out, and the file's numbering got back from the text without it:
    // every line it left unedited is found where the map puts it.
    void removedLine_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("section");
        // Line numbers count from 1.
        QTest::addColumn<int>("expected"); // 0: none
        const QString f = fixture();
        const auto all = [](const char *name, const QString &input, const QString &entry, const QString &section,
                             int expected) {
            QTest::newRow(name) << input << entry << section << expected;
            QTest::newRow(QByteArray(QByteArray(name) + " (CR LF)").constData()) << crlf(input) << entry << section
                                                                                  << expected;
            QTest::newRow(QByteArray(QByteArray(name) + " (BOM)").constData()) << marked(input) << entry << section
                                                                                << expected;
        };
        const QString small = u"[Proxy]\nA = ss, a, 1\n# B = ss, old, 1\nB = ss, b, 2\n\n[Proxy Group]\n"
                              u"Office = subnet, default=DIRECT, TYPE:WIRED=B\nMain = select, A, B\n[Rule]\nFINAL,Main"_s;
        all("a node after a commented namesake", small, u"B"_s, u"Proxy"_s, 4);
        all("the first entry", small, u"A"_s, u"Proxy"_s, 2);
        all("not in that section", small, u"Office"_s, u"Proxy"_s, 0);
        all("a group", small, u"Main"_s, u"Proxy Group"_s, 8);
        all("fixture", f, u"HK"_s, u"Proxy"_s, int(f.left(f.indexOf(u"\nHK = "_s)).count(u'\n')) + 2);
    }
    void removedLine()
    {
        QFETCH(QString, input);
        QFETCH(QString, name);
        QFETCH(QString, section);
        QFETCH(int, expected);
        const std::optional<qint64> line = ConfigText::removedLine(name, section, input);
        QCOMPARE(line, expected ? std::optional<qint64>(expected) : std::nullopt);
        if (!line)
            return;
        const QStringList before = input.split(u'\n');
        const QStringList after = ConfigText::remove(name, section, input).split(u'\n');
        // Splitting on LF keeps any CR inside the lines, so the removal must take exactly one line
        // out.
        QCOMPARE(after.size(), before.size() - 1);
        for (qsizetype n = 1; n <= after.size(); ++n) {
            const qsizetype onDisk = n >= *line ? n + 1 : n;
            // Group lines may lose the member; every other line is the file's.
            const std::optional<ConfigText::EntryAt> entry = ConfigText::entryAt(onDisk, input);
            // Lines in Proxy Group are not compared, since remove may rewrite their member lists.
            if (!entry || entry->section != u"Proxy Group")
                QCOMPARE(after[n - 1], before[onDisk - 1]);
        }
    }

    void entryAt_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<qint64>("line");
        QTest::addColumn<QStringList>("expected"); // section, key; empty: none
        const QString text = u"top = 1\n[Proxy]\n  A = ss, a, 1\n# B = ss, b, 2\n\n[Proxy Group]\n"
                             u"Office = subnet, TYPE:WIRED=A\n[Rule]\nFINAL,Main"_s;
        const std::pair<const char *, QString> variants[] = { { "", text }, { " (CR LF)", crlf(text) },
            { " (BOM)", marked(text) } };
        for (const auto &variant : variants) {
            const QString &input = variant.second;
            const QByteArray suffix = variant.first;
            const auto row = [&suffix](const char *name) -> QTestData & {
                return QTest::newRow(QByteArray(QByteArray(name) + suffix).constData());
            };
            // An entry above every header reports an empty section name.
            row("before every header") << input << qint64(1) << QStringList{u""_s, u"top"_s};
            row("header") << input << qint64(2) << QStringList();
            // The key comes back without its indentation.
            row("indented entry") << input << qint64(3) << QStringList{u"Proxy"_s, u"A"_s};
            row("comment") << input << qint64(4) << QStringList();
            row("blank") << input << qint64(5) << QStringList();
            row("group") << input << qint64(7) << QStringList{u"Proxy Group"_s, u"Office"_s};
            row("rule without =") << input << qint64(9) << QStringList();
            row("zero") << input << qint64(0) << QStringList();
            row("past the end") << input << qint64(10) << QStringList();
        }
    }
    void entryAt()
    {
        QFETCH(QString, input);
        QFETCH(qint64, line);
        QFETCH(QStringList, expected);
        const std::optional<ConfigText::EntryAt> entry = ConfigText::entryAt(line, input);
        if (expected.isEmpty()) {
            QVERIFY(!entry);
            return;
        }
        QVERIFY(entry);
        QCOMPARE(entry->section, expected[0]);
        QCOMPARE(entry->key, expected[1]);
    }

    void lines_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected");

        const QString f = fixture();
        const auto both = [](const char *name, const QString &section, const QString &input,
                             const QStringList &expected) {
            QTest::newRow(name) << section << input << expected;
            QTest::newRow(QByteArray(QByteArray(name) + " (CR LF)").constData()) << section << crlf(input) << expected;
            QTest::newRow(QByteArray(QByteArray(name) + " (BOM)").constData()) << section << marked(input) << expected;
        };
        // lines returns the section's non-blank lines, trimmed, without "#" and ";" lines.
        both("rules", u"Rule"_s, f, {u"DOMAIN-SUFFIX,example.com,Auto"_s, u"FINAL,Proxy"_s});
        both("trimmed, without ; and # lines", u"Proxy"_s, f,
             {u"HK = ss, hk.example.com, 443"_s, u"Proxy Speed = ss, selector.example.com, 443"_s,
              u"select = trojan, sel.example.com, 443"_s});
        both("indented entries come back trimmed", u"General"_s, f,
             {u"loglevel = info"_s, u"ipv6=true"_s, u"http-listen = 127.0.0.1:6252"_s});
        // An empty section name selects the lines before the first header. "//" does not mark a
        // comment there.
        both("lines before the first header", QString(u""_s), u"top = 1\n// not a comment here\n[A]\nx = 2\n"_s,
             {u"top = 1"_s, u"// not a comment here"_s});
        // Every block of a repeated section is returned, in text order.
        both("every block of a repeated section", u"Rule"_s, u"[Rule]\nA\n[Proxy]\nB\n[Rule]\nC"_s,
             {u"A"_s, u"C"_s});
        // Sections match by exact name, so "[rule]" and "[ Rule ]" give nothing.
        both("section names are exact", u"Rule"_s, u"[rule]\nA\n[ Rule ]\nB\n"_s, {});
        both("first section", u"General"_s, u"[General]\napi-listen = 127.0.0.1:6170\n"_s,
             {u"api-listen = 127.0.0.1:6170"_s});
    }
    void lines()
    {
        QFETCH(QString, section);
        QFETCH(QString, input);
        QFETCH(QStringList, expected);
        QCOMPARE(ConfigText::lines(section, input), expected);
    }

    void names_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("expected");
        // Fixture names come from the Proxy, Proxy Group and Subscription sections. A ";" line
        // adds its key with the semicolon, ";Muted", while the "#Gone" line adds nothing.
        const QStringList all{u"HK"_s, u"Proxy Speed"_s, u"select"_s, u";Muted"_s, u"Proxy"_s, u"Auto"_s,
                              u"Nodes"_s, u"Legacy"_s, u"Mixed"_s, u"Sub"_s};
        QTest::newRow("fixture") << fixture() << all;
        QTest::newRow("fixture (CR LF)") << crlf(fixture()) << all;
        QTest::newRow("first section behind a byte-order mark") << u"\uFEFF[Proxy]\nHK = ss, a, 1\n"_s
                                                                << QStringList{u"HK"_s};
        // General keys and lines without "=" are left out, but " = empty key" adds an empty name.
        QTest::newRow("other sections and lines without = do not count")
            << u"[General]\na = 1\n[Proxy]\nlonely\n = empty key\n[Rule]\nFINAL,X\n"_s << QStringList{u""_s};
    }
    void names()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, expected);
        const QSet<QString> names = ConfigText::names(input);
        QCOMPARE(names, QSet<QString>(expected.cbegin(), expected.cend()));
    }

    // Text an edit writes must stay on its line: a break in it would add a rule or a header.
    void lineBreaksInFieldsAreRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("field");
        // Each operation is tried with an LF and with a CR, in a value that would otherwise start
        // a "[General]" header on a line of its own.
        for (const QString &brk : {u"\n"_s, u"\r"_s}) {
            const QString name = brk == u"\n" ? u"LF"_s : u"CR"_s;
            for (const QString &operation : {u"insert"_s, u"setGeneral key"_s, u"setGeneral value"_s,
                                             u"addToFinalGroup"_s, u"addSourceToFinalGroup"_s, u"replace"_s})
                QTest::addRow("%s, %s", qPrintable(operation), qPrintable(name))
                    << operation << u"x"_s + brk + u"[General]"_s;
        }
    }
    void lineBreaksInFieldsAreRefused()
    {
        QFETCH(QString, operation);
        QFETCH(QString, field);
        // The text has a General key, a select group and a final rule naming it, so each edit
        // would have something to change.
        const QString text = u"[General]\nipv6 = true\n[Proxy Group]\nG = select, A\n[Rule]\nFINAL,G\n"_s;
        const QString thrown = thrownMessage([&] {
            if (operation == u"insert")
                ConfigText::insert(field, u"Rule", text);
            else if (operation == u"setGeneral key")
                ConfigText::setGeneral(field, u"1", text);
            else if (operation == u"setGeneral value")
                ConfigText::setGeneral(u"ipv6", field, text);
            else if (operation == u"addToFinalGroup")
                ConfigText::addToFinalGroup(field, text);
            else if (operation == u"addSourceToFinalGroup")
                ConfigText::addSourceToFinalGroup(field, text);
            else
                ConfigText::replace(u"G", u"Proxy Group", u"G = select, "_s + field, text);
        });
        // The row passes only when the message caught by thrownMessage is batchInvalidFields.
        QCOMPARE(thrown, EditMessages::batchInvalidFields);
    }
};

PALVEX_TEST_GUILESS_MAIN(ConfigTextTest)
#include "tst_configtext.moc"
