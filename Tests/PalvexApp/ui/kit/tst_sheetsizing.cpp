// Sheet sizing: a fitted sheet's minimum width and content height, a resizable sheet's minimums,
// missing maximum and grip, and its configuration coalesced per burst of requests.
#include "ui/kit/SheetSizing.h"

#include "UiTestSupport.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A sheet whose content is `blocks` boxes of 50 px.
QDialog *sheetWithBlocks(int blocks)
{
    auto *sheet = new QDialog;
    auto *column = new QVBoxLayout(sheet);
    // With margins of 20 and spacing of 10, n blocks make 40 + 50n + 10(n − 1) px: 2 blocks give
    // 150 and 3 give 210.
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    for (int i = 0; i < blocks; ++i) {
        auto *block = new QWidget(sheet);
        block->setFixedHeight(50);
        // The expanding policy keeps the blocks from limiting the sheet's width. Only their height
        // is fixed.
        block->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(block);
    }
    return sheet;
}

void settle()
{
    // Several passes let posted layout requests, and the events they post in turn, run before a
    // test reads sizes.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TestSheetSizing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void fittedMinimumWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minimum");
        // The minimum width follows the given width up to 480 and stops there. The width itself is
        // kept as given.
        QTest::newRow("460 keeps 460") << 460 << 460;
        QTest::newRow("480 keeps 480") << 480 << 480;
        QTest::newRow("540 stops at 480") << 540 << 480;
        QTest::newRow("600 stops at 480") << 600 << 480;
    }
    void fittedMinimumWidth()
    {
        QFETCH(int, width);
        QFETCH(int, minimum);
        std::unique_ptr<QDialog> sheet(sheetWithBlocks(2));
        SheetSizing::fittedSheet(sheet.get(), width);
        sheet->show();
        settle();
        QCOMPARE(sheet->width(), width);
        QCOMPARE(sheet->minimumWidth(), minimum);
        QCOMPARE(sheet->maximumWidth(), QWIDGETSIZE_MAX);
        QVERIFY(!sheet->isSizeGripEnabled());
    }

    // As tall as the content, never stretched, and following content that grows or shrinks.
    void fittedHeightFollowsContent()
    {
        std::unique_ptr<QDialog> sheet(sheetWithBlocks(2));
        SheetSizing::fittedSheet(sheet.get(), 540);
        sheet->show();
        settle();
        QCOMPARE(sheet->height(), 20 + 50 + 10 + 50 + 20);

        // A taller resize is undone once events run, since the height stays at the content's 150.
        sheet->resize(540, 900);
        settle();
        QCOMPARE(sheet->height(), 150);

        // A third block adds 10 of spacing and 50 of block: 150 + 60 = 210.
        auto *extra = new QWidget(sheet.get());
        extra->setFixedHeight(50);
        sheet->layout()->addWidget(extra);
        settle();
        QCOMPARE(sheet->height(), 210);

        // Deleting the widget takes it out of the layout, so the height returns to 150.
        delete extra;
        settle();
        QCOMPARE(sheet->height(), 150);
    }

    // Wrapped text is as tall as it is at the sheet's width.
    void fittedHeightWrapsAtWidth()
    {
        auto sheet = std::make_unique<QDialog>();
        auto *column = new QVBoxLayout(sheet.get());
        column->setContentsMargins(0, 0, 0, 0);
        // The text is repeated 40 times so that it wraps at both widths.
        auto *text = new QLabel(QString(u"很长的说明文字。"_s).repeated(40), sheet.get());
        text->setWordWrap(true);
        column->addWidget(text);
        SheetSizing::fittedSheet(sheet.get(), 600);
        sheet->show();
        settle();
        // With zero margins the sheet's height equals the label's height for the sheet's width.
        QCOMPARE(sheet->height(), text->heightForWidth(600));
        // Widening to 900 gives fewer lines, so the sheet must shrink to the new height.
        sheet->resize(900, sheet->height());
        settle();
        QCOMPARE(sheet->height(), text->heightForWidth(900));
        QVERIFY(text->heightForWidth(900) < text->heightForWidth(600));
    }

    void resizableOpensAtIdealWithMinimumsAndNoMaximum()
    {
        std::unique_ptr<QDialog> sheet(sheetWithBlocks(1));
        // The sheet opens at 600 × 460 before it is shown. The minimum is 460 × 360.
        SheetResizeObserver *observer = SheetSizing::resizableSheet(sheet.get(), 600, 460, 360, 460);
        QCOMPARE(sheet->size(), QSize(600, 460));
        sheet->show();
        // Showing only schedules the configuration; it runs once events are processed.
        QVERIFY(observer->scheduled());
        settle();
        QCOMPARE(observer->configurations(), 1);
        QCOMPARE(sheet->minimumSize(), QSize(460, 360));
        QCOMPARE(sheet->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QVERIFY(sheet->isSizeGripEnabled());

        // With no maximum, 4000 × 3000 is accepted. The 100 × 100 request is clamped to the
        // minimum.
        sheet->resize(4000, 3000);
        QCOMPARE(sheet->size(), QSize(4000, 3000));
        sheet->resize(100, 100);
        QCOMPARE(sheet->size(), QSize(460, 360));
    }

    // A maximum set before is lifted; a sheet already configured is left as it is.
    void configureWritesOnlyWhatDiffers()
    {
        QDialog sheet;
        sheet.setMaximumSize(700, 500);
        // configure acts at once, without queueing: the earlier 700 × 500 maximum is lifted and
        // the grip turned on.
        SheetResizeObserver::configure(&sheet, QSize(480, 340));
        QCOMPARE(sheet.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        QCOMPARE(sheet.minimumSize(), QSize(480, 340));
        QVERIFY(sheet.isSizeGripEnabled());
        // A second call with the same minimum leaves the values as they stand.
        SheetResizeObserver::configure(&sheet, QSize(480, 340));
        QCOMPARE(sheet.minimumSize(), QSize(480, 340));
        QVERIFY(sheet.isSizeGripEnabled());
    }

    void fiveUpdatesMakeOneConfiguration()
    {
        std::unique_ptr<QDialog> sheet(sheetWithBlocks(1));
        SheetResizeObserver *observer = SheetSizing::resizableSheet(sheet.get(), 580, 480, 340, 380);
        sheet->show();
        settle();
        QCOMPARE(observer->configurations(), 1);
        for (int i = 0; i < 5; ++i)
            observer->setMinimum(QSize(480, 420));
        // Nothing is applied inside the calls.
        QCOMPARE(sheet->minimumSize(), QSize(480, 340));
        settle();
        // The count goes from 1 to 2, not to 6.
        QCOMPARE(observer->configurations(), 2);
        QCOMPARE(sheet->minimumSize(), QSize(480, 420));
    }

    // Hidden before the queued configuration runs: nothing; shown again: configured.
    void hiddenSheetConfiguresOnNextShow()
    {
        std::unique_ptr<QDialog> sheet(sheetWithBlocks(1));
        SheetResizeObserver *observer = SheetSizing::resizableSheet(sheet.get(), 560, 480, 360, 480);
        sheet->show();
        // Hiding before events run drops the queued configuration: none is counted and the grip
        // stays off.
        sheet->hide();
        settle();
        QCOMPARE(observer->configurations(), 0);
        QVERIFY(!sheet->isSizeGripEnabled());
        sheet->show();
        settle();
        QCOMPARE(observer->configurations(), 1);
        QVERIFY(sheet->isSizeGripEnabled());
    }

    void resizableWithoutMinimumWidth()
    {
        std::unique_ptr<QDialog> sheet(sheetWithBlocks(1));
        // Without a minimum width, defaultMinimumWidth is used, together with the given 300 for
        // height.
        SheetResizeObserver *observer = SheetSizing::resizableSheet(sheet.get(), 600, std::nullopt, 300, 400);
        QCOMPARE(observer->minimum(), QSize(SheetSizing::defaultMinimumWidth, 300));
    }

    void flexibleWidthFillsTheRow()
    {
        QWidget row;
        auto *layout = new QHBoxLayout(&row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *picker = new QComboBox(&row);
        picker->addItem(u"短"_s);
        picker->setMaximumWidth(80);
        // The maximum width of 80 set above does not hold after this call, so the picker fills the
        // whole 500 px row.
        SheetSizing::flexibleWidth(picker);
        layout->addWidget(picker);
        row.resize(500, 40);
        row.show();
        settle();
        QCOMPARE(picker->width(), 500);
    }
};

PALVEX_TEST_MAIN(TestSheetSizing)
#include "tst_sheetsizing.moc"
