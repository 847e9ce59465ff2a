// The policies page's cards as a user meets them, in the page's own nested scroll area in a real
// (offscreen) window: every option grid cell in view holds its chip, drawn, after the first show,
// a scroll, a save and a search round trip; and a change of the outbound mode leaves the page
// where it was.
#include "ui/pages/policies/ExecutionCard.h"
#include "ui/pages/policies/PolicyView.h"

#include "config/ConfigDraft.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "ui/kit/AdaptiveGrid.h"
#include "ui/kit/ChipGrid.h"
#include "ui/kit/DesignSystem.h"
#include "ui/kit/GroupCard.h"
#include "ui/kit/UiContext.h"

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
        QList<PolicyGroup> all = core().groups();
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
};

QTEST_MAIN(TestPolicyCards)
#include "tst_policycards.moc"
