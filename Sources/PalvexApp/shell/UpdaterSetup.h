// The application's updater over this machine: our engine on the build's feed, the bundle
// installer at the install prefix, and the relaunch. Without a feed (or in the preview mode) the
// updater has no engine and the channel reads "未配置".
#pragma once

#include "shell/AppcastUpdateEngine.h"
#include "shell/Updater.h"

#include "Platform/AppPaths.h"

#include <functional>
#include <memory>

class Defaults;
class PrivilegedRunner;

namespace UpdaterSetup {

struct Machine {
    Defaults &defaults;
    AppPaths paths;
    PrivilegedRunner &privileged;
    QString bundle; // this application's bundle, links resolved
    QString feed; // the build's feed address; empty: no self-update
    bool previewMode = false;
    std::function<void()> quit; // after the relaunch is arranged
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// $XDG_CACHE_HOME/Palvex/updates (~/.cache when unset or relative).
QString cacheDirectory(const AppPaths &paths, const QProcessEnvironment &environment);

// Owns the engine's installer beside the updater.
class Setup final : public QObject {
public:
    explicit Setup(Machine machine, QObject *parent = nullptr);
    ~Setup() override;
    Updater &updater() { return *m_updater; }

private:
    std::unique_ptr<UpdateInstaller> m_installer;
    std::unique_ptr<Updater> m_updater;
};

} // namespace UpdaterSetup
