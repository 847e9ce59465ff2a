/*
 * Paints the window's backdrop, switches the application to transient overlay scroll bars, and
 * reports whether a window can really be seen. The observer filters the events of both the widget
 * and its native QWindow, and moves the second filter whenever a new handle appears. It reads
 * visibility one event-loop turn later through a queued call, so the reported state is the one
 * after the event has been handled.
 */
#include "WindowChrome.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QWindow>

#include <algorithm>

Backdrop::Backdrop(QWidget *parent)
    : QWidget(parent)
{
    // The gradient below covers the whole rectangle, so Qt need not clear the area before
    // painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Backdrop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF area = rect();
    QLinearGradient depth(area.topLeft(), area.bottomLeft());
    depth.setColorAt(0, DS::color(DS::ColorToken::page, this));
    depth.setColorAt(1, DS::color(DS::ColorToken::pageDeep, this));
    p.fillRect(area, depth);

    const QPointF centre(area.center().x(), area.top());
    // For an 800×600 area the glow is centred at (400, 0) with radius 800; the bottom corners lie
    // about 721 away, so they keep a faint trace of the wash.
    const qreal radius = std::max(area.width(), area.height());
    QColor wash = DS::color(DS::ColorToken::accent, this);
    // The accent's own alpha is scaled by a factor chosen for the current colour scheme.
    wash.setAlphaF(float(wash.alphaF() * washOpacity(DS::scheme(this))));
    QColor clear = wash;
    clear.setAlphaF(0);
    QRadialGradient glow(centre, radius);
    glow.setColorAt(0, wash);
    glow.setColorAt(1, clear);
    p.fillRect(area, glow);
}

int OverlayScrollStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
    QStyleHintReturn *returnData) const
{
    if (hint == SH_ScrollBar_Transient)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void OverlayScrollStyle::install()
{
    // Repeated calls keep a single proxy instead of stacking one proxy over another.
    if (qobject_cast<OverlayScrollStyle *>(QApplication::style()))
        return;
    // The proxy takes the current style as its base (and owns it from now on).
    QApplication::setStyle(new OverlayScrollStyle(QApplication::style()));
}

WindowVisibilityObserver::WindowVisibilityObserver(QWidget *window, std::function<void(bool)> changed)
    : QObject(window)
    , m_window(window)
    , m_changed(std::move(changed))
{
    window->installEventFilter(this);
    watchHandle();
    scheduleReport();
}

bool WindowVisibilityObserver::isReallyVisible(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    return window->isVisible() && !window->isMinimized() && handle && handle->isExposed();
}

void WindowVisibilityObserver::watchHandle()
{
    QWindow *handle = m_window->windowHandle();
    // The handle may not exist before the first show and can be replaced later; the filter follows
    // whichever handle is current.
    if (!handle || handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    handle->installEventFilter(this);
}

bool WindowVisibilityObserver::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Close:
        // A close of the widget itself reports hidden at once, without reading the state.
        if (watched == m_window) {
            m_changed(false);
            break;
        }
        scheduleReport();
        break;
    case QEvent::Show:
        watchHandle();
        scheduleReport();
        break;
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::Expose:
        scheduleReport();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowVisibilityObserver::scheduleReport()
{
    // Several events in a row each queue a report, so the callback can receive the same value more
    // than once.
    QMetaObject::invokeMethod(
        this, [this] { m_changed(isReallyVisible(m_window)); }, Qt::QueuedConnection);
}
