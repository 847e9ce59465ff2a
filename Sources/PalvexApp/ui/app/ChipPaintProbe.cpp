#include "ui/app/ChipPaintProbe.h"

#include "ui/kit/ChipGrid.h"
#include "ui/kit/GroupCard.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace {

// Time for the X server to take a step's frames before its picture is read.
constexpr int stepMs = 400;
// How long the page may take to get its cards.
constexpr int pageWaits = 150;

QWidget *policyPage()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible())
            if (auto *page = window->findChild<QWidget *>(u"policyView"_s); page && page->isVisible())
                return page;
    return nullptr;
}

QList<ChipGrid *> grids(QWidget *page)
{
    QList<ChipGrid *> shown;
    for (ChipGrid *grid : page->findChildren<ChipGrid *>())
        if (grid->isVisible() && grid->count() > 0)
            shown << grid;
    return shown;
}

} // namespace

ChipPaintProbe::ChipPaintProbe(std::function<void(const QString &)> note, QObject *parent)
    : QObject(parent), m_note(std::move(note))
{
}

void ChipPaintProbe::start()
{
    QTimer::singleShot(stepMs, this, &ChipPaintProbe::next);
}

QScrollArea *ChipPaintProbe::pageScroll() const
{
    QWidget *page = policyPage();
    return page ? page->findChild<QScrollArea *>() : nullptr;
}

void ChipPaintProbe::next()
{
    QWidget *page = policyPage();
    QScrollArea *scroll = pageScroll();
    if (m_step == 0) {
        // The cards come with the core's groups: wait for two expanded grids.
        if (!page || !scroll || grids(page).size() < 2) {
            if (++m_waits > pageWaits) {
                m_note(u"chips none"_s);
                return;
            }
            QTimer::singleShot(stepMs, this, &ChipPaintProbe::next);
            return;
        }
        ++m_step;
        report(u"first-show"_s);
        return;
    }
    if (!page || !scroll) {
        m_note(u"chips page-gone"_s);
        return;
    }
    const int step = m_step++;
    if (step <= 4) {
        // A wheel step over the page, as a mouse gives it.
        QWidget *viewport = scroll->viewport();
        const QPoint at = viewport->rect().center();
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        report(u"wheel-"_s + QString::number(step));
        return;
    }
    // The middle of each grid in turn, as a drag of the scroll bar brings it.
    const qsizetype index = step - 5;
    const QList<ChipGrid *> shown = grids(page);
    if (index >= shown.size()) {
        m_note(u"chips done"_s);
        return;
    }
    ChipGrid *grid = shown[index];
    const int middle = grid->mapTo(scroll->widget(), QPoint()).y() + grid->height() / 2;
    scroll->verticalScrollBar()->setValue(middle - scroll->viewport()->height() / 2);
    report(u"middle-"_s + QString::number(index));
}

void ChipPaintProbe::report(const QString &step)
{
    // The picture is read a step's time later, from the screen as the X server holds it; the next
    // step follows it.
    QTimer::singleShot(stepMs, this, [this, step] {
        QWidget *page = policyPage();
        QScrollArea *scroll = pageScroll();
        if (!page || !scroll)
            return;
        QWidget *viewport = scroll->viewport();
        QScreen *screen = page->screen();
        const QRect global(page->window()->mapToGlobal(QPoint()), page->window()->size());
        const QImage shown
            = screen->grabWindow(0, global.x(), global.y(), global.width(), global.height()).toImage();
        const qreal ratio = shown.devicePixelRatio();
        for (ChipGrid *grid : grids(page)) {
            const QRect inView = QRect(grid->mapFrom(viewport, QPoint()), viewport->size()) & grid->rect();
            const auto pixel = [&](QPoint local) {
                return shown.pixelColor(grid->mapTo(page->window(), local) * ratio);
            };
            int whole = 0;
            int drawn = 0;
            for (qsizetype i = 0; i < grid->count(); ++i) {
                const QRect box = grid->cellRect(i);
                // Its fill left of the name, and the card in the gap below it.
                const QPoint inside(box.left() + 5, box.center().y());
                const QPoint below(box.left() + 5, box.bottom() + 1 + ChipGrid::gap / 2);
                if (!inView.contains(box) || !inView.contains(below))
                    continue;
                ++whole;
                if (pixel(inside) != pixel(below))
                    ++drawn;
            }
            m_note(u"chips %1 %2 %3 %4"_s.arg(step).arg(grid->count()).arg(whole).arg(drawn));
        }
        next();
    });
}
