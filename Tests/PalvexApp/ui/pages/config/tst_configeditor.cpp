// The profile text editor: the line colouring, the line numbers of the ruler, the faulty-line
// mark and its caret, and line ends that come back as they were given.
#include "ui/pages/config/ConfigEditor.h"
#include "ui/pages/config/ConfigHighlighter.h"

#include "ui/kit/DesignSystem.h"

#include "UiTestSupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using Rule = ConfigHighlighter::LineRule;

Q_DECLARE_METATYPE(ConfigHighlighter::LineRule)

namespace {

// The format the highlighter gave the character at `offset` of the first block.
QTextCharFormat formatAt(const ConfigEditor &editor, int offset)
{
    const QTextBlock block = editor.document()->begin();
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (offset >= range.start && offset < range.start + range.length)
            return range.format;
    return {};
}

QList<int> numbers(const QList<LineNumberRuler::Marker> &markers)
{
    QList<int> out;
    for (const LineNumberRuler::Marker &marker : markers)
        out.append(marker.number);
    return out;
}

} // namespace

class TestConfigEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> window;

    ConfigEditor *makeEditor(const QString &text, QSize size = { 600, 400 })
    {
        window.reset(UiTestSupport::makePage(DS::Scheme::light, size));
        auto *editor = new ConfigEditor(window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(editor);
        editor->setText(text);
        window->show();
        QApplication::processEvents();
        return editor;
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }
    void cleanup() { window.reset(); }

    void lineRules_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Rule>("rule");
        QTest::newRow("indented comment") << u"  # a"_s << Rule { Rule::comment, -1 };
        QTest::newRow("semicolon comment") << u"; old"_s << Rule { Rule::comment, -1 };
        QTest::newRow("slash comment") << u"\t// note"_s << Rule { Rule::comment, -1 };
        QTest::newRow("key and value with a note") << u"x = 1 # note"_s << Rule { Rule::keyValue, 2 };
        QTest::newRow("= wins over an earlier ,") << u"a,b=c"_s << Rule { Rule::keyValue, 3 };
        QTest::newRow("rule line") << u"DOMAIN-SUFFIX,example.com,DIRECT"_s << Rule { Rule::keyValue, 13 };
        QTest::newRow("header") << u"[General]"_s << Rule { Rule::header, -1 };
        QTest::newRow("header with blanks") << u" [General] "_s << Rule { Rule::header, -1 };
        QTest::newRow("header with an ideographic space") << u"\u3000[General]"_s << Rule { Rule::header, -1 };
        QTest::newRow("unclosed header") << u"[General"_s << Rule {};
        QTest::newRow("unclosed header with =") << u"[General=1"_s << Rule { Rule::keyValue, 8 };
        QTest::newRow("plain") << u"just words"_s << Rule {};
        QTest::newRow("empty") << QString() << Rule {};
    }

    void lineRules()
    {
        QFETCH(QString, line);
        QFETCH(Rule, rule);
        QCOMPARE(ConfigHighlighter::rule(line), rule);
    }

    // The rules reach the text: semibold keys, values and notes in ink2, comments in ink3.
    void colouring()
    {
        ConfigEditor *editor = makeEditor(u"x = 1 # note"_s);
        const QColor ink2 = DS::color(DS::ColorToken::ink2, DS::Scheme::light);
        QCOMPARE(formatAt(*editor, 0).fontWeight(), int(QFont::DemiBold));
        QCOMPARE(formatAt(*editor, 1).fontWeight(), int(QFont::DemiBold));
        QVERIFY(formatAt(*editor, 0).foreground().color() != ink2);
        QCOMPARE(formatAt(*editor, 2).foreground().color(), ink2);
        QCOMPARE(formatAt(*editor, 11).foreground().color(), ink2);

        editor->setText(u"  # a"_s);
        QCOMPARE(formatAt(*editor, 4).foreground().color(), DS::color(DS::ColorToken::ink3, DS::Scheme::light));
        editor->setText(u" [General] "_s);
        QCOMPARE(formatAt(*editor, 3).foreground().color(), DS::color(DS::ColorToken::accent, DS::Scheme::light));
        QCOMPARE(formatAt(*editor, 3).fontWeight(), int(QFont::DemiBold));

        // A scheme change recolours.
        DS::applyScheme(window.get(), DS::Scheme::dark);
        QApplication::processEvents();
        QCOMPARE(formatAt(*editor, 3).foreground().color(), DS::color(DS::ColorToken::accent, DS::Scheme::dark));
    }

    void markers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("empty") << QString() << QList<int> { 1 };
        QTest::newRow("final line feed") << u"a\n"_s << QList<int> { 1, 2 };
        QTest::newRow("no final line feed") << u"a\nb"_s << QList<int> { 1, 2 };
        QTest::newRow("CR LF") << u"a\r\nb\r\n"_s << QList<int> { 1, 2, 3 };
        QTest::newRow("lone CR") << u"a\rb"_s << QList<int> { 1, 2 };
    }

    void markers()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, expected);
        ConfigEditor *editor = makeEditor(text);
        QCOMPARE(numbers(LineNumberRuler::markers(*editor)), expected);
    }

    // A line wrapped over three fragments has one number, at its first fragment.
    void wrappedLineNumberedOnce()
    {
        ConfigEditor *editor = makeEditor(u"x = "_s + QString(300, u'a') + u"\nnext"_s, { 300, 400 });
        const QTextBlock first = editor->document()->begin();
        QVERIFY(first.layout()->lineCount() >= 3);
        const QList<LineNumberRuler::Marker> markers = LineNumberRuler::markers(*editor);
        QCOMPARE(numbers(markers), (QList<int> { 1, 2 }));
        QCOMPARE(markers[0].rect.height(), first.layout()->lineAt(0).height());
        QVERIFY(markers[1].rect.top() >= markers[0].rect.top() + 3 * markers[0].rect.height() - 1);
    }

    void errorLine_data()
    {
        QTest::addColumn<qint64>("line");
        QTest::addColumn<bool>("tinted");
        QTest::addColumn<int>("tintStart");
        QTest::addColumn<int>("tintLength");
        QTest::addColumn<int>("caret"); // -1: unchanged
        // "a\nb\nc\nd\ne": line n starts at 2(n − 1).
        QTest::newRow("line 3") << qint64(3) << true << 4 << 2 << 4;
        QTest::newRow("last line") << qint64(5) << true << 8 << 1 << 8;
        QTest::newRow("zero") << qint64(0) << false << 0 << 0 << -1;
        QTest::newRow("negative") << qint64(-1) << false << 0 << 0 << -1;
        QTest::newRow("beyond") << qint64(9) << false << 0 << 0 << -1;
        QTest::newRow("end of text") << qint64(6) << false << 0 << 0 << 9;
    }

    void errorLine()
    {
        QFETCH(qint64, line);
        QFETCH(bool, tinted);
        QFETCH(int, tintStart);
        QFETCH(int, tintLength);
        QFETCH(int, caret);
        ConfigEditor *editor = makeEditor(u"a\nb\nc\nd\ne"_s);
        QTextCursor start = editor->textCursor();
        start.setPosition(1);
        editor->setTextCursor(start);

        editor->setErrorLine(line);
        QCOMPARE(editor->markedRange().has_value(), tinted);
        QCOMPARE(editor->extraSelections().size(), tinted ? 1 : 0);
        if (tinted) {
            QCOMPARE(*editor->markedRange(), std::pair(tintStart, tintLength));
            QColor expected = DS::color(DS::ColorToken::fail, DS::Scheme::light);
            expected.setAlphaF(0.16f);
            QCOMPARE(editor->extraSelections().first().format.background().color(), expected);
        }
        QCOMPARE(editor->textCursor().position(), caret < 0 ? 1 : caret);
        QCOMPARE(editor->ruler()->errorLine(), std::optional<qint64>(line));
        // Marking never touches the text or its undo history.
        QCOMPARE(editor->text(), u"a\nb\nc\nd\ne"_s);
        QVERIFY(!editor->document()->isUndoAvailable());

        editor->setErrorLine(std::nullopt);
        QVERIFY(!editor->markedRange());
        QVERIFY(editor->extraSelections().isEmpty());
        QCOMPARE(editor->ruler()->errorLine(), std::nullopt);
    }

    // The same line again does not move a caret the user has moved since; a new text clears it.
    void sameErrorLineKeepsTheCaret()
    {
        ConfigEditor *editor = makeEditor(u"a\nb\nc\nd\ne"_s);
        editor->setErrorLine(3);
        QCOMPARE(editor->textCursor().position(), 4);
        QTextCursor moved = editor->textCursor();
        moved.setPosition(8);
        editor->setTextCursor(moved);
        editor->setErrorLine(3);
        QCOMPARE(editor->textCursor().position(), 8);
        QVERIFY(editor->markedRange());
    }

    // The page writes back what the user typed: an equal text changes nothing (caret, undo),
    // and line ends stay as they were, a new line taking the text's own.
    void lineEndsAndEqualTexts()
    {
        ConfigEditor *editor = makeEditor(u"[General]\r\nloglevel = info\r\n"_s);
        QStringList edits;
        connect(editor, &ConfigEditor::textEdited, this, [&](const QString &text) { edits.append(text); });
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(9); // the end of "[General]"
        editor->setTextCursor(cursor);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, u"a = 1"_s);
        QCOMPARE(edits.last(), u"[General]\r\na = 1\r\nloglevel = info\r\n"_s);
        QCOMPARE(editor->text(), edits.last());

        const int caret = editor->textCursor().position();
        editor->setText(edits.last()); // the page's own update
        QCOMPARE(editor->textCursor().position(), caret);
        QVERIFY(editor->document()->isUndoAvailable());

        editor->undo();
        QVERIFY(!edits.isEmpty());
        QVERIFY(editor->text().endsWith(u"loglevel = info\r\n"_s));

        // Mixed ends come back byte for byte while untouched, and a lone CR stays a CR.
        editor->setText(u"a\r\nb\nc\rd"_s);
        QCOMPARE(editor->text(), u"a\r\nb\nc\rd"_s);
        cursor = QTextCursor(editor->document());
        cursor.movePosition(QTextCursor::End);
        editor->setTextCursor(cursor);
        QTest::keyClicks(editor, u"x"_s);
        QCOMPARE(edits.last(), u"a\r\nb\nc\rdx"_s);
        // No-break spaces are not turned into spaces.
        editor->setText(u"a\u00A0= b"_s);
        QCOMPARE(editor->text(), u"a\u00A0= b"_s);
        cursor.movePosition(QTextCursor::End);
        editor->setTextCursor(cursor);
        QTest::keyClicks(editor, u"c"_s);
        QCOMPARE(edits.last(), u"a\u00A0= bc"_s);
    }

    // Every byte the user did not touch comes back: characters the text document would start a
    // line at, or keep in a line but treat in its own way, survive one edit on another line.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("atEnd");
        const QString nul(QChar(0));
        QTest::newRow("line and paragraph separators")
            << u"edit\n# one\u2029# two\r\n[General]\nloglevel = info\u2028# same line\n"_s << false;
        QTest::newRow("paragraph separator then CR LF") << u"edit\n# one\u2029# two\r\n"_s << false;
        QTest::newRow("lone CR") << u"edit\na\rb\r\nc\r"_s << false;
        QTest::newRow("NUL") << (u"edit\n# a"_s + nul + u"b\nc"_s) << false;
        QTest::newRow("byte-order mark") << u"\uFEFF[General]\r\nloglevel = info\r\nedit"_s << true;
        QTest::newRow("frame marks") << u"edit\na\uFDD0b\uFDD1c"_s << false;
        QTest::newRow("vertical tab and file separator") << u"edit\na\vb\u001Cc"_s << false;
        QTest::newRow("folded line") << (u"edit\n# "_s + QString(30000, u'x') + u"\r\nz"_s) << false;
    }

    void roundTrip()
    {
        QFETCH(QString, input);
        QFETCH(bool, atEnd);
        ConfigEditor *editor = makeEditor(input);
        QCOMPARE(editor->text(), input);
        QString edited;
        connect(editor, &ConfigEditor::textEdited, this, [&](const QString &text) { edited = text; });
        QTextCursor cursor(editor->document());
        if (atEnd)
            cursor.movePosition(QTextCursor::End);
        editor->setTextCursor(cursor);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_X);
        QCOMPARE(edited, atEnd ? input + u"x"_s : u"x"_s + input);
        QCOMPARE(editor->text(), edited);
        editor->undo();
        QCOMPARE(editor->text(), input);
    }

    // A long profile is coloured where it shows: the lines in view after a scroll, a paint and a
    // scheme change have their colours, whichever line was coloured before; an edit far down
    // colours its line at once.
    void longTextColouredWhereShown()
    {
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines.append(i % 3 == 0 ? u"# note %1"_s.arg(i) : i % 3 == 1 ? u"key%1 = value"_s.arg(i) : u"plain %1"_s.arg(i));
        ConfigEditor *editor = makeEditor(lines.join(u'\n'));
        ConfigHighlighter *highlighter = editor->highlighter();
        const auto shownColoured = [&] {
            int shown = 0;
            for (const LineNumberRuler::Marker &marker : LineNumberRuler::visibleMarkers(*editor)) {
                const QTextBlock block = editor->document()->findBlockByNumber(marker.number - 1);
                if (!highlighter->coloured(block) || block.layout()->formats() != highlighter->formats(block.text()))
                    return -1;
                ++shown;
            }
            return shown;
        };
        QVERIFY(shownColoured() > 5);
        QVERIFY(!highlighter->coloured(editor->document()->findBlockByNumber(4000)));

        editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum() / 2);
        editor->viewport()->grab(); // a paint
        QVERIFY(editor->firstShownBlock().blockNumber() > 1000);
        QVERIFY(shownColoured() > 5);

        DS::applyScheme(window.get(), DS::Scheme::dark);
        QApplication::processEvents();
        QVERIFY(shownColoured() > 5);
        const QTextBlock shown = editor->firstShownBlock();
        const QTextBlock comment = shown.blockNumber() % 3 == 0 ? shown : shown.next().blockNumber() % 3 == 0 ? shown.next() : shown.next().next();
        QCOMPARE(comment.layout()->formats().value(0).format.foreground().color(), DS::color(DS::ColorToken::ink3, DS::Scheme::dark));

        // Far below the view: a plain line becomes a key line.
        QTextCursor cursor(editor->document()->findBlockByNumber(4997));
        QCOMPARE(cursor.block().text(), u"plain 4997"_s);
        cursor.insertText(u"k = "_s);
        QVERIFY(highlighter->coloured(cursor.block()));
        QCOMPARE(cursor.block().layout()->formats(), highlighter->formats(u"k = plain 4997"_s));
        QCOMPARE(cursor.block().layout()->formats().size(), 2);
    }

    // The document of a long text outlives its editor: the next editor given the same text takes
    // it over with the user's edits, the line ends and the fold as they were, and a history of its
    // own; another text is laid out anew.
    void longTextKeptForTheNextEditor()
    {
        QString text = u"[General]\r\n"_s;
        for (int i = 0; i < 1500; ++i)
            text += u"DOMAIN-SUFFIX,site%1.example,DIRECT\r\n"_s.arg(i);
        text += u"# "_s + QString(ConfigEditor::foldAbove + 10, u'A') + u"\r\nFINAL,DIRECT"_s;
        ConfigEditor *editor = makeEditor(text);
        QTextCursor cursor(editor->document()->findBlockByNumber(1));
        cursor.insertText(u"# "_s);
        const QString edited = editor->text();
        QVERIFY(edited.startsWith(u"[General]\r\n# DOMAIN-SUFFIX,site0"_s));
        const QTextDocument *first = editor->document();
        // The page goes, its window stays.
        const auto nextEditor = [&](const QString &shown) {
            delete editor;
            editor = new ConfigEditor(window.get());
            window->layout()->addWidget(editor);
            editor->setText(shown);
            QApplication::processEvents();
        };
        nextEditor(edited);
        QVERIFY(editor->document() == first);
        QCOMPARE(editor->text(), edited);
        QCOMPARE(editor->foldedLineCount(), 1);
        QVERIFY(!editor->document()->isUndoAvailable());
        QVERIFY(editor->highlighter()->coloured(editor->document()->findBlockByNumber(1)));
        QCOMPARE(editor->document()->findBlockByNumber(1).layout()->formats().value(0).format.foreground().color(),
                 DS::color(DS::ColorToken::ink3, DS::Scheme::light));
        // Typing goes on from there, line ends as given.
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, u"X"_s);
        QCOMPARE(editor->text(), edited + u"X"_s);

        nextEditor(text);
        QVERIFY(editor->document() != first);
        QCOMPARE(editor->text(), text);
        QCOMPARE(editor->foldedLineCount(), 1);
    }

    // A megabyte line is shown folded and laid out in part; every edit that would change it or
    // join it to another line is refused, while the lines around it stay editable.
    void foldedLineIsKept()
    {
        const QString blob = u"# "_s + QString(1000000, u'A');
        const QString input = u"a\n"_s + blob + u"\nb"_s;
        ConfigEditor *editor = makeEditor(input);
        QCOMPARE(editor->foldedLineCount(), 1);
        const QTextBlock fold = editor->document()->findBlockByNumber(1);
        QVERIFY(fold.text().size() < 4000);
        QVERIFY(fold.text().contains(ConfigEditor::foldMark));
        QCOMPARE(numbers(LineNumberRuler::markers(*editor)), (QList<int> { 1, 2, 3 }));
        editor->setFocus();

        const auto at = [&](int position, int anchor = -1) {
            QTextCursor cursor(editor->document());
            cursor.setPosition(anchor < 0 ? position : anchor);
            if (anchor >= 0)
                cursor.setPosition(position, QTextCursor::KeepAnchor);
            editor->setTextCursor(cursor);
        };
        const int start = fold.position();
        const int stop = start + fold.length() - 1;
        at(start + 5);
        QTest::keyClick(editor, Qt::Key_Y); // inside
        at(stop);
        QTest::keyClick(editor, Qt::Key_Return); // at its end
        at(stop + 1);
        QTest::keyClick(editor, Qt::Key_Backspace); // joins the next line to it
        at(start - 1);
        QTest::keyClick(editor, Qt::Key_Delete); // joins it to the line before
        at(start);
        QTest::keyClick(editor, Qt::Key_Backspace);
        at(stop + 1, 0);
        QTest::keyClick(editor, Qt::Key_Delete); // a selection over it
        at(start + 2);
        QTest::keySequence(editor, QKeySequence::Cut);
        QCOMPARE(editor->text(), input);
        QCOMPARE(editor->foldedLineCount(), 1);

        // Beside it: typing before the line end above and at the start of the line below.
        at(start - 1);
        QTest::keyClick(editor, Qt::Key_C);
        at(editor->document()->findBlockByNumber(2).position());
        QTest::keyClick(editor, Qt::Key_D);
        QCOMPARE(editor->text(), u"ac\n"_s + blob + u"\ndb"_s);
        // A new line below it, from the start of the next line.
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(editor->text(), u"ac\n"_s + blob + u"\nd\nb"_s);
    }
};

PALVEX_TEST_MAIN(TestConfigEditor)
#include "tst_configeditor.moc"
