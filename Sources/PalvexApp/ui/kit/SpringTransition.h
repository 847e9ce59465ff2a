// A value a view moves on a spring when what it shows changes: a level between two looks (off and
// on, unselected and selected, resting and hovered) or the progress from the look shown before to
// the new one. It jumps with reduce motion or while its widget is hidden, ends at once when the
// widget hides, and runs no timer at rest.
#pragma once

#include "DesignSystem.h"

#include <QColor>
#include <QEasingCurve>
#include <QObject>

#include <algorithm>

class QVariantAnimation;
class QWidget;

class SpringTransition : public QObject {
    Q_OBJECT
public:
    SpringTransition(QWidget *target, DS::Spring spring, double value = 0);
    // The same over a fixed time on an easing curve (a hover's fade).
    SpringTransition(QWidget *target, int durationMs, const QEasingCurve &curve, double value = 0);

    // Moves from where the value stands to `to`.
    void moveTo(double to);
    // Moves from `from` to `to` (a change of look restarts at 0 toward 1).
    void run(double from, double to);
    // Stands at `to` at once (a change with nothing to move from).
    void jump(double to);
    // Where the value stands; an under-damped spring passes its end a little.
    double value() const { return m_value; }
    // The value kept within 0 and 1, for opacities and colour mixes.
    double amount() const { return std::clamp(m_value, 0.0, 1.0); }
    bool running() const;
    QVariantAnimation *animation() const { return m_animation; }

    bool eventFilter(QObject *watched, QEvent *event) override;

Q_SIGNALS:
    // The value moved (a step of the animation or a jump).
    void moved();

private:
    QWidget *m_target;
    QVariantAnimation *m_animation;
    double m_value;
    double m_end;
};

namespace Blend {
// `a` at t = 0, `b` at t = 1, each channel and alpha mixed in between.
QColor mix(const QColor &a, const QColor &b, double t);
// `c` with its alpha scaled by `alpha`.
QColor faded(QColor c, double alpha);
} // namespace Blend
