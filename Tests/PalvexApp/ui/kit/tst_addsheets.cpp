// The sheet blocks and the add sheets: enabling, busy titles, success closing, failure keeping the
// fields, the format error's example, Escape and Enter, cancelling while an attempt runs; the
// interval picker's choices.
#include "ui/kit/AddSheets.h"
#include "ui/kit/Buttons.h"
#include "ui/kit/SheetBlocks.h"

#include "shell/Localizer.h"

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QCoro/QCoroSignal>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Keeps each text the sheets copy, in order, so a test can read what the copy-example button put
// there.
struct RecordingClipboard : Clipboard {
    QStringList texts;
    void setText(const QString &text) override { texts << text; }
};

// A Core stand-in whose answer the test releases.
class Gate : public QObject {
    Q_OBJECT
public:
    // Every input the sheet submitted, in order; its size is the number of attempts that started.
    QStringList inputs;
    // Counts the attempts that got past the gate and returned their answer.
    int answered = 0;
    // What each released attempt returns: a message is a failure the sheet shows, nullopt a
    // success that closes it.
    std::optional<QString> answer;
    // Wakes every attempt that is waiting on open at that moment, all at once.
    void release() { Q_EMIT open(); }
Q_SIGNALS:
    void open();
};

// The attempt function handed to the sheets. It records the input before it first suspends, so
// inputs grows as soon as the sheet starts the task. It then waits for release and returns the
// answer as it stands at that point, not as it stood when the attempt began.
QCoro::Task<std::optional<QString>> held(Gate *gate, QString input)
{
    gate->inputs << input;
    // Resumes on the next emission of open; the attempt stays pending until then.
    co_await qCoro(gate, &Gate::open);
    ++gate->answered;
    co_return gate->answer;
}

} // namespace

// One temporary home and one recording clipboard serve every test in the class.
class TestAddSheets : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    RecordingClipboard clipboard;

