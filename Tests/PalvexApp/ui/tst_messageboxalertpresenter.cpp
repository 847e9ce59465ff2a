// Alerts as message boxes: opened without blocking, buttons in order, the chosen index reported.
#include "ui/kit/MessageBoxAlertPresenter.h"

#include "ui/kit/DesignSystem.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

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
        int chosen = -2;
        presenter.present({ u"需要安装代理辅助程序"_s, u"正文"_s, { u"安装"_s, u"取消"_s } }, [&](int index) { chosen = index; });
        // present() returned at once; the box is open, modal to its window.
        QCOMPARE(chosen, -2);
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openBox()) != nullptr);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), u"需要安装代理辅助程序"_s);
        QCOMPARE(box->informativeText(), u"正文"_s);
        const QList<QAbstractButton *> buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(qobject_cast<QPushButton *>(box->defaultButton())->text(), u"安装"_s);
        for (QAbstractButton *b : buttons) {
            if (b->text() == (button == 0 ? u"安装"_s : u"取消"_s))
                b->click();
        }
        QTRY_COMPARE(chosen, button);
    }

    // A destructive button is drawn in the failure colour and is not what Return presses.
    void destructiveButton()
    {
        QWidget window;
        window.show();
        MessageBoxAlertPresenter presenter(&window);
        int chosen = -2;
        presenter.present({ u"断开全部活动连接？"_s, u"正文"_s, { u"全部断开"_s, u"取消"_s }, 0 }, [&](int index) { chosen = index; });
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openBox()) != nullptr);
        QPushButton *destructive = nullptr;
        QPushButton *cancel = nullptr;
        for (QAbstractButton *b : box->buttons())
            (b->text() == u"全部断开"_s ? destructive : cancel) = qobject_cast<QPushButton *>(b);
        QVERIFY(destructive && cancel);
        QCOMPARE(box->defaultButton(), cancel);
        QVERIFY(!destructive->autoDefault());
        QCOMPARE(destructive->palette().color(QPalette::ButtonText), DS::color(DS::ColorToken::fail, box));
        QVERIFY(destructive->palette().color(QPalette::ButtonText) != cancel->palette().color(QPalette::ButtonText));
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(chosen, 1);
    }
};

PALVEX_TEST_MAIN(MessageBoxAlertPresenterTest)
#include "tst_messageboxalertpresenter.moc"
