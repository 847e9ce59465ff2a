// What the offscreen page benchmarks share: a throw-away home, actions and a clipboard that do
// nothing, the main thread's own CPU clock, and a main that runs the registered benchmarks over one
// fixture built under the application (and destroyed before it).
#pragma once

#include "ui/context/UiContext.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

namespace benchpage {

inline QTemporaryDir &home()
{
    static QTemporaryDir dir;
    return dir;
}

// Every command does nothing (CoreActions' defaults).
struct QuietActions final : CoreActions { };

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
