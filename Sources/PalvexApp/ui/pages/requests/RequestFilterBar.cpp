/*
 * Lays out five widgets that the caller creates and hands over, placing each by hand rather than
 * with a layout. arrange runs on every resize and layout request. It picks one or two rows by
 * comparing the width with the one-row sum, and it sets the bar's fixed height to match. The
 * height therefore follows the width through arrange, while the size hints only report sums of
 * child widths.
 */
#include "RequestFilterBar.h"

#include "ui/kit/PageBlocks.h"
#include "ui/pages/lists/ApplicationRequestPicker.h"

#include <QAbstractButton>
#include <QEvent>

RequestFilterBar::RequestFilterBar(GlassSegmented *kind, ApplicationRequestPicker *picker, SearchField *search,
    QAbstractButton *pause, QAbstractButton *clear, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_picker(picker), m_search(search), m_pause(pause), m_clear(clear)
{
    // Reparents each widget to the bar, so the bar owns and deletes them.
    for (QWidget *child : { static_cast<QWidget *>(m_kind), static_cast<QWidget *>(m_picker), static_cast<QWidget *>(m_search),
             static_cast<QWidget *>(m_pause), static_cast<QWidget *>(m_clear) })
        child->setParent(this);
    m_kind->setFixedWidth(kindWidth);
    m_search->setFixedWidth(wideSearch());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A placeholder height until arrange sets the real one, one line below.
    setFixedHeight(margin); // replaced by the first arrangement
    arrange();
}

int RequestFilterBar::rowHeight() const
{
    // The row is as tall as the tallest of its parts. The clear button's height is not counted.
    return std::max({ m_kind->sizeHint().height(), m_picker->sizeHint().height(), SearchField::fieldHeight,
        m_pause->sizeHint().height() });
}

int RequestFilterBar::wideSearch() const
{
    // The prompt's width wins when it exceeds the design width; for example, a 230-wide prompt
    // gives a 230-wide field instead of 200.
    return std::max(searchWidth, m_search->promptWidth());
}

int RequestFilterBar::narrowSearch() const
{
    return std::max(wrappedSearchWidth, m_search->promptWidth());
}

bool RequestFilterBar::wrapsAt(int width) const
{
    const int oneRow = kindWidth + gap + m_picker->sizeHint().width() + gap + wideSearch() + gap
        + m_pause->sizeHint().width() + gap + m_clear->sizeHint().width();
    // For example, with a 120 picker, a 200 search and 28 buttons, one row needs
    // 250+12+120+12+200+12+28+12+28 = 674, plus 56 of margins, so it wraps below a width of 730.
    return width - 2 * margin < oneRow;
}

QSize RequestFilterBar::sizeHint() const
{
    return { 2 * margin + kindWidth + 3 * gap + m_picker->sizeHint().width() + wideSearch() + 2 * m_pause->sizeHint().width(),
        height() };
}

QSize RequestFilterBar::minimumSizeHint() const
{
    return { 2 * margin + kindWidth + gap + 2 * m_pause->sizeHint().width(), height() };
}

void RequestFilterBar::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    arrange();
}

bool RequestFilterBar::event(QEvent *e)
{
    // The picker's title changes its width, and with it whether one row holds everything.
    if (e->type() == QEvent::LayoutRequest)
        arrange();
    return QWidget::event(e);
}

void RequestFilterBar::arrange()
{
    m_wrapped = wrapsAt(width());
    const int row = rowHeight();
    const auto place = [row](QWidget *w, int x, int y, int wide) {
        const int h = w->sizeHint().height();
        // Centres each widget vertically in its row; for example, a 28-high widget in a 32-high
        // row sits 2 below the row's top.
        w->setGeometry(x, y + (row - h) / 2, wide, h);
    };
    // Both buttons take the pause button's width.
    const int buttons = m_pause->sizeHint().width();
    int x = margin;
    if (!m_wrapped) {
        place(m_kind, x, 0, kindWidth);
        x += kindWidth + gap;
        const int picker = m_picker->sizeHint().width();
        place(m_picker, x, 0, picker);
        x += picker + gap;
        // The field's fixed width is reset in each branch because the two branches use different
        // widths.
        m_search->setFixedWidth(wideSearch());
        place(m_search, x, 0, wideSearch());
        x += wideSearch() + gap;
        place(m_pause, x, 0, buttons);
        place(m_clear, x + buttons + gap, 0, buttons);
        setFixedHeight(row + bottom);
        return;
    }
    place(m_kind, x, 0, kindWidth);
    const int right = width() - margin;
    // In two rows the buttons sit flush with the right margin, clear at the far edge and pause one
    // gap to its left.
    place(m_clear, right - buttons, 0, buttons);
    place(m_pause, right - 2 * buttons - gap, 0, buttons);
    const int second = row + rowGap;
    const int picker = m_picker->sizeHint().width();
    place(m_picker, x, second, picker);
    m_search->setFixedWidth(narrowSearch());
    place(m_search, x + picker + gap, second, narrowSearch());
    // Two rows, the gap between them and the bottom margin; for example, 32+32+10+12 = 86 for
    // 32-high rows.
    setFixedHeight(2 * row + rowGap + bottom);
}
