#include "Pulse.h"

#include "DesignSystem.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QEvent>
#include <QWindow>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cmath>

namespace {

qint64 realNow()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

Pulse::TestClock &testClock()
{
    static Pulse::TestClock clock = nullptr;
    return clock;
}

qint64 now()
{
    return testClock() ? testClock()() : realNow();
}

// The one frame clock of all the pulses that tick. A frame that is nearly due is drawn when
// the process wakes for something else (an event from the core, a poll, another repaint), so
// that it shares that wake-up and its paint; only a frame that finds no such company wakes the
// process itself, a little late, which gives the next foreign wake-up the chance to carry it.
class PulseClock : public QObject {
public:
    static PulseClock &instance()
    {
        if (!existing())
            existing() = new PulseClock(QCoreApplication::instance());
        return *existing();
    }
    // Null once the application took it down.
    static QPointer<PulseClock> &existing()
    {
        static QPointer<PulseClock> clock;
        return clock;
    }

    void add(Pulse *pulse)
    {
        if (!m_pulses.contains(pulse))
            m_pulses.append(pulse);
        if (!m_timer.isActive()) {
            m_lastFrame = now();
            arm();
        }
    }

    void remove(Pulse *pulse)
    {
        m_pulses.removeOne(pulse);
        if (m_pulses.isEmpty())
            m_timer.stop();
    }

    // The thread is about to sleep after work of its own: draw a frame that is nearly due now.
    void woke()
    {
        if (!m_pulses.isEmpty() && Pulse::drawsOnWake(now() - m_lastFrame))
            frame();
    }

private:
    explicit PulseClock(QObject *parent) : QObject(parent)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &PulseClock::frame);
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &PulseClock::woke);
    }

    void frame()
    {
        m_lastFrame = now();
        const QList<Pulse *> pulses = m_pulses; // a tick may stop a pulse
        for (Pulse *pulse : pulses)
            if (m_pulses.contains(pulse))
                pulse->tick();
        if (!m_pulses.isEmpty())
            arm();
    }

    void arm() { m_timer.start(int(Pulse::timerDelay(now() - m_lastFrame))); }

    QTimer m_timer;
    QList<Pulse *> m_pulses;
    qint64 m_lastFrame = 0;
};

} // namespace

void Pulse::setTestClock(TestClock clock)
{
    testClock() = clock;
}

void Pulse::wokeUp()
{
    if (PulseClock::existing())
        PulseClock::existing()->woke();
}

bool Pulse::drawsOnWake(qint64 sinceFrame)
{
    return sinceFrame >= frameInterval.count() - earlyWindow.count();
}

qint64 Pulse::timerDelay(qint64 sinceFrame)
{
    return std::max<qint64>(0, frameInterval.count() + lateSlack.count() - sinceFrame);
}

Pulse::Pulse(double from, double to, int stepMs, QWidget *target)
    : QObject(target)
    , m_target(target)
    , m_from(from)
    , m_to(to)
    , m_stepMs(std::max(1, stepMs))
    , m_phase(from)
    , m_hidden(!target->isVisible())
{
    target->installEventFilter(this);
}

Pulse::~Pulse()
{
    if (m_ticking && PulseClock::existing())
        PulseClock::existing()->remove(this);
}

double Pulse::phaseAt(qint64 ms) const
{
    static const QEasingCurve ease(QEasingCurve::InOutQuad);
    const qint64 t = ms % (2 * qint64(m_stepMs));
    const double progress = t < m_stepMs ? double(t) / m_stepMs : 1.0 - double(t - m_stepMs) / m_stepMs;
    return m_from + (m_to - m_from) * ease.valueForProgress(progress);
}

bool Pulse::shown() const
{
    // A hide the system makes (an unmapped or minimised window) leaves isVisible() as it was.
    return !m_hidden && !m_unexposed && m_target->isVisible() && !(m_window && m_window->isMinimized());
}

bool Pulse::ticking() const
{
    return m_ticking;
}

void Pulse::follow()
{
    // The window a widget sits in is known once it is shown; its minimising is watched there.
    QWidget *window = m_target->window();
    if (window != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (m_window && m_window != m_target)
            m_window->installEventFilter(this);
    }
    // The surface exists once the window was shown; it may be made again.
    QWindow *surface = m_window ? m_window->windowHandle() : nullptr;
    if (surface != m_surface) {
        if (m_surface)
            m_surface->removeEventFilter(this);
        m_surface = surface;
        if (m_surface)
            m_surface->installEventFilter(this);
    }
    const bool tick = m_running && !DS::reduceMotion() && shown();
    if (tick && !m_ticking) {
        m_lastTick = now();
        m_ticking = true;
        PulseClock::instance().add(this);
    } else if (!tick && m_ticking) {
        m_ticking = false;
        PulseClock::instance().remove(this);
    }
}

bool Pulse::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == m_target) {
            m_hidden = event->type() == QEvent::Hide;
            // Shown again: exposed until told otherwise.
            if (!m_hidden)
                m_unexposed = false;
            follow();
        }
        break;
    case QEvent::Expose:
        if (watched == m_surface) {
            m_unexposed = !m_surface->isExposed();
            follow();
        }
        break;
    case QEvent::WindowStateChange:
        if (watched == m_window)
            follow();
        break;
    case QEvent::ParentChange:
        if (watched == m_target)
            follow();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void Pulse::setRunning(bool on)
{
    if (on == m_running)
        return;
    m_running = on;
    m_elapsed = 0;
    m_phase = m_from;
    follow();
    m_target->update();
}

void Pulse::tick()
{
    const qint64 at = now();
    // Time spent hidden does not count: the pulse goes on where it stopped.
    m_elapsed += std::clamp<qint64>(at - m_lastTick, 0, 2 * frameInterval.count());
    m_lastTick = at;
    setElapsed(m_elapsed);
}

void Pulse::setElapsed(qint64 ms)
{
    m_elapsed = std::max<qint64>(0, ms);
    if (!m_running)
        return;
    const double next = phaseAt(m_elapsed);
    // Under a hundredth of the swing moves no pixel of the halo.
    if (std::abs(next - m_phase) < std::abs(m_to - m_from) / 100)
        return;
    m_phase = next;
    ++m_repaints;
    m_target->update();
}
