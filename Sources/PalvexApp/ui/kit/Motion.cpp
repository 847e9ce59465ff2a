#include "Motion.h"

#include "KitRules.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace {
// An entering item starts this far below its place.
constexpr double entranceRise = 6;
} // namespace

FadeOverlay::FadeOverlay(QWidget *target, Kind kind, int gradientHeight)
    : QWidget(target), m_target(target), m_kind(kind), m_height(gradientHeight)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    setGeometry(kind == Kind::solid ? target->rect() : QRect(0, 0, target->width(), gradientHeight));
    raise();
    show();
}

void FadeOverlay::setCover(double cover)
{
    m_cover = std::clamp(cover, 0.0, 1.0);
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
        p.fillRect(rect(), page);
        p.setOpacity(1 - m_cover);
        p.drawPixmap(QPointF(0, offset()), m_snapshot);
        return;
    }
    if (m_kind == Kind::solid) {
        QColor c = page;
        c.setAlphaF(float(m_cover));
        p.fillRect(rect(), c);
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
    m_snapshot = m_target->grab();
    show();
    raise();
    update();
}

namespace Motion {
namespace {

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
    QObject::connect(animation, &QVariantAnimation::valueChanged, overlay,
                     [overlay](const QVariant &v) { overlay->setCover(v.toDouble()); });
    QObject::connect(animation, &QVariantAnimation::finished, overlay, &QObject::deleteLater);
    overlay->setRise(rise);
    QTimer::singleShot(delayMs, animation, [overlay, animation, rise] {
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

} // namespace Motion
