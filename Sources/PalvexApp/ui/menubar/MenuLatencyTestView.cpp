/*
 * Provides a menu row that starts a latency test and reflects its progress. choose turns three
 * flags into a caption and an enabled state. MenuLatencyButton covers the whole row and paints the
 * speedometer and the caption, while the view paints only the highlight behind it. A timer polls
 * the isTesting and failure callbacks only while the row is shown. refresh records that a test was
 * seen and calls m_refreshResults once after the test ends.
 */
#include "ui/menubar/MenuLatencyTestView.h"

#include "ui/kit/Symbols.h"
#include "ui/menubar/MenuColumnView.h"
#include "ui/menubar/MenuPalette.h"

#include "Platform/Localization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

LatencyTestCaption LatencyTestCaption::choose(bool testing, bool failure, bool sawTesting)
{
    // Testing wins over failure, which wins over done. The button is disabled only while a test
    // runs, even if failure is also true.
    if (testing)
        return { LatencyTestCaption::testing, false };
    if (failure)
        return { failed, true };
    if (sawTesting)
        return { done, true };
    return { idle, true };
}

// The clickable part: draws the speedometer and the caption, no bezel.
class MenuLatencyButton : public QAbstractButton {
public:
    explicit MenuLatencyButton(MenuLatencyTestView *owner) : QAbstractButton(owner), m_owner(owner) { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPalette &pal = palette();
        // The caption turns to highlight text when the owner row is hovered or forced lit, or
        // while the button is pressed.
        const bool lit = (m_owner && m_owner->highlighted()) || isDown();
        const QColor color = lit ? pal.color(QPalette::Active, QPalette::HighlightedText)
            : isEnabled()        ? MenuPalette::label(pal)
                                 : MenuPalette::secondaryLabel(pal);
        const double midY = height() / 2.0;
        // Without the symbol font no icon is drawn.
        const QString glyph = Symbols::glyph(QStringLiteral("speedometer"));
        p.setPen(color);
        if (!glyph.isEmpty() && Symbols::fontLoaded()) {
            p.setFont(Symbols::font(12));
            // The glyph starts at x 24, matching the row's left inset; the caption starts at 42.
            p.drawText(QRectF(24, midY - 6, 12, 12), Qt::AlignCenter, glyph);
        }
        const QFont font = MenuColumnView::nameFont();
        p.setFont(font);
        // The right margin of 12 matches the right inset; max keeps the width at zero or more on
        // narrow rows.
        const QRectF text(42, midY - 8, std::max(0, width() - 42 - 12), 16);
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(font).elidedText(Localization::translate(this->text()), Qt::ElideRight, text.width()));
    }

private:
    QPointer<MenuLatencyTestView> m_owner;
};

MenuLatencyTestView::MenuLatencyTestView(std::function<bool()> isTesting, std::function<bool()> failure,
    std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_isTesting(std::move(isTesting))
    , m_failure(std::move(failure))
    , m_action(std::move(action))
    , m_timer(new QTimer(this))
{
    resize(rowSize);
    setFixedHeight(rowSize.height());
    // Only the height is fixed; the width may grow to the menu's.
    setMinimumWidth(rowSize.width());
    setAttribute(Qt::WA_Hover);
    m_button = new MenuLatencyButton(this);
    m_button->setText(LatencyTestCaption::idle);
    // The button spans the row so a click anywhere starts a test. Its geometry is reset on show
    // and paint because the row can be widened later.
    m_button->setGeometry(rect());
    connect(m_button, &QAbstractButton::clicked, this, &MenuLatencyTestView::runTest);
    m_timer->setInterval(tick);
    connect(m_timer, &QTimer::timeout, this, &MenuLatencyTestView::refresh);
    // Sets the caption and enabled state before the first show.
    refresh();
}

void MenuLatencyTestView::refresh()
{
    // A missing callback counts as not testing, and likewise as no failure.
    const bool testing = m_isTesting && m_isTesting();
    if (testing) {
        // Also a test started elsewhere: its end refreshes the results once more.
        m_sawTesting = true;
        m_resultRefreshed = false;
    }
    const LatencyTestCaption look = LatencyTestCaption::choose(testing, m_failure && m_failure(), m_sawTesting);
    m_button->setEnabled(look.enabled);
    if (look.caption != m_caption) {
        m_caption = look.caption;
        m_button->setText(m_caption);
    }
    m_button->setAccessibleName(Localization::translate(m_caption));
    m_button->update();
    // Once per finished test.
    if (m_sawTesting && !testing && !m_resultRefreshed) {
        m_resultRefreshed = true;
        if (m_refreshResults)
            m_refreshResults();
    }
}

void MenuLatencyTestView::runTest()
{
    // Clicks during a test are ignored.
    if (m_isTesting && m_isTesting())
        return;
    // The results refresh right after the action. If the action already finished, the closing
    // refresh finds no test and, with resultRefreshed cleared, refreshes the results a second
    // time.
    m_sawTesting = true;
    m_resultRefreshed = false;
    if (m_action)
        m_action();
    if (m_refreshResults)
        m_refreshResults();
    refresh();
}

bool MenuLatencyTestView::timerRunning() const
{
    return m_timer->isActive();
}

void MenuLatencyTestView::setForcedHighlight(bool on)
{
    m_forcedHighlight = on;
    update();
    m_button->update();
}

bool MenuLatencyTestView::highlighted() const
{
    return m_forcedHighlight || m_hovered;
}

void MenuLatencyTestView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_button->setGeometry(rect());
    refresh();
    // Polling runs only while the row is visible; hideEvent stops it and clears the hover.
    m_timer->start();
}

void MenuLatencyTestView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
    m_hovered = false;
    update();
}

void MenuLatencyTestView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
    m_button->update();
}

void MenuLatencyTestView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
    m_button->update();
}

void MenuLatencyTestView::paintEvent(QPaintEvent *)
{
    m_button->setGeometry(rect());
    // An unlit row paints nothing; the button draws over it either way.
    if (!highlighted())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath selection;
    selection.addRoundedRect(QRectF(rect()).adjusted(5, 0, -5, 0), 6, 6);
    p.fillPath(selection, palette().color(QPalette::Active, QPalette::Highlight));
}
