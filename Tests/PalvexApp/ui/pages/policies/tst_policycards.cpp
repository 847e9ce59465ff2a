// The policies page's cards as a user meets them, in the page's own nested scroll area in a real
// (offscreen) window: every option grid cell in view holds its chip, drawn, after the first show,
// a scroll, a save and a search round trip; and a change of the outbound mode leaves the page
// where it was.
#include "ui/pages/policies/ExecutionCard.h"
#include "ui/pages/policies/PolicyView.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/Routing.h"
#include "ui/kit/AdaptiveGrid.h"
#include "ui/kit/PageBlocks.h"
#include "ui/kit/ChipGrid.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/GroupCard.h"
#include "ui/context/UiContext.h"

#include "IdleUiParts.h"
#include "ScriptedCoreActions.h"
#include "Showcase.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The cell of option `index` in a grid `width` wide, as the grid lays its chips.
QRect cell(int width, qsizetype index)
{
    const int columns = AdaptiveGrid::columns(width, ChipGrid::minimumColumn, ChipGrid::gap);
    const double column = double(width - ChipGrid::gap * (columns - 1)) / columns;
    const qsizetype c = index % columns;
    const qsizetype row = index / columns;
    const int x0 = int(c * (column + ChipGrid::gap));
    const int x1 = int(c * (column + ChipGrid::gap) + column);
    return { x0, int(row * (OptionChip::chipHeight + ChipGrid::gap)), x1 - x0, OptionChip::chipHeight };
}

} // namespace

class TestPolicyCards : public QObject {
    Q_OBJECT

    std::unique_ptr<Showcase::ShowcaseCore> showcase;
    ScriptedCoreActions actions;
    IdleClipboard clipboard;
    std::unique_ptr<UiContext> context;
    std::unique_ptr<ConfigDraft> draft;
    std::unique_ptr<QWidget> window;
    PolicyView *view = nullptr;

    Core &core() { return *showcase->core; }

    // The showcase's groups, the default exit holding `count` options.
    QList<PolicyGroup> groups(int count, const QString &selected)
    {
        QList<PolicyGroup> all = core().routing().groups();
        for (PolicyGroup &group : all) {
            if (group.group != u"Proxy"_s)
                continue;
            group.options.clear();
            for (int i = 0; i < count; ++i)
                group.options.append({ u"Node %1"_s.arg(i, 4, 10, QChar(u'0')), std::nullopt, std::nullopt });
            group.selected = selected;
        }
        return all;
    }

    // A real window, drawn into its own backing store: what the user sees, not a fresh render.
    // As the main window does: the page built in a stack behind another, then brought forward, and
    // the window resized by the window manager once shown.
    void open()
    {
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        DS::applyScheme(window.get(), DS::Scheme::light);
        window->resize(700, 500);
        auto *stack = new QStackedWidget(window.get());
        stack->addWidget(new QWidget(stack));
        view = new PolicyView(*context, *draft, stack);
        stack->addWidget(view);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(stack);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        settle();
        stack->setCurrentWidget(view);
        window->resize(908, 760);
        settle();
    }

    QScrollArea *scrollArea() const { return view->findChild<QScrollArea *>(); }

