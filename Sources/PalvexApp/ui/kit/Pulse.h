// A pulse stepping forward from its first phase to its second and back, for as long as it runs,
// each step eased in and out. It ticks at a bounded frame rate (not the animation driver's 60 Hz)
// on one clock shared by every pulse, so all the pulses in view repaint in one pass, and a frame
// rides on the process's other wake-ups where one comes near its time; it repaints its widget only
// when the phase drawn moved, and holds still while its widget is hidden or its window minimised,
// so an idle window costs next to nothing.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>

class QWidget;
class QWindow;

class Pulse : public QObject {
    Q_OBJECT
public:
    // 3 frames a second: the halos are soft and slow (a swing of 1.4 s or more moves the dot's
    // halo edge at most about 2 px a frame and the orb's ring about 3, their opacity a few levels),
    // and a frame that finds no other wake-up to ride on costs one, with a repaint of what lies
    // under the pulsing widget and a flush to the display server (X11 paints without MIT-SHM, whose
    // round trip before the next paint cost two more wake-ups a frame).
    static constexpr std::chrono::milliseconds frameInterval { 333 };
    // A frame may come this much early when the process wakes for something else (the core's
    // traffic event each second, a poll, a repaint) and this much late when nothing else wakes
    // it: the phase follows the time that passed, so the curve holds; only its sampling moves.
    static constexpr std::chrono::milliseconds earlyWindow { 110 };
    static constexpr std::chrono::milliseconds lateSlack { 40 };
    // Whether a wake-up this long after the last frame draws the next one.
    static bool drawsOnWake(qint64 sinceFrame);
    // How long the frame timer waits, this long after the last frame.
    static qint64 timerDelay(qint64 sinceFrame);
    // The shared clock's hook, called whenever the main thread is about to sleep (tests call it).
    static void wokeUp();
    // Milliseconds of a monotonic clock; null restores the real one (tests).
    using TestClock = qint64 (*)();
    static void setTestClock(TestClock clock);

    Pulse(double from, double to, int stepMs, QWidget *target);
    ~Pulse() override;
    void setRunning(bool on);
    bool eventFilter(QObject *watched, QEvent *event) override;

    bool running() const { return m_running; }
    double phase() const { return m_phase; }
    int stepMs() const { return m_stepMs; }
    // Whether its timer runs now (running, motion allowed, widget shown and not minimised).
    bool ticking() const;
    // How many repaints it asked for.
    int repaints() const { return m_repaints; }
    // Moves the pulse to `ms` after its start, as a tick at that time would (tests, pictures).
    void setElapsed(qint64 ms);

    // Advances by the time since the last frame (the shared clock calls it).
    void tick();

private:
    void follow();
    bool shown() const;
    double phaseAt(qint64 ms) const;

    QWidget *m_target;
    QWidget *m_window = nullptr;
    QPointer<QWindow> m_surface; // the window's surface, whose exposure is followed
    bool m_unexposed = false;
    bool m_ticking = false;
    double m_from;
    double m_to;
    int m_stepMs;
    bool m_running = false;
    double m_phase;
    bool m_hidden;
    qint64 m_elapsed = 0;
    qint64 m_lastTick = 0;
    int m_repaints = 0;
};
