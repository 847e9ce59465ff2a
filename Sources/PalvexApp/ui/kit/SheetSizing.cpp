/*
 * Two helpers are made children of a QDialog and watch it through event filters. FittedSheetSizer
 * pins the dialog's height to what its layout needs at the current width, fitting again on the
 * next event-loop turn after each layout request, resize or show. SheetResizeObserver instead
 * gives the dialog a minimum, an unbounded maximum and a size grip, in one queued configuration
 * that merges requests and is skipped while the dialog is hidden. The SheetSizing functions set
 * the initial size and then create them.
 */
#include "SheetSizing.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>
#include <QTimer>

#include <algorithm>

FittedSheetSizer::FittedSheetSizer(QDialog *sheet, int width)
    : QObject(sheet)
    , m_sheet(sheet)
{
    // A width of 560 gives a minimum of 480, and 400 gives 400; the maximum is lifted so the user
    // can still widen the sheet.
    sheet->setMinimumWidth(std::min(width, SheetSizing::fittedMinimumCap));
    sheet->setMaximumWidth(QWIDGETSIZE_MAX);
    sheet->setSizeGripEnabled(false);
    // Keeps the current height for now; fit sets the real one.
    sheet->resize(width, sheet->height());
    sheet->installEventFilter(this);
    fit();
}

int FittedSheetSizer::contentHeight(int width) const
{
    QLayout *layout = m_sheet->layout();
    // Without a layout the current height stands, so fit changes nothing.
    if (!layout)
        return m_sheet->height();
    // The content's ideal height at this width (wrapped texts), never below what it needs.
    const int ideal = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    return std::max(ideal, layout->totalMinimumSize().height());
}

bool FittedSheetSizer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sheet) {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Resize:
        case QEvent::Show:
            // After the layout has taken the change into account.
            QTimer::singleShot(0, this, &FittedSheetSizer::fit);
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void FittedSheetSizer::fit()
{
    const int height = contentHeight(m_sheet->width());
    // Writing only on a difference is what ends the chain of events and timers that its own resize
    // starts.
    if (m_sheet->minimumHeight() != height || m_sheet->maximumHeight() != height || m_sheet->height() != height)
        m_sheet->setFixedHeight(height);
}

SheetResizeObserver::SheetResizeObserver(QDialog *sheet, QSize minimum)
    : QObject(sheet)
    , m_sheet(sheet)
    , m_minimum(minimum)
{
    sheet->installEventFilter(this);
    // A sheet already on screen is configured now; otherwise the Show event asks for it.
    if (sheet->isVisible())
        scheduleConfiguration();
}

void SheetResizeObserver::setMinimum(QSize minimum)
{
    m_minimum = minimum;
    scheduleConfiguration();
}

void SheetResizeObserver::scheduleConfiguration()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    // The guard makes the queued call return if the observer is gone by then.
    QPointer<SheetResizeObserver> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            // Cleared even when the sheet turns out hidden, so the next Show can schedule again.
            self->m_scheduled = false;
            // A sheet that is not on screen any more has nothing to configure.
            if (!self->m_sheet || !self->m_sheet->isVisible())
                return;
            configure(self->m_sheet, self->m_minimum);
            ++self->m_configurations;
        },
        Qt::QueuedConnection);
}

void SheetResizeObserver::configure(QDialog *sheet, QSize minimum)
{
    if (!sheet->isSizeGripEnabled())
        sheet->setSizeGripEnabled(true);
    if (sheet->minimumSize() != minimum)
        sheet->setMinimumSize(minimum);
    if (sheet->maximumSize() != QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX))
        sheet->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

bool SheetResizeObserver::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_sheet && event->type() == QEvent::Show)
        scheduleConfiguration();
    return QObject::eventFilter(watched, event);
}

namespace SheetSizing {

FittedSheetSizer *fittedSheet(QDialog *sheet, int width)
{
    return new FittedSheetSizer(sheet, width);
}

SheetResizeObserver *resizableSheet(QDialog *sheet, int width, std::optional<int> minWidth, int minHeight, int idealHeight)
{
    // Without minWidth the minimum width is the smaller of width and 420: 600 gives 420, and 380
    // gives 380.
    const QSize minimum(minWidth.value_or(std::min(width, defaultMinimumWidth)), minHeight);
    // The minimum holds from the start; the window's grip and maximum come with the configuration.
    sheet->setMinimumSize(minimum);
    // The opening size never falls under the minimum: an idealHeight of 300 with a minHeight of
    // 360 opens 360 tall.
    sheet->resize(std::max(width, minimum.width()), std::max(idealHeight, minHeight));
    return new SheetResizeObserver(sheet, minimum);
}

void flexibleWidth(QWidget *control)
{
    // Changes only the horizontal policy and keeps the vertical one, then lifts any maximum width.
    QSizePolicy policy = control->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    control->setSizePolicy(policy);
    control->setMaximumWidth(QWIDGETSIZE_MAX);
}

} // namespace SheetSizing
