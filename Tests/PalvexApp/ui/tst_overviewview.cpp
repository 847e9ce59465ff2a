// The settings page: the groups in order, the jump bar's two forms, and how the highlighted
// section follows scrolling, jumps and the end of the column.
#include "ui/kit/Notices.h"
#include "ui/kit/SettingsKit.h"
#include "ui/kit/Surfaces.h"
#include "ui/context/UiContext.h"
#include "ui/window/OverviewView.h"
#include "ui/window/SettingsJumpBar.h"

#include "engine/Core.h"

#include "Platform/LoginItem.h"

#include "Showcase.h"
#include "TestSupport.h"
#include "UiTestSupport.h"
#include "IdleUiParts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Registers std::optional<SettingsSection> with Qt's meta-type system so that it can be held in a
// QVariant.
Q_DECLARE_METATYPE(std::optional<SettingsSection>)

namespace {

// Reports a fixed not-registered status. Registering and unregistering return nullopt and change
// nothing, so the page starts from a known state.
struct OffLoginItem : LoginItemService {
    Status status() const override { return Status::notRegistered; }
    std::optional<QString> registerItem() override { return std::nullopt; }
    std::optional<QString> unregisterItem() override { return std::nullopt; }
};

} // namespace

// The members built once in initTestCase serve every test, and each test builds its own page over
// them.
class TestOverviewView : public QObject {
    Q_OBJECT

    TestSupport::TempHome home;
    // context refers to showcase's core, actions and clipboard. Because those are declared before
    // context, they are destroyed after it and outlive every use.
    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    IdleCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;

