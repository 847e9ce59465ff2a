/*
 * Gives the window host the updater for main windows built later, keeps "检查更新…" enabled exactly
 * while the updater can check (now and after each state change), and sends the menu's trigger to
 * Updater::check.
 */
#include "ui/app/UpdateMenuBinding.h"

#include "shell/Updater.h"
#include "ui/app/WidgetWindowHost.h"

namespace UpdateMenuBinding {

void bind(WidgetWindowHost &windows, Updater &updater)
{
    windows.setUpdater(&updater);
    windows.setUpdatesAvailable(updater.canCheck());
    QObject::connect(&updater, &Updater::stateChanged, &windows, [&windows, &updater] { windows.setUpdatesAvailable(updater.canCheck()); });
    QObject::connect(&windows, &WidgetWindowHost::checkForUpdatesRequested, &updater, &Updater::check);
}

} // namespace UpdateMenuBinding
