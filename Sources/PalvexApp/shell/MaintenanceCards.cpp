/*
 * Builds, from plain input structs, the strings, tones and enabled flags that the software update,
 * helper and diagnostics cards draw. No function keeps state, so each result depends only on its
 * argument. Only the update card's detail, badge and caption lines, and the two export texts, are
 * translated here; titles and help texts come back as written.
 */
#include "shell/MaintenanceCards.h"

#include "shell/DiagnosticsExporter.h"
#include "system/HelperSettings.h"

#include "Platform/Localization.h"

#include <QFileInfo>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace MaintenanceCards {

UpdateCard updateCard(const UpdateInput &input)
{
    UpdateCard card;
    const bool available = input.availableVersion.has_value();
    card.icon = available ? u"arrow.down.circle.fill"_s : u"arrow.down.circle"_s;
    card.detail = Localization::translate(input.version) + u" · "_s + Localization::translate(input.channel);
    // The template is translated before the version goes in, so translation only ever sees fixed
    // text with its placeholder; availableReady merely picks which template.
    if (available)
        card.badge = Localization::translate(input.availableReady ? u"%@ 已下载"_s : u"新版本 %@"_s)
                         .replace(u"%@"_s, *input.availableVersion);
    card.checkTitle = available ? u"查看更新…"_s : u"检查更新…"_s;
    card.checkHelp = input.configured ? u"打开软件更新窗口"_s : u"此构建未配置软件更新"_s;
    card.checkEnabled = input.canCheck;
    // No check and no session leave caption empty, which drops the block; a session without any
    // earlier check gives two lines, the not-yet-checked one and then the in-progress one.
    if (input.lastCheck || input.sessionInProgress) {
        if (input.lastCheck)
            card.caption.append(Localization::translate(u"上次检查："_s)
                + QLocale().toString(input.lastCheck->toLocalTime(), QLocale::ShortFormat));
        else
            card.caption.append(Localization::translate(u"尚未检查更新"_s));
        if (input.sessionInProgress)
            card.caption.append(Localization::translate(u"软件更新正在进行，请查看更新窗口"_s));
    }
    card.automaticDetail = input.automaticUpdates ? u"在后台下载新版本，下次退出 Palvex 时自动安装"_s
                                                  : u"发现新版本时在应用内提示，由你决定何时安装"_s;
    card.automaticEnabled = input.configured;
    return card;
}

HelperCard helperCard(const HelperInput &input)
{
    static const QString inUseHelp = u"维护辅助程序前，请先关闭系统代理和增强模式"_s;
    HelperCard card;
    QString title;
    QString help;
    switch (input.status.kind) {
    case HelperStatus::Kind::notInstalled:
        card.badge = u"未安装"_s;
        card.tone = Tone::off;
        title = u"安装辅助程序"_s;
        help = u"系统代理与增强模式共用辅助程序，首次批准后，切换模式无需重复输入管理员密码"_s;
        break;
    case HelperStatus::Kind::needsApproval:
        card.badge = u"待批准"_s;
        card.tone = Tone::warn;
        title = u"打开系统设置"_s;
        help = u"请在系统设置 › 通用 › 登录项与扩展中允许 Palvex 在后台运行，然后返回此处"_s;
        break;
    case HelperStatus::Kind::ready:
        card.badge = u"已就绪"_s;
        card.tone = Tone::ok;
        title = u"刷新状态"_s;
        help = u"辅助程序已获授权，可切换系统代理和增强模式，无需重复输入密码"_s;
        break;
    case HelperStatus::Kind::notRunning:
        // Installed, and nothing on this system starts it: started by hand, it is used as it is;
        // only another bundle's files are worth a reinstall first.
        card.badge = u"未运行"_s;
        card.tone = Tone::warn;
        title = input.status.otherBundle ? u"修复辅助程序"_s : u"刷新状态"_s;
        help = HelperSettingsTexts::noServiceManagerText(input.status.message);
        // The reason repeats the help, so it stays under the row even when a core in use replaces
        // the button's help.
        card.reason = help;
        break;
    case HelperStatus::Kind::failed:
        card.badge = u"错误"_s;
        card.tone = Tone::fail;
        title = u"修复辅助程序"_s;
        help = input.status.message;
        card.reason = input.status.message;
        break;
    }
    // Copied after the switch, so a state's reason takes the badge's tone; only notRunning and
    // failed fill a reason here.
    card.reasonTone = card.tone;
    if (input.actionError) {
        card.reason = *input.actionError;
        card.reasonTone = Tone::fail;
    }
    card.mainTitle = input.busy ? u"正在处理…"_s : title;
    card.mainHelp = input.coreInUse ? inUseHelp : help;
    card.mainProminent = input.status.kind != HelperStatus::Kind::ready;
    // Any one of the three disables both buttons, though only busy changes the main title;
    // uninstall also needs canUninstall.
    const bool blocked = input.busy || input.takeoverBusy || input.coreInUse;
    card.mainEnabled = !blocked;
    card.uninstallEnabled = !blocked && input.canUninstall;
    card.uninstallHelp = input.coreInUse ? inUseHelp : u"卸载辅助程序"_s;
    return card;
}

DiagnosticsCard diagnosticsCard(const DiagnosticsExportState &state)
{
    const bool exporting = state.kind == DiagnosticsExportState::Kind::exporting;
    // The fields are in declaration order; every state but idle, exporting included, reserves 16
    // below the button.
    return {
        exporting ? u"正在导出…"_s : u"导出诊断信息…"_s,
        !exporting,
        state.kind == DiagnosticsExportState::Kind::idle ? 0 : 16,
    };
}

bool clearsOnExport(const std::optional<QString> &lastActionError)
{
    // An absent message, or any without the failure prefix, survives the start of an export.
    return lastActionError && lastActionError->startsWith(DiagnosticsTexts::failurePrefix);
}

QString exportedTitle(const QString &path)
{
    // The file name is data: only the words in front of it are translated.
    return Localization::translate(u"已导出 · "_s) + QFileInfo(path).fileName();
}

QString exportedFolder(const QString &path)
{
    return Localization::translate(QFileInfo(path).absolutePath());
}

} // namespace MaintenanceCards
