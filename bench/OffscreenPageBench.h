// What the offscreen page benchmarks share: a throw-away home, actions and a clipboard that do
// nothing, the main thread's own CPU clock, and a main that runs the registered benchmarks over one
// fixture built under the application (and destroyed before it).
#pragma once

#include "IdleUiParts.h"
#include "engine/Core.h"
#include "engine/CoreStateInjector.h"
#include "engine/LiveData.h"
#include "ui/context/UiContext.h"

#include <QAnimationDriver>
#include <QApplication>
#include <QBasicTimer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <benchmark/benchmark.h>

#include <ctime>

namespace benchpage {

inline QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// Every command does nothing.
struct QuietActions final : IdleCoreActions { };

struct NoClipboard final : Clipboard {
    void setText(const QString &) override { }
};

// The calling thread's CPU time in milliseconds: a loaded machine does not inflate it.
inline double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// Writes `text` to home()/`fileName` and makes it the core's profile.
inline void useProfile(Core &core, const QString &fileName, const QByteArray &text)
{
    const QString path = home().path() + u'/' + fileName;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    CoreStateInjector(core).setConfigPath(path);
}

struct Resting {
    double percent; // of one core
    double msPerSecond;
};

// The main thread's CPU over one second for each snapshot: the second's traffic event with no
// bytes moving, the refresh of the open connections it starts, then the rest of the second in
// the event loop, which sleeps while nothing is due.
inline Resting restOneTickASecond(LiveData &live, const QList<QList<ActiveConnection>> &snapshots)
{
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadMs();
    for (qsizetype i = 0; i < snapshots.size(); ++i) {
        live.recordRates(0, 0, Traffic {}, QDateTime::currentDateTimeUtc(), std::nullopt);
        const QUuid token = live.beginActiveRefresh();
        live.applyActiveSnapshot(snapshots.at(i));
        live.endActiveRefresh(token);
        QEventLoop rest;
        QTimer::singleShot(std::max<qint64>(0, (i + 1) * 1000 - clock.elapsed()), &rest, &QEventLoop::quit);
        rest.exec();
    }
    const double cpu = threadMs() - cpuStart;
    const double elapsed = double(clock.elapsed());
    return { cpu / elapsed * 100, cpu / (elapsed / 1000) };
}

// Animation time that moves 16 ms a frame however long a frame took, so that a run under a profiler
// (callgrind is some fifty times slower) draws as many frames of each transition as a real one and
// its instruction counts compare. Installed when PALVEX_BENCH_STEADY_FRAMES=1.
class SteadyFrames final : public QAnimationDriver {
public:
    using QAnimationDriver::QAnimationDriver;
    qint64 elapsed() const override { return m_elapsed; }

protected:
    void start() override
    {
        m_timer.start(16, Qt::PreciseTimer, this);
        QAnimationDriver::start();
    }
    void stop() override
    {
        m_timer.stop();
        QAnimationDriver::stop();
    }
    void timerEvent(QTimerEvent *event) override
    {
        if (event->timerId() != m_timer.timerId())
            return QAnimationDriver::timerEvent(event);
        m_elapsed += 16;
        advance();
    }

private:
    QBasicTimer m_timer;
    qint64 m_elapsed = 0;
};

// Offscreen, with every XDG folder inside home(); `fixture` points at the one Fixture while the
// benchmarks run.
template <typename Fixture>
int runOffscreen(int argc, char **argv, Fixture *&fixture)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QByteArray base = home().path().toUtf8();
    for (const char *name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME" })
        qputenv(name, base + '/' + name);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIntValue("PALVEX_BENCH_STEADY_FRAMES") == 1)
        (new SteadyFrames(&app))->install();
    benchmark::Initialize(&argc, argv);
    {
        Fixture built;
        fixture = &built;
        benchmark::RunSpecifiedBenchmarks();
        fixture = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace benchpage
