// What the settings page's maintenance cards show: software update, the daemon and diagnostics.
// Pure functions over the models; the views only draw them and forward their actions. Texts come
// back untranslated unless a function says otherwise.
#pragma once

#include "shell/DiagnosticsExportState.h"

#include "system/HelperStatus.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace MaintenanceCards {

enum class Tone { off, warn, ok, fail, accent };

// The updater as the update card reads it.
struct UpdateInput {
    std::optional<QString> availableVersion;
    bool availableReady = false;
    bool canCheck = false;
    std::optional<QDateTime> lastCheck;
    bool sessionInProgress = false;
    bool automaticUpdates = false;
    QString version;
    QString channel;
    bool configured = false; // the updater has an update engine

    bool operator==(const UpdateInput &) const = default;
};

struct UpdateCard {
    QString icon;
    QString detail; // translated: version · channel
    std::optional<QString> badge; // translated, the version filled in
    QString checkTitle;
    QString checkHelp;
    bool checkEnabled = false;
    QStringList caption; // translated lines; empty: no caption block
    QString automaticDetail;
    bool automaticEnabled = false;
};
UpdateCard updateCard(const UpdateInput &input);

struct HelperInput {
    HelperStatus status;
    bool busy = false;
    bool canUninstall = false;
    bool takeoverBusy = false;
    bool coreInUse = false; // a core runs under the application's control
    // The last action of the card that failed (an install, a repair, an uninstall): its message
    // only; the badge keeps the daemon's own state.
    std::optional<QString> actionError = std::nullopt;
};

struct HelperCard {
    QString badge;
    Tone tone = Tone::off;
    QString mainTitle;
    QString mainHelp; // shown as it stands
    bool mainProminent = true;
    bool mainEnabled = false;
    QString uninstallHelp;
    bool uninstallEnabled = false;
    QString reason; // a failed action's message, else a failed state's reason, under the row; else empty
    // The reason's colour: a failed action's is a failure whatever the chip says; a state's reason
    // takes the chip's tone (a daemon installed but not running is a warning, not an error).
    Tone reasonTone = Tone::fail;
};
HelperCard helperCard(const HelperInput &input);

struct DiagnosticsCard {
    QString buttonTitle;
    bool buttonEnabled = true;
    int bottomInset = 0;
};
DiagnosticsCard diagnosticsCard(const DiagnosticsExportState &state);

// Whether starting an export clears this message: only the tray menu's report of a failed export.
bool clearsOnExport(const std::optional<QString> &lastActionError);

// Exported: "已导出 · <name>" (translated) and the folder (translated).
QString exportedTitle(const QString &path);
QString exportedFolder(const QString &path);

namespace Texts {
inline const QString updateTitle = QStringLiteral("软件更新");
inline const QString automaticTitle = QStringLiteral("自动更新");
inline const QString helperTitle = QStringLiteral("代理辅助程序");
inline const QString helperDetail = QStringLiteral("为系统代理和增强模式提供权限支持");
inline const QString uninstall = QStringLiteral("卸载");
inline const QString diagnosticsTitle = QStringLiteral("诊断信息");
inline const QString diagnosticsDetail
    = QStringLiteral("收集日志、崩溃报告、已脱敏的配置与网络快照，保存为本地 ZIP 文件，分享前请检查文件内容");
inline const QString exporting = QStringLiteral("正在收集并打包诊断信息…");
inline const QString exportFailed = QStringLiteral("导出失败");
inline const QString reveal = QStringLiteral("在 Finder 中显示");
} // namespace Texts

} // namespace MaintenanceCards
