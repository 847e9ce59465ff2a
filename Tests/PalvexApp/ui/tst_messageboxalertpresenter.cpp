// Alerts as message boxes: opened without blocking, buttons in order, the chosen index reported.
#include "ui/kit/MessageBoxAlertPresenter.h"

#include "ui/kit/DesignSystem.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace {

// Returns the first visible QMessageBox among the application's top-level widgets, or null when
// none is shown. A box that exists but is hidden is skipped. The tests poll this because present()
// returns before the box appears.
QMessageBox *openBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

class MessageBoxAlertPresenterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // There are two rows. Clicking the first button must report 0 and the second must report 1, so
    // the callback's argument is the button's position in the list passed to present().
    void presentsWithoutBlocking_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("first") << 0;
        QTest::newRow("second") << 1;
    }
    void presentsWithoutBlocking()
    {
        QFETCH(int, button);
        QWidget window;
        window.show();
        MessageBoxAlertPresenter presenter(&window);
        // -2 is a value neither button reports. It stays unchanged until the callback fires, which
        // shows that present() did not wait for an answer.
        int chosen = -2;
        presenter.present({ u"需要安装代理辅助程序"_s, u"正文"_s, { u"安装"_s, u"取消"_s } }, [&](int index) { chosen = index; });
        // present() returned at once; the box is open, modal to its window.
        QCOMPARE(chosen, -2);
        QMessageBox *box = nullptr;
        // QTRY_VERIFY polls while processing events, so a box opened later from the event loop is
        // still found. The assignment inside the check keeps the pointer for the checks below.
        QTRY_VERIFY((box = openBox()) != nullptr);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), u"需要安装代理辅助程序"_s);
        QCOMPARE(box->informativeText(), u"正文"_s);
        const QList<QAbstractButton *> buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        // With no destructive index given, the first button is the default, so Return chooses it.
        QCOMPARE(qobject_cast<QPushButton *>(box->defaultButton())->text(), u"安装"_s);
        // Clicks the button whose text matches the row: row 0 clicks 安装 and row 1 clicks 取消.
        for (QAbstractButton *b : buttons) {
            if (b->text() == (button == 0 ? u"安装"_s : u"取消"_s))
                b->click();
        }
        // The answer may arrive through the event loop after the click, so the compare polls.
        QTRY_COMPARE(chosen, button);
    }

    // A destructive button is drawn in the failure colour and is not what Return presses.
    void destructiveButton()
    {
        QWidget window;
        window.show();
        MessageBoxAlertPresenter presenter(&window);
        int chosen = -2;
        // The fourth field, 0, marks the first button (全部断开) as destructive.
        presenter.present({ u"断开全部活动连接？"_s, u"正文"_s, { u"全部断开"_s, u"取消"_s }, 0 }, [&](int index) { chosen = index; });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openBox()) != nullptr);
        QPushButton *destructive = nullptr;
        QPushButton *cancel = nullptr;
        for (QAbstractButton *b : box->buttons())
            (b->text() == u"全部断开"_s ? destructive : cancel) = qobject_cast<QPushButton *>(b);
        QVERIFY(destructive && cancel);
        // With a destructive button, the default moves to the other button. autoDefault is cleared
        // on the destructive one so that focus alone does not make Return press it.
        QCOMPARE(box->defaultButton(), cancel);
        QVERIFY(!destructive->autoDefault());
        QCOMPARE(destructive->palette().color(QPalette::ButtonText), DS::color(DS::ColorToken::fail, box));
        QVERIFY(destructive->palette().color(QPalette::ButtonText) != cancel->palette().color(QPalette::ButtonText));
        // Return presses cancel, index 1, not the destructive index 0.
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(chosen, 1);
    }

    // A start command whose digest is wider than any box: it wraps inside the text, not past the
    // box's edge, where a label would cut it; the text stays whole and selectable for copying.
    void longTokensWrapWithinTheBox()
    {
        QWidget window;
        window.resize(800, 600);
        window.show();
        MessageBoxAlertPresenter presenter(&window);
        // 160 digits make one unbroken token far wider than the 800 px window, so it can only fit
        // by breaking inside the word.
        const QString command = u"env -i PALVEX_HELPER_CLIENT_CDHASH="_s + QString(160, u'3') + u" /opt/palvex/helper/PalvexHelper"_s;
        const QString text = u"请在终端以管理员身份运行下面的命令启动它，然后点「重试」。\n\n"_s + command;
        presenter.present({ u"代理辅助程序没有运行"_s, text, { u"重试"_s, u"取消"_s } }, [](int) { });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openBox()) != nullptr);
        // The informative text is shown in a QTextEdit named alertText, not in the box's label,
        // and the test finds it by that name.
        auto *shown = box->findChild<QTextEdit *>(u"alertText"_s);
        QVERIFY(shown);
        QTRY_VERIFY(shown->isVisible());
        QCOMPARE(shown->toPlainText(), text);
        QVERIFY(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(box->rect().contains(shown->geometry()));
        // Each laid-out line is measured against the viewport width. One pixel of slack allows for
        // rounding of the fractional natural width.
        const int width = shown->viewport()->width();
        int lines = 0;
        for (QTextBlock block = shown->document()->begin(); block.isValid(); block = block.next()) {
            const QTextLayout *layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i, ++lines)
                QVERIFY2(layout->lineAt(i).naturalTextWidth() <= width + 1,
                    qPrintable(u"line %1 is %2 wide in %3"_s.arg(lines).arg(layout->lineAt(i).naturalTextWidth()).arg(width)));
        }
        QVERIFY(lines > 4); // the command took several lines
        // The whole document must fit the viewport height, within a pixel, so no part of it is
        // hidden behind a vertical scroll.
        QVERIFY(shown->document()->size().height() <= shown->viewport()->height() + 1);
        QCOMPARE(box->defaultButton()->text(), u"重试"_s); // Return is still the box's
        // Closing the box keeps it from staying visible, where openBox would find it again.
        box->done(0);
    }
};

PALVEX_TEST_MAIN(MessageBoxAlertPresenterTest)
#include "tst_messageboxalertpresenter.moc"
