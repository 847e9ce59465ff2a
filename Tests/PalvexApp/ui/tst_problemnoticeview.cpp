// The problem notice sheet, offscreen.
#include "ui/shell/ProblemNoticeView.h"

#include "shell/Localizer.h"
#include "shell/ShellTexts.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

ProblemNotice notice(std::optional<QString> hint, std::optional<QString> detail)
{
    return {QUuid::createUuid(), FriendlyError{u"内核未能及时就绪"_s, std::move(hint), std::move(detail)}};
}

QStringList buttonTexts(const QWidget &w)
{
    QStringList texts;
    for (const QPushButton *b : w.findChildren<QPushButton *>())
        texts << b->text();
    return texts;
}

QStringList labelTexts(const QWidget &w)
{
    QStringList texts;
    for (const QLabel *l : w.findChildren<QLabel *>())
        if (!l->text().isEmpty())
            texts << l->text();
    return texts;
}

} // namespace

class TestProblemNoticeView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { Localization::install(nullptr); }

    void withHintAndDetail()
    {
        ProblemNoticeView view(notice(u"稍后重试"_s, u"core exited: timed out"_s));
        view.show();
        const QStringList labels = labelTexts(view);
        QVERIFY(labels.contains(u"内核未能及时就绪"_s));
        QVERIFY(labels.contains(ShellTexts::troubleshootingHeading));
        QVERIFY(labels.contains(u"稍后重试"_s));
        QVERIFY(labels.contains(ShellTexts::errorDetailHeading));
        QVERIFY(labels.contains(u"core exited: timed out"_s));
        QCOMPARE(buttonTexts(view), (QStringList{ShellTexts::copyDetail, ShellTexts::showLogs, ShellTexts::acknowledge}));
    }

    void withoutHintOrDetail()
    {
        ProblemNoticeView view(notice(std::nullopt, std::nullopt));
        view.show();
        const QStringList labels = labelTexts(view);
        // A problem that says all there is gets no made-up hint to look in the log.
        QVERIFY(!labels.contains(ShellTexts::noticeFallbackHint));
        QVERIFY(!labels.contains(ShellTexts::troubleshootingHeading));
        QVERIFY(!view.findChild<QLabel *>(u"noticeHint"_s));
        QVERIFY(!labels.contains(ShellTexts::errorDetailHeading));
        QVERIFY(!view.findChild<QLabel *>(u"noticeDetail"_s));
        QCOMPARE(buttonTexts(view), (QStringList{ShellTexts::showLogs, ShellTexts::acknowledge}));
        // "查看日志" leads, "知道了" trails.
        const auto *logs = view.findChild<QPushButton *>(u"showLogs"_s);
        const auto *ok = view.findChild<QPushButton *>(u"acknowledge"_s);
        QVERIFY(logs->geometry().left() < 40);
        QVERIFY(ok->geometry().right() > view.width() - 40);
    }

    void copyPutsTheRawDetailOnTheClipboard()
    {
        // An English run shows the detail translated but copies it as it came.
        Localization::install(std::make_shared<Localizer>(
            true, StringsFile::Entries{{u"内核停止超时"_s, u"The core took too long to stop"_s}},
            PlatformWords(u"/opt/palvex"_s)));
        ProblemNoticeView view(notice(std::nullopt, u"内核停止超时"_s));
        view.show();
        QVERIFY(labelTexts(view).contains(u"The core took too long to stop"_s));
        QGuiApplication::clipboard()->setText(u"old"_s);
        QSignalSpy dismissed(&view, &ProblemNoticeView::dismissRequested);
        QTest::mouseClick(view.findChild<QPushButton *>(u"copyDetail"_s), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), u"内核停止超时"_s);
        QVERIFY(view.isVisible());
        QCOMPARE(dismissed.size(), 0);
    }

    void returnAcknowledgesAndLogsAsk()
    {
        ProblemNoticeView view(notice(u"提示"_s, u"detail"_s));
        view.open();
        QSignalSpy dismissed(&view, &ProblemNoticeView::dismissRequested);
        QSignalSpy logs(&view, &ProblemNoticeView::showLogsRequested);
        QTest::keyClick(&view, Qt::Key_Return);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(logs.size(), 0);
        QTest::mouseClick(view.findChild<QPushButton *>(u"showLogs"_s), Qt::LeftButton);
        QCOMPARE(logs.size(), 1);
        QCOMPARE(dismissed.size(), 1);
    }

    // Made for a window, the sheet is a part of it: it paints with the window, takes its clicks
    // and keys while open (Esc and Return answer wherever the focus was), and lets go when hidden.
    // Nothing here asks a window manager for anything.
    void theWindowsOwnSheet()
    {
        QWidget window;
        window.resize(900, 700);
        auto *behind = new QPushButton(u"behind"_s, &window);
        behind->setGeometry(20, 640, 120, 32);
        QSignalSpy pressed(behind, &QPushButton::clicked);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        behind->setFocus();
        auto *sheet = new ProblemNoticeView(notice(u"稍后重试"_s, u"detail"_s), &window);
        QVERIFY(!sheet->isVisible());
        sheet->open();
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->blocksWindow());
        QCOMPARE(sheet->geometry(), window.rect());
        QCOMPARE(sheet->panel()->geometry(), QRect(150, 0, 600, 460));
        // The window's focus, whether or not a window manager made the window active.
        QVERIFY(sheet->isAncestorOf(window.focusWidget()));

        // It paints: the panel in the surface colour, the window under it dimmed.
        const QImage picture = window.grab().toImage();
        const QColor panel = picture.pixelColor(sheet->panel()->geometry().topLeft() + QPoint(8, 8));
        QCOMPARE(panel.rgb(), sheet->panel()->palette().color(QPalette::Window).rgb());
        const QColor ground = window.palette().color(QPalette::Window);
        QVERIFY(picture.pixelColor(60, 600).lightness() < ground.lightness());

        QSignalSpy dismissed(sheet, &ProblemNoticeView::dismissRequested);
        QTest::mouseClick(behind, Qt::LeftButton);
        QCOMPARE(pressed.size(), 0);
        QTest::keyClick(behind, Qt::Key_Space);
        QCOMPARE(pressed.size(), 0);
        QTest::keyClick(behind, Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);
        QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 2);
        QTest::mouseClick(sheet->findChild<QPushButton *>(u"acknowledge"_s), Qt::LeftButton);
        QCOMPARE(dismissed.size(), 3);

        // The window follows its size; hidden, the sheet gives the window back.
        window.resize(700, 500);
        QCOMPARE(sheet->geometry(), window.rect());
        QCOMPARE(sheet->panel()->size(), QSize(600, 460));
        sheet->hide();
        QVERIFY(!sheet->blocksWindow());
        QTest::mouseClick(behind, Qt::LeftButton);
        QCOMPARE(pressed.size(), 1);
    }

    void sizeBounds()
    {
        ProblemNoticeView view(notice(u"提示"_s, QString(u"很长的错误\n"_s).repeated(200)));
        view.show();
        QCOMPARE(view.size(), QSize(600, 460));
        view.resize(100, 100);
        QVERIFY(view.width() >= 460);
        QVERIFY(view.height() >= 360);
        // A long detail scrolls inside the body; the buttons stay in the window.
        const auto *ok = view.findChild<QPushButton *>(u"acknowledge"_s);
        QVERIFY(ok->geometry().bottom() <= view.height());
    }

    void newContentForTheSameNotice()
    {
        auto n = notice(std::nullopt, std::nullopt);
        ProblemNoticeView view(n);
        n.error.headline = u"另一个问题"_s;
        view.setNotice(n);
        QVERIFY(labelTexts(view).contains(u"另一个问题"_s));
    }
};

PALVEX_TEST_MAIN(TestProblemNoticeView)
#include "tst_problemnoticeview.moc"