private Q_SLOTS:
    // Rendering is set up once, before any widget is made.
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
    }

    void nodeSheetAttempts()
    {
        Gate gate;
        AddNodeSheet sheet(clipboard, [&](QString input) { return held(&gate, std::move(input)); });
        CapsuleButton *primary = sheet.footer()->primaryButton();
        QVERIFY(!primary->isEnabled());
        QVERIFY(sheet.inputField()->placeholderShown());
        QVERIFY(sheet.inputField()->placeholderShown());
        sheet.inputField()->setText(u"   "_s);
        QVERIFY(!sheet.inputField()->placeholderShown()); // spaces count
        // Text made only of spaces already enables the button; nothing is trimmed before that
        // check.
        QVERIFY(primary->isEnabled());
        sheet.inputField()->setText(QString());
        QVERIFY(sheet.inputField()->placeholderShown());
        QVERIFY(!primary->isEnabled());

        // A failure keeps the text and shows the message with the example.
        sheet.inputField()->setText(u"ss://broken"_s);
        // Set before the click, but held reads it only after release, so it can still be changed
        // while the attempt waits.
        gate.answer = u"第 1 行格式不正确：缺少“名称 =”"_s;
        primary->click();
        // The sheet is busy at once because held has suspended without answering.
        QVERIFY(sheet.busy());
        QCOMPARE(primary->text(), u"检查中…"_s);
        QVERIFY(!primary->isEnabled());
        primary->click(); // disabled: no second attempt
        gate.release();
        QTRY_VERIFY(!sheet.busy());
        // Only one input is recorded, so the click on the disabled button started no attempt.
        QCOMPARE(gate.inputs, QStringList{u"ss://broken"_s});
        QCOMPARE(primary->text(), u"添加"_s);
        QVERIFY(primary->isEnabled());
        QCOMPARE(sheet.inputField()->text(), u"ss://broken"_s);
        QVERIFY(sheet.footer()->errorView());
        auto *copy = sheet.footer()->errorView()->findChild<QAbstractButton *>(u"copyExample"_s);
        QVERIFY(copy);
        copy->click();
        // The copy button copies the sheet's example line, not the error text.
        QCOMPARE(clipboard.texts.last(), AddSheetTexts::exampleLine);

        // Another failure replaces the message; a success closes without one.
        gate.answer = u"名称已被使用"_s;
        primary->click();
        gate.release();
        QTRY_VERIFY(!sheet.busy());
        // The new message has replaced the first one and comes without the copy-example button.
        QVERIFY(!sheet.footer()->errorView()->findChild<QAbstractButton *>(u"copyExample"_s));
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        // With no answer set, the next attempt is a success.
        gate.answer.reset();
        primary->click();
        gate.release();
        // QTRY lets the sheet handle the outcome after release returns, on a later turn of the
        // event loop.
        QTRY_COMPARE(accepted.size(), 1);
        QVERIFY(!sheet.footer()->errorView()); // a success shows no message
    }

    // The window must be exposed so that the key clicks reach the sheet's widgets.
    void escapeCancelsAndEnterDoesNothing()
    {
        Gate gate;
        AddNodeSheet sheet(clipboard, [&](QString input) { return held(&gate, std::move(input)); });
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        sheet.inputField()->setText(u"HK = ss, a, 1"_s);
        QTest::keyClick(sheet.inputField()->editor(), Qt::Key_Return);
        // Return in the field submits nothing: the gate saw no input.
        QVERIFY(gate.inputs.isEmpty());
        QSignalSpy rejected(&sheet, &QDialog::rejected);
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QCOMPARE(rejected.size(), 1);
    }

    // Closing while the attempt runs: the attempt ends, its outcome reaches no deleted sheet.
    void cancelWhileBusy()
    {
        Gate gate;
        gate.answer = u"下载失败"_s;
        // Made on the heap so that it can be deleted while its attempt is still suspended.
        auto *sheet = new AddSubscriptionSheet(
            clipboard, [&](QString, QString url, QString, QString, qint64) { return held(&gate, std::move(url)); });
        // Becomes null once the sheet is deleted, which proves the sheet is gone before the
        // attempt ends.
        QPointer<AddSubscriptionSheet> alive(sheet);
        sheet->urlField()->setText(u"https://example.com/sub"_s);
        sheet->footer()->primaryButton()->click();
        QCOMPARE(sheet->footer()->primaryButton()->text(), u"下载中…"_s);
        sheet->footer()->cancelButton()->click();
        delete sheet;
        QVERIFY(!alive);
        // Released only after the deletion, so the attempt resumes with no sheet left.
        gate.release();
        QTRY_COMPARE(gate.answered, 1);
        // Runs any queued delivery of the outcome; it must not reach the deleted sheet.
        QCoreApplication::processEvents();
        QCOMPARE(gate.inputs, QStringList{u"https://example.com/sub"_s});
    }

    void subscriptionSheetPassesItsFields()
    {
        QStringList seen;
        // This attempt finishes without ever suspending and reports success.
        AddSubscriptionSheet sheet(clipboard, [&](QString name, QString url, QString filter, QString agent, qint64 hours)
                                       -> QCoro::Task<std::optional<QString>> {
            seen = {name, url, filter, agent, QString::number(hours)};
            co_return std::nullopt;
        });
        // A new sheet starts at 24 hours.
        QCOMPARE(sheet.intervalPicker()->hours(), 24);
        QVERIFY(!sheet.footer()->primaryButton()->isEnabled());
        sheet.nameField()->setText(u" 机场 "_s);
        QVERIFY(!sheet.footer()->primaryButton()->isEnabled()); // the address decides
        sheet.urlField()->setText(u"https://example.com/s"_s);
        sheet.filterField()->setText(u"香港|HK"_s);
        QComboBox *popup = sheet.intervalPicker()->popup();
        // Emitting activated stands in for the user choosing the entry whose data is 72.
        popup->activated(popup->findData(72));
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        sheet.footer()->primaryButton()->click();
        // The name arrives untrimmed, an empty user-agent field as a null QString, and the
        // interval as the string "72".
        QCOMPARE(seen, (QStringList{u" 机场 "_s, u"https://example.com/s"_s, u"香港|HK"_s, QString(), u"72"_s}));
        // No QTRY is needed: the attempt completed inside the click, so acceptance has already
        // happened.
        QCOMPARE(accepted.size(), 1);
        QVERIFY(!sheet.footer()->errorView());
    }

    // A failure stays while the user fixes the other fields, and goes once the address changes:
    // it was about the address tried.
    void subscriptionErrorGoesWithTheAddress()
    {
        // Every attempt fails with the same message.
        AddSubscriptionSheet sheet(clipboard, [](QString, QString, QString, QString, qint64)
                                       -> QCoro::Task<std::optional<QString>> { co_return u"HTTP 404"_s; });
        sheet.urlField()->setText(u"https://example.com/old"_s);
        sheet.footer()->primaryButton()->click();
        QTRY_VERIFY(sheet.footer()->errorView());
        sheet.nameField()->setText(u"机场"_s);
        QVERIFY(sheet.footer()->errorView());
        sheet.urlField()->setText(u"https://example.com/new"_s);
        // Changing the address clears the message at once and leaves the button enabled.
        QVERIFY(!sheet.footer()->errorView());
        QVERIFY(sheet.footer()->primaryButton()->isEnabled());
    }

    // With no error, no error view exists, even when an example line is passed.
    void footerWithoutErrorHidesTheExample()
    {
        SheetFooter footer(clipboard, u"添加"_s);
        footer.setError(std::nullopt, AddSheetTexts::exampleLine);
        QVERIFY(!footer.errorView());
    }

    // The multi-line field grows from 4 to 8 lines with its text, lines wrapped inside one long
    // paragraph (a share link) counted as lines, and shrinks back.
    void multiLineFieldGrowsWithWrappedLines()
    {
        // The last argument asks for the multi-line field; its editor is cast to QPlainTextEdit
        // below.
        SheetField field(u"链接"_s, u"粘贴链接"_s, true);
        field.resize(360, field.sizeHint().height());
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        auto *editor = qobject_cast<QPlainTextEdit *>(field.editor());
        const int line = QFontMetrics(editor->font()).lineSpacing();
        // At 360 wide, the empty field is four lines tall plus 2 pixels.
        QCOMPARE(editor->height(), 4 * line + 2);
        field.setText(u"vmess://"_s + QString(240, u'a'));
        // The new height is applied through posted events, so they are delivered before it is
        // read.
        QCoreApplication::sendPostedEvents();
        const int wrapped = editor->height();
        // One 248-character paragraph wraps to more than four lines at this width.
        QVERIFY2(wrapped > 4 * line + 2, qPrintable(QString::number(wrapped)));
        field.setText(u"ss://"_s + QString(2000, u'b'));
        QCoreApplication::sendPostedEvents();
        // About 2000 characters would wrap to far more lines, but the height stops at eight.
        QCOMPARE(editor->height(), 8 * line + 2);
        field.setText(u"a\nb"_s);
        QCoreApplication::sendPostedEvents();
        // Two short lines fall back to the four-line minimum.
        QCOMPARE(editor->height(), 4 * line + 2);
    }

    void guideStripAction()
    {
        GuideStrip bare(u"info.circle"_s, u"提示"_s);
        // The action button is only created when an Action is passed.
        QVERIFY(!bare.findChild<QAbstractButton *>(u"guideAction"_s));
        int ran = 0;
        GuideStrip linked(u"info.circle"_s, u"提示"_s, GuideStrip::Action{u"打开"_s, [&] { ++ran; }});
        linked.findChild<QAbstractButton *>(u"guideAction"_s)->click();
        QCOMPARE(ran, 1);
    }

    // Each row's options are 1, 3, 6, 12, 24, 72 and 168 hours, with the bound inserted in order
    // when it is missing: 48 goes between 24 and 72, and 5 between 3 and 6. The shown label counts
    // days for multiples of 24 (48 gives 2 days, 168 gives 7) and hours otherwise (5).
    void intervals_data()
    {
        QTest::addColumn<int>("bound");
        QTest::addColumn<QList<int>>("options");
        QTest::addColumn<QString>("shown");
        QTest::newRow("48") << 48 << QList<int>{1, 3, 6, 12, 24, 48, 72, 168} << u"每 2 天"_s;
        QTest::newRow("5") << 5 << QList<int>{1, 3, 5, 6, 12, 24, 72, 168} << u"每 5 小时"_s;
        QTest::newRow("24 listed") << 24 << QList<int>{1, 3, 6, 12, 24, 72, 168} << u"每 1 天"_s;
        QTest::newRow("a week") << 168 << QList<int>{1, 3, 6, 12, 24, 72, 168} << u"每 7 天"_s;
    }
    void intervals()
    {
        QFETCH(int, bound);
        QFETCH(QList<int>, options);
        QFETCH(QString, shown);
        QCOMPARE(IntervalChoices::options(bound), options);
        SubscriptionIntervalPicker picker(bound);
        QCOMPARE(picker.popup()->currentText(), shown);
        QCOMPARE(picker.popup()->count(), options.size());
        // The one-hour label does not depend on the row.
        QCOMPARE(IntervalChoices::label(1), u"每 1 小时"_s);
    }
};

PALVEX_TEST_MAIN(TestAddSheets)
#include "tst_addsheets.moc"
