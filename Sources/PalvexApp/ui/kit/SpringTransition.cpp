/*
 * Moves one double toward a target through a QVariantAnimation owned by the transition, repainting
 * the target widget and emitting moved at every step. m_end remembers where the value is headed,
 * so repeated requests for the same end are ignored. run restarts from a chosen start, and jump
 * lands at once. The event filter installed on the widget finishes a running move when the widget
 * hides. Blend supplies the colour mix and alpha scaling that views apply to these values.
 */
#include "SpringTransition.h"

#include "Motion.h"

#include <QEvent>
#include <QVariantAnimation>
#include <QWidget>

SpringTransition::SpringTransition(QWidget *target, DS::Spring spring, double value)
    : SpringTransition(target, DS::springDurationMs(spring), DS::springCurve(spring), value)
{
}

SpringTransition::SpringTransition(QWidget *target, int durationMs, const QEasingCurve &curve, double value)
    : QObject(target), m_target(target), m_animation(new QVariantAnimation(this)), m_value(value), m_end(value)
{
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(curve);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_value = v.toDouble();
        m_target->update();
        Q_EMIT moved();
    });
    target->installEventFilter(this);
}

void SpringTransition::moveTo(double to)
{
    // Compares with the end rather than the current value: a call during a move toward `to` keeps
    // that move instead of restarting it.
    if (to == m_end)
        return; // already there or on its way
    run(m_value, to);
}

void SpringTransition::run(double from, double to)
{
    m_animation->stop();
    m_end = to;
    // When Motion::animates says no, the value lands on `to` at once with a single moved signal.
    if (!Motion::animates(m_target)) {
        jump(to);
        return;
    }
    m_value = from;
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
    m_target->update();
}

bool SpringTransition::running() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void SpringTransition::jump(double to)
{
    m_animation->stop();
    m_end = to;
    m_value = to;
    m_target->update();
    Q_EMIT moved();
}

bool SpringTransition::eventFilter(QObject *watched, QEvent *event)
{
    // Nobody sees the rest of a change while the widget is hidden.
    if (watched == m_target && event->type() == QEvent::Hide && running())
        jump(m_end);
    return QObject::eventFilter(watched, event);
}

namespace Blend {

QColor mix(const QColor &a, const QColor &b, double t)
{
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    // Each channel is mixed in float; t = 0.25 between a red of 0 and 1 gives 0.25.
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                            lerp(a.alphaF(), b.alphaF()));
}

QColor faded(QColor c, double alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

} // namespace Blend