    // Every cell of the grid that the viewport shows holds the chip of its option, visible, at
    // its cell; and the window's pixels show each whole one in view drawn (its fill, not the card's).
    void checkCells(const char *step)
    {
        settle();
        GroupSection *card = view->card(u"Proxy"_s);
        QVERIFY2(card && card->expanded(), step);
        ChipGrid *grid = card->optionGrid();
        QVERIFY2(grid && grid->isVisible(), step);
        QWidget *viewport = scrollArea()->viewport();
        const QRect inView = QRect(grid->mapFrom(viewport, QPoint()), viewport->size()) & grid->rect();
        const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
        const qreal ratio = shown.devicePixelRatio();
        const auto pixel = [&](QPoint local) {
            const QPoint at = grid->mapTo(window.get(), local) * ratio;
            return shown.pixelColor(at);
        };
        QHash<qsizetype, OptionChip *> chips;
        for (OptionChip *chip : grid->findChildren<OptionChip *>())
            if (chip->isVisible())
                for (qsizetype i = 0; i < grid->count(); ++i)
                    if (chip->geometry() == cell(grid->width(), i) && chip->option().name == u"Node %1"_s.arg(i, 4, 10, QChar(u'0')))
                        chips.insert(i, chip);
        int checked = 0;
        for (qsizetype i = 0; i < grid->count(); ++i) {
            const QRect box = cell(grid->width(), i);
            if (!box.intersects(inView))
                continue;
            QVERIFY2(chips.contains(i), qPrintable(u"%1: no chip at cell %2"_s.arg(QLatin1StringView(step)).arg(i)));
            // Inside the chip's fill, left of its text, against the card between two rows.
            const QPoint inside(box.left() + 5, box.center().y());
            const QPoint between(box.left() + 5, box.bottom() + 1 + ChipGrid::gap / 2);
            if (!inView.contains(inside) || !inView.contains(between))
                continue;
            QVERIFY2(pixel(inside) != pixel(between),
                     qPrintable(u"%1: cell %2 not drawn"_s.arg(QLatin1StringView(step)).arg(i)));
            ++checked;
        }
        QVERIFY2(checked > 0, step);
    }

private Q_SLOTS:
    void initTestCase() { UiTestSupport::setUpRendering(); }

    void init()
    {
        showcase = std::make_unique<Showcase::ShowcaseCore>();
        context = std::make_unique<UiContext>(UiContext { core(), actions, clipboard });
        draft = std::make_unique<ConfigDraft>();
        actions.calls.clear();
    }

    void cleanup()
    {
        while (actions.release(u"cleanup"_s)) { }
        QApplication::processEvents();
        window.reset();
        draft.reset();
        context.reset();
        showcase.reset();
    }

