#include "Motion.h"

#include "KitRules.h"

#include <QBoxLayout>
#include <QEvent>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QVariantAnimation>

namespace {
// An entering item starts this far below its place.
constexpr double entranceRise = 6;
// Below half an 8-bit colour step (and a rise of about a hundredth of a pixel) an overlay draws what
// lies under it: the fade has ended for the eye, and its last frames (a spring's long tail, its
// overshoot that the cover clamps) would repaint the same picture.
constexpr double unseenCover = 0.5 / 255;

// Whether `widget` is shown but lies wholly outside its window's view, as a card below a scroll
// area's fold does: every ancestor clips it away.
bool outOfView(const QWidget *widget)
{
    if (!widget->isVisible())
        return false;
    QRect r = widget->rect();
    QPoint origin;
    for (const QWidget *w = widget; !w->isWindow() && w->parentWidget(); w = w->parentWidget()) {
        origin -= w->pos();
        r &= QRect(origin, w->parentWidget()->size());
    }
    return r.isEmpty();
}

// Qt's raster engine hands a translucent fill of 96 device rows or more to the global thread pool
// in slices and waits for them; waking the pool's threads costs the main thread more than the
// blend it spares (a veil over a page on every frame of an entrance). Filled in bands below that,
// the same pixels come out on the main thread alone.
void fillInBands(QPainter &p, const QRect &area, const QColor &color, qreal devicePixelRatio)
{
    const int band = std::max(1, int(88 / std::max(devicePixelRatio, 1.0)));
    for (int top = area.top(); top <= area.bottom(); top += band)
        p.fillRect(QRect(area.left(), top, area.width(), std::min(band, area.bottom() + 1 - top)), color);
}

// While an overlay paints every pixel of its rectangle (`covers`: the page colour under a
// picture, or a full cover), nothing beneath it is painted on its frames: not the page's
// backdrop, not the live content it hides.
void followOpacity(QWidget *overlay, bool covers)
{
    covers = covers && DS::color(DS::ColorToken::page, overlay).alpha() == 255;
    if (covers != overlay->testAttribute(Qt::WA_OpaquePaintEvent))
        overlay->setAttribute(Qt::WA_OpaquePaintEvent, covers);
}
} // namespace

FadeOverlay::FadeOverlay(QWidget *target, Kind kind, int gradientHeight)
    : QWidget(target), m_target(target), m_kind(kind), m_height(gradientHeight)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    setGeometry(kind == Kind::solid ? target->rect() : QRect(0, 0, target->width(), gradientHeight));
    followOpacity(this, kind == Kind::solid && m_cover >= 1);
    raise();
    show();
}

void FadeOverlay::setCover(double cover)
{
    cover = std::clamp(cover, 0.0, 1.0);
    if (cover == m_cover)
        return; // a clamped overshoot: the same picture
    m_cover = cover;
    followOpacity(this, m_kind == Kind::solid && (!m_snapshot.isNull() || m_cover >= 1));
    update();
}

bool FadeOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_target) {
        if (event->type() == QEvent::Resize)
            setGeometry(m_kind == Kind::solid ? m_target->rect() : QRect(0, 0, m_target->width(), m_height));
        if (event->type() == QEvent::ChildAdded)
            QTimer::singleShot(0, this, [this] { raise(); }); // stay above content added later
    }
    return QWidget::eventFilter(watched, event);
}

void FadeOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor page = DS::color(DS::ColorToken::page, this);
    if (m_kind == Kind::solid && !m_snapshot.isNull()) {
        // The picture already lies on the page colour: it is copied, and the page colour laid over
        // it at the cover's strength, which blends as fading the picture in over the page does.
        const QRect picture(QPoint(0, int(std::lround(offset()))), m_snapshot.deviceIndependentSize().toSize());
        for (const QRect &uncovered : QRegion(rect()) - QRegion(picture))
            p.fillRect(uncovered, page);
        p.drawPixmap(picture.topLeft(), m_snapshot);
        if (m_cover > 0) {
            QColor veil = page;
            veil.setAlphaF(float(m_cover));
            fillInBands(p, picture, veil, devicePixelRatioF());
        }
        return;
    }
    if (m_kind == Kind::solid) {
        QColor c = page;
        c.setAlphaF(float(m_cover));
        fillInBands(p, rect(), c, devicePixelRatioF());
        return;
    }
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, page);
    QColor clear = page;
    clear.setAlpha(0);
    g.setColorAt(1, clear);
    p.fillRect(rect(), g);
}

void FadeOverlay::takeSnapshot()
{
    // The picture must not contain this overlay.
    hide();
    const QPixmap picture = m_target->grab();
    // Laid on the page colour once, an opaque picture that each frame copies.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.setDevicePixelRatio(picture.devicePixelRatio());
    flat.fill(DS::color(DS::ColorToken::page, this));
    {
        QPainter p(&flat);
        p.drawPixmap(0, 0, picture);
    }
    m_snapshot = QPixmap::fromImage(std::move(flat));
    followOpacity(this, m_kind == Kind::solid);
    show();
    raise();
    update();
}

SlideGhost::SlideGhost(QWidget *banner, const QPixmap &picture, int height, bool entering)
    : QWidget(banner->parentWidget())
    , m_banner(banner)
    , m_picture(picture)
    , m_height(height)
    , m_entering(entering)
    , m_progress(entering ? 0 : 1)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("slideGhost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_animation->setDuration(DS::springDurationMs(DS::spring));
    m_animation->setEasingCurve(DS::springCurve(DS::spring));
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { setProgress(v.toDouble()); });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // Arrived: the banner takes its place again. Gone: nothing is left.
        if (m_entering && m_banner)
            m_banner->show();
        deleteLater();
        hide();
    });
    // A banner deleted on its way in leaves nothing behind.
    if (entering)
        connect(banner, &QObject::destroyed, this, &QObject::deleteLater);
    run(m_progress, entering ? 1 : 0);
}

