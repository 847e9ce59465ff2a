/*
 * Paints the page backdrop into a cached image computed pixel by pixel, makes scroll bars
 * transient through a proxy style, and reports whether a window is really on screen.
 * Backdrop::render is static and depends only on size and scheme, so paintEvent reuses its cache
 * until either changes. The visibility observer filters both the widget and its native QWindow,
 * whose handle may not exist until the first show. Each relevant event only queues a report, so
 * the visibility is read after the event loop has applied the change.
 */
#include "WindowChrome.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QImage>

#include <cmath>
#include <QWindow>

#include <algorithm>

Backdrop::Backdrop(QWidget *parent)
    : QWidget(parent)
{
    // render writes every pixel, so Qt can skip erasing the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage Backdrop::render(QSize size, DS::Scheme scheme)
{
    QImage image(size, QImage::Format_RGB32);
    // An empty size returns before any scan line is touched.
    if (size.isEmpty())
        return image;
    const QColor top = DS::color(DS::ColorToken::page, scheme);
    const QColor bottom = DS::color(DS::ColorToken::pageDeep, scheme);
    const QColor accent = DS::color(DS::ColorToken::accent, scheme);
    // A translucent accent token weakens the wash further: with the dark scheme's 0.035 and an
    // alpha of 1, the tint at the top centre is 3.5% of the accent.
    const double wash = washOpacity(scheme) * accent.alphaF();
    const double cx = size.width() / 2.0;
    // The wash fades linearly to nothing at the larger side's length, so an 800 × 600 window is
    // tinted out to 800 px from the top centre.
    const double radius = std::max(size.width(), size.height());
    // A 4 × 4 ordered dither: the wash changes by a few levels over the whole window, and plain
    // rounding would draw those steps as rings.
    static constexpr int bayer[4][4] = { { 0, 8, 2, 10 }, { 12, 4, 14, 6 }, { 3, 11, 1, 9 }, { 15, 7, 13, 5 } };
    for (int y = 0; y < size.height(); ++y) {
        // t runs from 0 on the first row to 1 on the last; a one-row image keeps t at 0 instead of
        // dividing by zero.
        const double t = size.height() > 1 ? double(y) / (size.height() - 1) : 0;
        const double r0 = top.redF() + (bottom.redF() - top.redF()) * t;
        const double g0 = top.greenF() + (bottom.greenF() - top.greenF()) * t;
        const double b0 = top.blueF() + (bottom.blueF() - top.blueF()) * t;
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // The distance is measured from the pixel's centre to the middle of the top edge,
            // which is at y = 0.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5);
            const double a = d >= radius ? 0 : wash * (1 - d / radius);
            // The offsets lie between 0.03125 and 0.96875 and are added before int() truncates, so
            // on average the value rounds and the error forms a 4-pixel pattern instead of bands.
            const double noise = (bayer[y & 3][x & 3] + 0.5) / 16.0;
            const auto channel = [a, noise](double base, double tint) {
                return std::clamp(int((base + (tint - base) * a) * 255 + noise), 0, 255);
            };
            line[x] = qRgb(channel(r0, accent.redF()), channel(g0, accent.greenF()), channel(b0, accent.blueF()));
        }
    }
    return image;
}

void Backdrop::paintEvent(QPaintEvent *)
{
    const DS::Scheme scheme = DS::scheme(this);
    // The first paint always renders, because the empty cache differs from any non-empty widget
    // size.
    if (m_cache.size() != size() || m_cacheScheme != scheme) {
        m_cache = render(size(), scheme);
        m_cacheScheme = scheme;
    }
    QPainter p(this);
    p.drawImage(0, 0, m_cache);
}

int OverlayScrollStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
    QStyleHintReturn *returnData) const
{
    // Every other hint goes to the wrapped style unchanged.
    if (hint == SH_ScrollBar_Transient)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void OverlayScrollStyle::install()
{
    // Without this check each call would stack another proxy on top.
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
    // The handle may still be null here, before the window is first shown; Show retries it.
    watchHandle();
    scheduleReport();
}

bool WindowVisibilityObserver::isReallyVisible(const QWidget *window)
{
    const QWindow *handle = window->windowHandle();
    // A widget without a native window yet counts as not visible.
    return window->isVisible() && !window->isMinimized() && handle && handle->isExposed();
}

void WindowVisibilityObserver::watchHandle()
{
    QWindow *handle = m_window->windowHandle();
    if (!handle || handle == m_handle)
        return;
    // m_handle is a QPointer, so a handle that was destroyed reads as null and is not touched.
    if (m_handle)
        m_handle->removeEventFilter(this);
    m_handle = handle;
    handle->installEventFilter(this);
}

bool WindowVisibilityObserver::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Close:
        // At once, since the window may be gone before a queued report runs; the queued one
        // corrects it when the close was refused.
        if (watched == m_window)
            m_changed(false);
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
    // The filter never consumes an event; it only observes.
    return QObject::eventFilter(watched, event);
}

void WindowVisibilityObserver::scheduleReport()
{
    // Each call posts its own report, so several events in one turn give several reports, each
    // computed when it runs.
    QMetaObject::invokeMethod(
        this, [this] { m_changed(isReallyVisible(m_window)); }, Qt::QueuedConnection);
}