    void chipsInEveryCellInView_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("63 options") << 63;
        QTest::newRow("1000 options") << 1000;
    }

    void chipsInEveryCellInView()
    {
        QFETCH(int, count);
        CoreStateInjector(core()).setGroups(groups(count, u"Node 0001"_s));
        open();
        checkCells("first show");

        QScrollBar *bar = scrollArea()->verticalScrollBar();
        GroupSection *card = view->card(u"Proxy"_s);
        const int middle = card->optionGrid()->mapTo(scrollArea()->widget(), QPoint()).y()
            + card->optionGrid()->height() / 2;
        bar->setValue(std::min(bar->maximum(), middle - 300));
        checkCells("scrolled");
        bar->setValue(bar->value() + 17);
        checkCells("scrolled a little");
        // Wheel steps, as a mouse scrolls: each one a move of the page's column.
        for (int step = 0; step < 6; ++step) {
            QWidget *viewport = scrollArea()->viewport();
            const QPoint at = viewport->rect().center();
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
            QCoreApplication::processEvents();
            checkCells("wheel");
        }

        // A save: Core reloads and reports the groups anew, the profile text is read again.
        CoreStateInjector(core()).setGroups(groups(count, u"Node 0002"_s));
        Q_EMIT core().profileChanged();
        checkCells("saved");

        view->setFilter(u"node"_s);
        checkCells("searched");
        view->setFilter(QString());
        checkCells("search cleared");

        // A move the grid is not told of (a window manager's configure, an ancestor it does not
        // watch): the cells drawn on screen still get their chips.
        ChipGrid *grid = view->card(u"Proxy"_s)->optionGrid();
        for (QWidget *w = grid->parentWidget(); w; w = w->parentWidget())
            w->removeEventFilter(grid);
        bar->setValue(bar->value() > 400 ? bar->value() - 400 : bar->value() + 400);
        checkCells("unannounced scroll");
    }

    // A picture taken of the page before it shows lays it out as if shown, with updates off: the
    // chips made then are drawn all the same once it shows, and as the page scrolls.
    void chipsDrawnAfterAGrabBeforeTheShow()
    {
        CoreStateInjector(core()).setGroups(groups(63, u"Node 0001"_s));
        // As the main window switches pages: the new page goes into the visible window's column,
        // which shows it on a later turn of the event loop; the execution card's entrance takes
        // its picture before that.
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        DS::applyScheme(window.get(), DS::Scheme::light);
        window->resize(908, 760);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        view = new PolicyView(*context, *draft);
        layout->addWidget(view);
        view->executionCard()->grab();
        checkCells("first show after a grab");
        for (OptionChip *chip : view->card(u"Proxy"_s)->chips())
            QVERIFY(chip->updatesEnabled());
        QScrollBar *bar = scrollArea()->verticalScrollBar();
        bar->setValue(bar->value() + 120);
        checkCells("scrolled after a grab");
    }

    // A pick of the outbound mode, made on the execution card at the top of the page or with the
    // page scrolled part way down, leaves the page where it was: the card clicked stays in view.
    void modeChangeKeepsThePage_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("segment");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("scrolled");
        const QStringList modes { u"direct"_s, u"global"_s, u"rule"_s };
        for (int scrolled : { 0, 60 })
            for (int from = 0; from < 3; ++from)
                for (int to = 0; to < 3; ++to)
                    if (from != to)
                        QTest::addRow("%s to %s, scrolled %d", qPrintable(modes[from]), qPrintable(modes[to]), scrolled)
                            << modes[from] << to << modes[to] << scrolled;
    }

    void modeChangeKeepsThePage()
    {
        QFETCH(QString, from);
        QFETCH(int, segment);
        QFETCH(QString, to);
        QFETCH(int, scrolled);
        CoreStateInjector(core()).setGroups(groups(63, u"Node 0001"_s));
        CoreStateInjector(core()).setMode(from);
        open();
        QScrollBar *bar = scrollArea()->verticalScrollBar();
        bar->setValue(scrolled);
        settle();
        const int before = bar->value();
        ExecutionCard *card = view->executionCard();
        QTest::mouseClick(card->modeControl(), Qt::LeftButton, {}, card->modeControl()->segmentRect(segment).center());
        QCOMPARE(actions.calls.last(), u"setMode "_s + to);
        // While Core changes the mode, nothing may change it again: the control is disabled.
        CoreStateInjector(core()).setChangingMode(true);
        settle();
        QCOMPARE(bar->value(), before);
        // The core reloads in the new mode and reports its groups again, a global group with them
        // in the global mode.
        CoreStateInjector(core()).setMode(to);
        QList<PolicyGroup> reported = groups(63, u"Node 0001"_s);
        if (to == u"global"_s)
            reported.prepend(PolicyGroup { u"GLOBAL"_s, u"select"_s, u"Proxy"_s, { { u"Proxy"_s, std::nullopt, std::nullopt }, { u"DIRECT"_s, std::nullopt, std::nullopt } }, {}, {}, {}, {} });
        CoreStateInjector(core()).setGroups(reported);
        CoreStateInjector(core()).setChangingMode(false);
        settle();
        QCOMPARE(bar->value(), before);
        // The keyboard's place comes back to the control the user picked with.
        QCOMPARE(QApplication::focusWidget(), card->modeControl());
        const QWidget *viewport = scrollArea()->viewport();
        const QRect control(card->modeControl()->mapTo(viewport, QPoint()), card->modeControl()->size());
        QVERIFY(viewport->rect().contains(control));
    }

    // A reload disables the chips; the one the user last clicked keeps the page where it is and
    // has the focus again once the reload is over.
    void reloadKeepsTheFocusedChipsPage()
    {
        CoreStateInjector(core()).setGroups(groups(63, u"Node 0001"_s));
        open();
        // The cards come once the node catalogue's load has answered, on a later turn of the event
        // loop: a loaded machine may need more than the passes open() makes.
        QTRY_VERIFY(view->card(u"Proxy"_s) && view->card(u"Proxy"_s)->chips().size() > 4);
        settle();
        QScrollBar *bar = scrollArea()->verticalScrollBar();
        QVERIFY(bar->maximum() >= 200);
        bar->setValue(200);
        settle();
        OptionChip *chip = view->card(u"Proxy"_s)->chips().value(4);
        QVERIFY(chip);
        chip->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), chip);
        CoreStateInjector(core()).setReloading(true);
        settle();
        QVERIFY(!chip->isEnabled());
        QCOMPARE(bar->value(), 200);
        CoreStateInjector(core()).setReloading(false);
        settle();
        QCOMPARE(bar->value(), 200);
        QCOMPARE(QApplication::focusWidget(), chip);
    }
};

PALVEX_TEST_MAIN(TestPolicyCards)
#include "tst_policycards.moc"
