// One switch between the takeover modes: writes the target into the profile's enhanced-mode line,
// stops, saves, starts and points the system proxy as the snapshot and the target require, and
// undoes what it did when a step fails. It reads no global state: everything comes through the
// arguments and every change goes through the actions.
#pragma once

#include "system/Takeover.h"

namespace TakeoverTransition {

namespace Progress {
inline const QString checkingHelper = QStringLiteral("正在检查辅助程序…");
inline const QString checkingProfile = QStringLiteral("正在检查配置…");
inline const QString turningOff = QStringLiteral("正在关闭代理…");
inline const QString switchingMode = QStringLiteral("正在切换代理模式…");
inline const QString startingEnhanced = QStringLiteral("正在开启增强模式…");
inline const QString startingSystemProxy = QStringLiteral("正在开启系统代理…");
inline const QString applyingSystemProxy = QStringLiteral("正在应用系统代理…");
inline const QString restoring = QStringLiteral("切换失败，正在恢复…");
} // namespace Progress

// Labels of the undo steps that failed, and what joins them to the reason.
namespace UndoText {
inline const QString separator = QStringLiteral("\n恢复未完成：");
inline const QString joiner = QStringLiteral("；");
inline const QString clearProxy = QStringLiteral("解除未完成的系统代理：");
inline const QString stopNewMode = QStringLiteral("停止未完成的模式：");
inline const QString restoreProfile = QStringLiteral("恢复配置：");
inline const QString restartOldMode = QStringLiteral("恢复原代理模式：");
inline const QString restoreProxy = QStringLiteral("恢复系统代理：");
} // namespace UndoText

// On the main thread. True when the machine reached the target (or needed nothing); false as soon
// as `isCurrent` answers false at a check, leaving things where they are. The errors of prepare,
// validate and the save of the nothing-running shortcut come back unchanged; a later failure comes
// back, after the undo, as an ordinary error: the reason, then every failed undo step.
QCoro::Task<ServiceResult<bool>> run(TakeoverSnapshot from, TakeoverMode to, bool forceRestart,
    bool keepCoreOnDisable, bool clearEnhancedModeOnStop, std::function<bool()> isCurrent,
    TakeoverActions actions);

} // namespace TakeoverTransition
