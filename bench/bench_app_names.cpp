// Application names are asked for every row a request list shows: a cached name must cost next to
// nothing, and a screenful of new names one scan of the machine, not one per name.
#include "engine/AppNames.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

class FixedApps final : public RunningAppsSource {
public:
    explicit FixedApps(QList<RunningApp> apps) : m_apps(std::make_shared<const QList<RunningApp>>(std::move(apps))) { }
    RunningAppList runningApps() override { return m_apps; }

private:
    RunningAppList m_apps;
};

QList<RunningApp> records(int count)
{
    QList<RunningApp> apps;
    for (int i = 0; i < count; ++i) {
        const QString program = u"program-"_s + QString::number(i);
        apps.append(RunningApp { .executablePath = u"/opt/app"_s + QString::number(i) + u'/' + program,
            .executableName = program,
            .name = u"Application "_s + QString::number(i),
            .localizedNames = { { u"zh_CN"_s, u"应用 "_s + QString::number(i) } },
            .desktopId = u"org.example.App"_s + QString::number(i) + u".desktop"_s,
            .icon = u"app-"_s + QString::number(i),
            .installDirectory = u"/opt/app"_s + QString::number(i) });
    }
    return apps;
}

// 10,000 rows whose names are all known already.
void BM_CachedDisplay(benchmark::State &state)
{
    AppNames names(std::make_shared<FixedApps>(records(300)), { {}, false });
    QStringList processes;
    for (int i = 0; i < 100; ++i)
        processes.append(u"program-"_s + QString::number(i * 3));
    for (const QString &process : processes)
        names.display(process);
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(names.display(processes[i % processes.size()]));
}
BENCHMARK(BM_CachedDisplay)->Unit(benchmark::kMillisecond);

// 100 new names against 300 desktop entries on disk and this machine's processes: one scan.
void BM_FirstLookups(benchmark::State &state)
{
    QTemporaryDir directory;
    for (int i = 0; i < 300; ++i) {
        QFile file(directory.path() + u"/app"_s + QString::number(i) + u".desktop"_s);
        file.open(QIODevice::WriteOnly);
        file.write("[Desktop Entry]\nType=Application\nName=Application " + QByteArray::number(i)
            + "\nName[zh_CN]=应用 " + QByteArray::number(i) + "\nIcon=app-" + QByteArray::number(i)
            + "\nExec=/opt/app" + QByteArray::number(i) + "/program-" + QByteArray::number(i) + " %U\n");
    }
    for (auto _ : state) {
        LinuxRunningApps::Paths paths;
        paths.applicationDirectories = { directory.path() };
        AppNames names(std::make_shared<LinuxRunningApps>(paths), { {}, false });
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(names.display(u"process-"_s + QString::number(i)));
    }
}
BENCHMARK(BM_FirstLookups)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
