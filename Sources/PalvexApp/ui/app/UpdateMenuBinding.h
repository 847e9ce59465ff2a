// Ties the windows' "检查更新…" to the updater: enabled while it can check, and a trigger asks it
// for a check (or shows the update already waiting).
#pragma once

class Updater;
class WidgetWindowHost;

namespace UpdateMenuBinding {
void bind(WidgetWindowHost &windows, Updater &updater);
} // namespace UpdateMenuBinding
