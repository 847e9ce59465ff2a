// The settings card's model of the daemon: its state, whether an action runs, and the card's
// main and uninstall buttons. Main thread only.
#pragma once

#include "system/HelperStatus.h"

#include <QObject>
#include <QPointer>

#include <optional>

class HelperReadiness;

namespace HelperSettingsTexts {
inline const QString notAnswering = QStringLiteral("辅助程序已注册，但无法连接或启动");
// "%@": the parts that differ, joined by "、".
inline const QString notThisBundle = QStringLiteral("已安装的辅助程序不是此 Palvex 的版本（%@ 不同），点「修复辅助程序」以管理员身份重新安装");
// "%@": the command that starts the installed daemon.
inline const QString noServiceManager = QStringLiteral("此系统未运行 systemd，辅助程序不会自动启动。请在终端以管理员身份运行：\n%@");
// The parts as differences() names them: daemon, core, pin, units, rules.
QString partName(const QString &part);
// The texts above, translated, with their values in place.
QString differsText(const QStringList &parts);
QString noServiceManagerText(const QString &command);
} // namespace HelperSettingsTexts

class HelperSettings final : public QObject {
    Q_OBJECT
public:
    explicit HelperSettings(HelperReadiness &readiness, QObject *parent = nullptr);

    // The daemon's own state, as last checked.
    const HelperStatus &status() const { return m_status; }
    // Why the card's last action failed; none once an action starts or succeeds. It never becomes
    // the daemon's state: a failed uninstall leaves a daemon that works as it was.
    const std::optional<QString> &actionError() const { return m_actionError; }
    bool busy() const { return m_busy; }
    // An installed or registered daemon can be removed.
    bool canUninstall() const;

    // Each returns at once; the work runs in a main-thread task. Ignored while busy.
    void refresh();
    void performAction();
    void uninstall();

Q_SIGNALS:
    void statusChanged();
    void busyChanged();

private:
    friend struct HelperSettingsTasks;
    void setStatus(HelperStatus status);
    void setBusy(bool busy);
    void setActionError(std::optional<QString> error);
    HelperStatus resolved(const std::optional<QString> &error) const;

    QPointer<HelperReadiness> m_readiness;
    HelperStatus m_status;
    bool m_busy = false;
    std::optional<QString> m_registrationError;
    std::optional<QString> m_actionError;
};
