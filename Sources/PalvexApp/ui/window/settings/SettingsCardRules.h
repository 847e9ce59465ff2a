// What the settings cards show, as pure functions of plain values: status texts, badge tones,
// switch values, enabled states and the proxy addresses the copy buttons put on the clipboard.
// Texts come back untranslated (the frames translate them).
#pragma once

#include "ui/kit/DesignSystem.h"

#include "engine/CoreState.h"
#include "engine/SharedEnums.h"

#include "Platform/LoginItem.h"

#include <QList>
#include <QString>

#include <optional>

class Core;

namespace SettingsCardRules {

struct CardLook {
    QString status;
    bool statusOn = false;
    std::optional<DS::ColorToken> tone;
    bool switchOn = false;
    bool enabled = true;
    bool operator==(const CardLook &) const = default;
};

// What the two takeover cards read of Core.
struct TakeoverInput {
    bool pending = false; // a takeover request waits or is being applied
    bool displayedSystemProxyOn = false;
    bool systemProxyOn = false;
    CoreState::Kind state = CoreState::Kind::stopped;
    CoreState::Kind displayedState = CoreState::Kind::stopped;
    std::optional<QString> otherSystemProxy;
    bool attached = false;
    bool workerRunning = false;
    bool canToggleTakeover = false;
    bool hasListener = false; // the profile has an HTTP or a SOCKS5 listener
    bool displayedEnhancedModeOn = false;
    bool desktopHasSystemProxy = true;

    static TakeoverInput of(const Core &core);
};

CardLook systemProxyCard(const TakeoverInput &input);
CardLook enhancedModeCard(const TakeoverInput &input);

struct CopyButton {
    QString title; // "HTTP" or "SOCKS5", shown as it is
    QString help; // a key
    QString address;
    bool operator==(const CopyButton &) const = default;
};

struct ListenerLook {
    QString status;
    bool statusOn = false;
    QList<CopyButton> copies;
    bool operator==(const ListenerLook &) const = default;
};
ListenerLook listenerCard(const std::optional<QString> &http, const std::optional<QString> &socks, bool running);

// "<scheme>://host:port", the host in brackets when it holds a colon and has none yet.
QString proxyAddress(const QString &scheme, const QString &host, int port);

CardLook controlAPICard(std::optional<qint64> apiPort, bool running);

// The active profile's name, else the configuration file's name without its extension.
QString profileName(const std::optional<QString> &activeName, const QString &configPath);

CardLook automaticStartCard(bool on);

CardLook loginItemCard(bool enabled, const std::optional<QString> &error);
QString loginItemDetail(LoginItemService::Status status);

QString appearanceIcon(Appearance appearance);

namespace Texts {
inline const QString enabled = QStringLiteral("已启用");
inline const QString disabled = QStringLiteral("已禁用");
inline const QString proxyTaking = QStringLiteral("系统代理正在接管");
inline const QString proxyNotSet = QStringLiteral("未设置为系统代理");
inline const QString proxyCoreStopped = QStringLiteral("已开启，内核未运行");
inline const QString copyTerminalCommand = QStringLiteral("复制终端代理命令");
inline const QString proxyNoDesktop = QStringLiteral("此桌面无系统代理设置");
inline const QString enhancedOn = QStringLiteral("增强模式与系统代理已激活");
inline const QString notEnabled = QStringLiteral("未启用");
inline const QString apiMissing = QStringLiteral("未配置（应用需要它）");
inline const QString loginApproval = QStringLiteral("请在 系统设置 › 通用 › 登录项 中允许 Palvex");
inline const QString loginDetail = QStringLiteral("登录 macOS 时自动打开 Palvex");
} // namespace Texts

} // namespace SettingsCardRules
