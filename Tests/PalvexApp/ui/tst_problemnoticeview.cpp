// The problem notice sheet, offscreen.
#include "ui/shell/ProblemNoticeView.h"

#include "shell/Localizer.h"
#include "shell/ShellTexts.h"

#include "Platform/ToolRunner.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FriendlyError)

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

    // A check that timed out, told once: a sentence of ours whose cause is the time-out shows it
    // as the hint, and a detail holding only those two lines is not shown again (it is still
    // copied); where the hint is another sentence, the detail is where the time-out shows.
    void aTimeOutIsToldOnce_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("detailShown");
        QTest::newRow("an add refused") << u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表\n"_s + ToolRunner::timeoutMessage << false;
        QTest::newRow("a save refused") << u"配置检查未通过，没有保存\n"_s + ToolRunner::timeoutMessage << true;
    }

    void aTimeOutIsToldOnce()
    {
        QFETCH(QString, raw);
        QFETCH(bool, detailShown);
        ProblemNoticeView view(ProblemNotice { QUuid::createUuid(), FriendlyError::explain(raw) });
        view.show();
        QCOMPARE(bool(view.findChild<QLabel *>(u"noticeDetail"_s)), detailShown);
        QCOMPARE(labelTexts(view).join(u'\n').count(ToolRunner::timeoutMessage), 1);
        QVERIFY(view.findChild<QPushButton *>(u"copyDetail"_s));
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
        const int fitted = sheet->panel()->height();
        QCOMPARE(sheet->panel()->geometry(), QRect(150, 0, 600, fitted));
        QVERIFY(fitted < ProblemNoticeView::idealHeight);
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
        QCOMPARE(sheet->panel()->size(), QSize(600, fitted));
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

    // Over its window the panel is as tall as what it says: the headline, the hint, the detail and
    // the buttons, with no empty body under them; a long detail stops the panel at its ideal height
    // and scrolls. A new explanation for the open sheet refits it.
    void fitsItsContent_data()
    {
        QTest::addColumn<FriendlyError>("error");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("a sentence alone") << FriendlyError { u"内核被信号 9 (SIGKILL) 终止"_s, std::nullopt, std::nullopt }
                                          << false;
        QTest::newRow("hint") << FriendlyError { u"增强模式没有开启"_s, u"请在设置中检查代理辅助程序的状态。"_s, std::nullopt }
                              << false;
        QTest::newRow("hint and detail")
            << FriendlyError { u"订阅已改名，但这些策略组的选择没能恢复：Proxy"_s, u"在「策略」页重新选择。"_s,
                   u"waiting for renamed nodes timed out"_s }
            << false;
        QTest::newRow("long detail") << FriendlyError { u"内核未能及时就绪"_s, u"稍后重试"_s,
                                            QString(u"很长的错误\n"_s).repeated(200) }
                                     << true;
    }
    void fitsItsContent()
    {
        QFETCH(FriendlyError, error);
        QFETCH(bool, scrolls);
        QWidget window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *sheet = new ProblemNoticeView(ProblemNotice { QUuid::createUuid(), error }, &window);
        sheet->open();
        QApplication::processEvents();
        const QWidget *panel = sheet->panel();
        const auto *ok = sheet->findChild<QPushButton *>(u"acknowledge"_s);
        const auto *body = sheet->findChild<QScrollArea *>(u"noticeBody"_s);
        QVERIFY(ok && body);
        // The buttons close the panel at its margin.
        QCOMPARE(panel->height() - ok->mapTo(panel, QPoint(0, ok->height())).y(), 24);
        QCOMPARE(body->verticalScrollBar()->maximum() > 0, scrolls);
        if (scrolls) {
            QCOMPARE(panel->height(), ProblemNoticeView::idealHeight);
            return;
        }
        // Below the last line of text only the spacing before the buttons.
        int textBottom = 0;
        for (const QLabel *label : panel->findChildren<QLabel *>()) {
            if (label->isVisible() && !label->text().isEmpty())
                textBottom = std::max(textBottom, label->mapTo(panel, QPoint(0, label->height())).y());
        }
        const int buttonsTop = ok->mapTo(panel, QPoint(0, 0)).y();
        QVERIFY2(buttonsTop - textBottom <= 40, qPrintable(QString::number(buttonsTop - textBottom)));
        if (!error.detail)
            QVERIFY(panel->height() < ProblemNoticeView::minHeight);

        // Another explanation refits the open sheet.
        const int before = panel->height();
        ProblemNotice longer { sheet->notice().id, error };
        longer.error.detail = QString(u"很长的错误\n"_s).repeated(200);
        sheet->setNotice(longer);
        QCOMPARE(panel->height(), ProblemNoticeView::idealHeight);
        QVERIFY(panel->height() > before);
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