    // A page in a window of the given size, shown offscreen.
    std::unique_ptr<QWidget> makePage(QSize size, OverviewView **view)
    {
        // The window owns the view through Qt parenting and deletes it with itself. The pointer
        // written to *view is valid only while the returned window lives.
        auto window = std::unique_ptr<QWidget>(UiTestSupport::makePage(DS::Scheme::light, size));
        SettingsPageServices services;
        services.loginItem = std::make_shared<OffLoginItem>();
        // Any call to applyLanguage fails the test, because none of these tests changes the
        // language.
        services.applyLanguage = [](AppLanguage) { QFAIL("no language is applied here"); };
        *view = new OverviewView(*context, services, window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(*view);
        window->show();
        // Processing events lets the layout settle, so geometry and the scroll range are set
        // before the caller measures them.
        QCoreApplication::processEvents();
        return window;
    }

private Q_SLOTS:
    void initTestCase()
    {
        UiTestSupport::setUpRendering();
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        // initTestCase runs before every test slot, so each page is built over a ready context.
        context = std::make_unique<UiContext>(UiContext { *showcase->core, actions, clipboard });
    }

    void sectionsFromText()
    {
        QCOMPARE(SettingsSections::all().size(), 7);
        QCOMPARE(SettingsSections::fromString(u"menuBar"_s), SettingsSection::menuBar);
        QCOMPARE(SettingsSections::fromString(u"MenuBar"_s), std::nullopt);
        QCOMPARE(SettingsSections::fromString(QString()), std::nullopt);
        QCOMPARE(SettingsSections::info(SettingsSection::entry).entranceIndex, std::nullopt);
        QCOMPARE(SettingsSections::info(SettingsSection::general).entranceIndex, 2);
    }

    // The threshold lies between 8 and 9 px short of the end. For example, 392 + 600 = 992 is 8
    // short of 1000 and counts as the end, while 391 is 9 short and does not. Content no taller
    // than the viewport is never at the end.
    void atEnd_data()
    {
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("viewport");
        QTest::addColumn<double>("content");
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("fits") << 0.0 << 600.0 << 500.0 << false;
        QTest::newRow("exactly fits") << 0.0 << 600.0 << 600.0 << false;
        QTest::newRow("at the very end") << 400.0 << 600.0 << 1000.0 << true;
        QTest::newRow("content less 8") << 392.0 << 600.0 << 1000.0 << true;
        QTest::newRow("content less 9") << 391.0 << 600.0 << 1000.0 << false;
        QTest::newRow("top") << 0.0 << 600.0 << 1000.0 << false;
    }
    void atEnd()
    {
        QFETCH(double, offset);
        QFETCH(double, viewport);
        QFETCH(double, content);
        QTEST(OverviewView::scrolledToEnd(offset, viewport, content), "atEnd");
    }

    // Groups must run top to bottom in the order of SettingsSections::all(), and each must carry
    // its section's title as its heading.
    void groupsInOrder()
    {
        OverviewView *view = nullptr;
        auto window = makePage({ 908, 860 }, &view);
        int previous = -1;
        for (SettingsSection section : SettingsSections::all()) {
            SettingsGroup *group = view->group(section);
            QVERIFY(group);
            QVERIFY(group->y() > previous);
            previous = group->y();
            QCOMPARE(group->findChild<TokenLabel *>(u"groupHeading"_s)->text(), SettingsSections::info(section).groupTitle);
        }
        // One card: no divider. The network group has no daemon card here (no model).
        QCOMPARE(view->group(SettingsSection::entry)->rows()->dividerCount(), 0);
        QCOMPARE(view->group(SettingsSection::menuBar)->rows()->dividerCount(), 0);
        QCOMPARE(view->group(SettingsSection::network)->rows()->dividerCount(), 1);
        QCOMPARE(view->group(SettingsSection::service)->rows()->dividerCount(), 2);
        QCOMPARE(view->group(SettingsSection::general)->rows()->dividerCount(), 2);
        // Every row must reach the minimum height. The object name in the message tells which row
        // fell short.
        for (const SettingsRow *row : view->findChildren<SettingsRow *>())
            QVERIFY2(row->height() >= SettingsRow::minimumRowHeight, qPrintable(row->objectName()));
    }

    // Each card's drawn edges stand 28 px inside the column's, as the header's and the jump bar's
    // do; the heading 4 px further in; 8 px from heading to card and 24 px from card to heading.
    void cardsLineUpWithThePageEdges()
    {
        // Everything is measured in the coordinates of the scroll area's content widget, so 28 and
        // 32 are distances from the column's edges.
        OverviewView *view = nullptr;
        auto window = makePage({ 908, 860 }, &view);
        QWidget *content = view->scrollArea()->widget();
        int previousBottom = -1;
        for (SettingsSection section : SettingsSections::all()) {
            SettingsGroup *group = view->group(section);
            auto *card = group->findChild<CardSurface *>();
            auto *heading = group->findChild<TokenLabel *>(u"groupHeading"_s);
            // The card's drawn rectangle, not its widget geometry, is shifted into content
            // coordinates and checked.
            const QRect drawn = card->cardRect().toRect().translated(card->mapTo(content, QPoint()));
            QCOMPARE(drawn.left(), 28);
            // right() is width - 1 for a rectangle that touches the edge, so this measures the
            // right gap the same way as the left.
            QCOMPARE(content->width() - 1 - drawn.right(), 28);
            const QRect text = heading->contentsRect().translated(heading->mapTo(content, QPoint()));
            QCOMPARE(text.left(), 32);
            // bottom() + 1 is the first pixel row under the heading text, so the gap counts whole
            // empty rows.
            QCOMPARE(drawn.top() - (text.bottom() + 1), 8);
            if (previousBottom >= 0)
                QCOMPARE(heading->mapTo(content, QPoint()).y() - previousBottom, 24);
            // Holds the first row under the last card. The first group has no card above it, which
            // is why the -1 guard is there.
            previousBottom = drawn.bottom() + 1;
        }
    }

    // Scrolling moves the highlight; the end of the column shows "诊断"; a jump scrolls a group's
    // top up and holds its section while it runs.
    void scrollJumpAndCurrentSection()
    {
        OverviewView *view = nullptr;
        auto window = makePage({ 908, 860 }, &view);
        QScrollBar *bar = view->scrollArea()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(view->section(), std::nullopt);
        QVERIFY(!view->atBottom());
        QCOMPARE(view->jumpBar()->highlighted(), SettingsSection::network);
        QVERIFY(view->jumpBar()->button(SettingsSection::network)->isChecked());

        QSignalSpy ends(view, &OverviewView::atBottomChanged);
        // With general's top exactly at the scroll value, general is the section at the top. One
        // pixel less hands the top to the group before it, service.
        bar->setValue(view->group(SettingsSection::general)->y());
        QCOMPARE(view->section(), SettingsSection::general);
        QCOMPARE(view->jumpBar()->current(), SettingsSection::general);
        bar->setValue(view->group(SettingsSection::general)->y() - 1); // its top is below the view's now
        QCOMPARE(view->section(), SettingsSection::service);
        // Neither value is near the end, so atBottomChanged has not fired.
        QCOMPARE(ends.count(), 0);

        // A jump sets the scroll value to the group's top exactly.
        view->jump(SettingsSection::service);
        QCOMPARE(bar->value(), view->group(SettingsSection::service)->y());
        QCOMPARE(view->section(), SettingsSection::service);

        // The menu-bar group cannot reach the top: the column stops at its end, which shows "诊断".
        QVERIFY(view->group(SettingsSection::menuBar)->y() > bar->maximum());
        view->jump(SettingsSection::menuBar);
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(view->section(), SettingsSection::menuBar);
        QVERIFY(view->atBottom());
        // section() keeps the jumped-to menuBar, while currentSection() and the highlight show
        // diagnostics because the column's end takes over the highlight.
        QCOMPARE(view->currentSection(), SettingsSection::diagnostics);
        QCOMPARE(view->jumpBar()->highlighted(), SettingsSection::diagnostics);
        QCOMPARE(ends.count(), 1);

        // This is the same 8/9 px threshold as scrolledToEnd. 8 px short still counts as the end
        // and emits nothing new, while 9 px short leaves the end and emits once.
        bar->setValue(bar->maximum() - 8);
        QVERIFY(view->atBottom());
        QCOMPARE(ends.count(), 1); // reported on change only
        bar->setValue(bar->maximum() - 9);
        QVERIFY(!view->atBottom());
        QCOMPARE(ends.count(), 2);
        // After leaving the end, section() follows the group at the top again rather than the
        // earlier jump.
        QCOMPARE(view->section(), view->sectionAtTop());
        QCOMPARE(view->jumpBar()->current(), view->sectionAtTop());
        QVERIFY(view->sectionAtTop() != SettingsSection::diagnostics);

        // The bar's buttons jump.
        view->jumpBar()->button(SettingsSection::general)->click();
        QCOMPARE(bar->value(), view->group(SettingsSection::general)->y());
        QCOMPARE(view->jumpBar()->current(), SettingsSection::general);
        QVERIFY(view->jumpBar()->button(SettingsSection::general)->isChecked());
        // Only one button stays checked: checking general unchecks network.
        QVERIFY(!view->jumpBar()->button(SettingsSection::network)->isChecked());
    }

    // A 6000 px window shows everything, so the scroll maximum is 0. Because scrolledToEnd never
    // reports the end when the content fits, the highlight follows the jumped-to section instead.
    void tallWindowNeverAtTheEnd()
    {
        OverviewView *view = nullptr;
        auto window = makePage({ 908, 6000 }, &view);
        QCOMPARE(view->scrollArea()->verticalScrollBar()->maximum(), 0);
        view->jump(SettingsSection::diagnostics);
        QVERIFY(!view->atBottom());
        QCOMPARE(view->jumpBar()->highlighted(), SettingsSection::diagnostics); // the jump's section
        view->jump(SettingsSection::network);
        QCOMPARE(view->jumpBar()->highlighted(), SettingsSection::network);
    }

    void labelsOrIconsByWidth()
    {
        OverviewView *view = nullptr;
        auto window = makePage({ 908, 860 }, &view);
        SettingsJumpBar *bar = view->jumpBar();
        QVERIFY(bar->showsLabels());
        QVERIFY(bar->widthWithIcons() < bar->widthWithLabels());
        // margins is the view's width not taken by the bar. Adding it to widthWithLabels gives the
        // narrowest window that still shows labels.
        const int margins = view->width() - bar->width();
        // One pixel under that width switches to icons. The 400 and then 908 rows check that the
        // switch happens in both directions.
        for (const auto &[width, labels] : { std::pair { bar->widthWithLabels() + margins, true },
                 std::pair { bar->widthWithLabels() + margins - 1, false }, std::pair { 400, false },
                 std::pair { 908, true } }) {
            window->resize(width, 860);
            // Events are processed after each resize so the bar lays itself out again before it is
            // checked.
            QCoreApplication::processEvents();
            QCOMPARE(bar->showsLabels(), labels);
            const QAbstractButton *button = bar->button(SettingsSection::menuBar);
            // The tooltip names the section in both forms, so icon-only buttons still say what
            // they are.
            QCOMPARE(button->toolTip(), u"菜单栏"_s);
            // 40 px separates the forms: labelled buttons are wider and icon buttons are narrower.
            QVERIFY(labels ? button->width() > 40 : button->width() < 40);
            // The buttons sit inside the bar in both forms.
            QVERIFY(bar->button(SettingsSection::diagnostics)->geometry().right() < bar->width());
        }
    }
};

PALVEX_TEST_MAIN(TestOverviewView)
#include "tst_overviewview.moc"