void SlideGhost::run(double from, double to)
{
    m_animation->stop();
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
}

void SlideGhost::leave()
{
    if (!m_entering)
        return;
    m_entering = false;
    disconnect(m_banner, &QObject::destroyed, this, nullptr);
    run(m_progress, 0);
}

void SlideGhost::setProgress(double progress)
{
    // The spring overshoots its end: the banner settles in place rather than sliding past it.
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_progress)
        return;
    m_progress = progress;
    updateGeometry();
    update();
}

QSize SlideGhost::sizeHint() const
{
    return { 0, int(std::lround(m_height * m_progress)) };
}

void SlideGhost::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setOpacity(m_progress);
    p.drawPixmap(QPointF(0, -(1 - m_progress) * m_height), m_picture);
}

namespace Motion {
namespace {

QBoxLayout *columnOf(const QWidget *banner)
{
    QWidget *parent = banner->parentWidget();
    return parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
}

SlideGhost *place(QWidget *banner, const QPixmap &picture, int height, bool entering)
{
    QBoxLayout *column = columnOf(banner);
    auto *ghost = new SlideGhost(banner, picture, height, entering);
    column->insertWidget(column->indexOf(banner), ghost);
    ghost->show();
    return ghost;
}

FadeOverlay *fadeIn(QWidget *target, int delayMs, int durationMs, const QEasingCurve &curve, double rise = 0)
{
    if (DS::reduceMotion())
        return nullptr;
    auto *overlay = new FadeOverlay(target, FadeOverlay::Kind::solid);
    auto *animation = new QVariantAnimation(overlay);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    const auto end = [overlay, animation] {
        animation->stop();
        overlay->hide();
        overlay->deleteLater();
    };
    QObject::connect(animation, &QVariantAnimation::valueChanged, overlay, [overlay, animation, end](const QVariant &v) {
        overlay->setCover(v.toDouble());
        // The curves in use come back (a spring's overshoot) by far less than that once there.
        if (overlay->cover() < unseenCover)
            end();
    });
    QObject::connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    overlay->setRise(rise);
    QTimer::singleShot(delayMs, animation, [overlay, animation, rise, end] {
        // Nobody would see an item outside the view rise: it is simply there when scrolled to.
        if (outOfView(overlay->parentWidget())) {
            end();
            return;
        }
        if (rise > 0)
            overlay->takeSnapshot();
        animation->start();
    });
    return overlay;
}

} // namespace

FadeOverlay *entrance(QWidget *item, int index)
{
    // The spring overshoots past 1: the cover is clamped, so the item simply settles.
    QEasingCurve curve = DS::springCurve(DS::entrance);
    return fadeIn(item, int(std::lround(KitRules::entranceDelay(index) * 1000)), DS::springDurationMs(DS::entrance),
                  curve, entranceRise);
}

FadeOverlay *paneAppear(QWidget *column)
{
    return fadeIn(column, 0, 180, QEasingCurve::OutCubic);
}

FadeOverlay *fadeScrollTop(QWidget *viewport, int height)
{
    return new FadeOverlay(viewport, FadeOverlay::Kind::topGradient, height);
}

bool animates(const QWidget *widget)
{
    return !DS::reduceMotion() && widget->isVisible();
}

SlideGhost *ghostOf(const QWidget *banner)
{
    const QWidget *parent = banner->parentWidget();
    if (!parent)
        return nullptr;
    for (SlideGhost *ghost : parent->findChildren<SlideGhost *>(Qt::FindDirectChildrenOnly))
        if (ghost->banner() == banner && !ghost->isHidden())
            return ghost;
    return nullptr;
}

SlideGhost *moveIn(QWidget *banner)
{
    QWidget *parent = banner->parentWidget();
    QBoxLayout *column = columnOf(banner);
    if (SlideGhost *ghost = ghostOf(banner)) {
        if (ghost->entering())
            return ghost;
        delete ghost; // coming back while still leaving
    }
    if (!parent || !column || column->indexOf(banner) < 0 || !animates(parent)) {
        banner->show();
        return nullptr;
    }
    // The picture at the size the column will give it.
    const QMargins margins = column->contentsMargins();
    const int width = parent->width() - margins.left() - margins.right();
    int height = banner->hasHeightForWidth() ? banner->heightForWidth(width) : banner->sizeHint().height();
    height = std::clamp(height, banner->minimumHeight(), banner->maximumHeight());
    banner->hide();
    banner->resize(width, height);
    const QPixmap picture = banner->grab();
    return place(banner, picture, height, true);
}

SlideGhost *moveOut(QWidget *banner)
{
    QWidget *parent = banner->parentWidget();
    if (SlideGhost *ghost = ghostOf(banner)) {
        if (!ghost->entering())
            return ghost;
        if (parent && animates(parent)) {
            ghost->leave();
            return ghost;
        }
        delete ghost;
        return nullptr;
    }
    QBoxLayout *column = columnOf(banner);
    if (!parent || !column || column->indexOf(banner) < 0 || !banner->isVisible() || !animates(parent))
        return nullptr;
    return place(banner, banner->grab(), banner->height(), false);
}

} // namespace Motion
