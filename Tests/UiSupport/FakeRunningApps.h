// Running applications a test chooses, and an AppNames over them, for views that show
// application names and icons without reading this machine's processes.
#pragma once

#include "engine/AppNames.h"

#include "Platform/RunningApps.h"

#include <memory>

class FakeRunningApps final : public RunningAppsSource {
public:
    RunningAppList runningApps() override { return list; }
    void set(QList<RunningApp> apps) { list = std::make_shared<const QList<RunningApp>>(std::move(apps)); }

    // A running program and the desktop entry it was matched to.
    static RunningApp app(const QString &path, const QString &name, const QString &icon = {})
    {
        RunningApp a;
        a.executablePath = path;
        a.executableName = path.section(u'/', -1);
        a.name = name;
        a.desktopId = a.executableName + QStringLiteral(".desktop");
        a.icon = icon;
        return a;
    }

    RunningAppList list = std::make_shared<const QList<RunningApp>>();
};

// AppNames over a fixed set of applications, in Chinese unless asked otherwise.
struct FakeAppNames {
    std::shared_ptr<FakeRunningApps> source = std::make_shared<FakeRunningApps>();
    std::unique_ptr<AppNames> names;

    explicit FakeAppNames(QList<RunningApp> apps, bool english = false)
    {
        source->set(std::move(apps));
        names = std::make_unique<AppNames>(source, AppNames::Options { {}, english });
    }
    AppNames &operator*() { return *names; }
};
