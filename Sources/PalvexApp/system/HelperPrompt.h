// Turns a daemon failure the user can repair into an alert that offers to install, approve or
// repair the daemon, and repeats the failed action once that worked.
#pragma once

#include "system/AlertPresenter.h"
#include "system/HelperStatus.h"

#include "Platform/ServiceResult.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class AlertPresenter;
class HelperReadiness;

namespace PromptTexts {
inline const QString installTitle = QStringLiteral("需要安装代理辅助程序");
inline const QString installText = QStringLiteral("系统代理和增强模式通过辅助程序切换网络设置。安装时 macOS 会请求一次管理员授权，之后切换不再需要输入密码。");
inline const QString installButton = QStringLiteral("安装");
inline const QString approveTitle = QStringLiteral("请允许 Palvex 在后台运行");
inline const QString approveText = QStringLiteral("在「系统设置 › 通用 › 登录项与扩展」中打开 Palvex 的开关，然后回到 Palvex 再试一次。");
inline const QString approveButton = QStringLiteral("打开系统设置");
inline const QString repairTitle = QStringLiteral("代理辅助程序需要修复");
inline const QString repairText = QStringLiteral("辅助程序已安装，但现在无法响应，常见原因是更新 Palvex 后旧的辅助程序仍在运行。点「修复」重新安装，macOS 会请求一次管理员授权。");
inline const QString repairButton = QStringLiteral("修复");
inline const QString cancelButton = QStringLiteral("取消");
// Installed but not running, on a system where nothing starts it; the start command follows the
// text after an empty line.
inline const QString notRunningTitle = QStringLiteral("代理辅助程序没有运行");
inline const QString notRunningText = QStringLiteral("辅助程序已安装，但没有运行：此系统未运行 systemd，辅助程序不会自动启动。请在终端以管理员身份运行下面的命令启动它，然后点「重试」。");
inline const QString notRunningOtherText = QStringLiteral("辅助程序已安装，但没有运行，且不是此 Palvex 的版本：此系统未运行 systemd，辅助程序不会自动启动。点「修复」以管理员身份重新安装，再在终端以管理员身份运行下面的命令启动它。");
inline const QString retryButton = QStringLiteral("重试");
inline const QString failedTitle = QStringLiteral("辅助程序未能安装");
inline const QString okButton = QStringLiteral("好");
} // namespace PromptTexts

class HelperPrompt : public QObject {
    Q_OBJECT
public:
    struct Durations {
        // Lets the caller finish its own step before the alert appears.
        std::chrono::milliseconds promptDelay { 150 };
    };

    explicit HelperPrompt(QObject *parent = nullptr) : QObject(parent) { }

    // What the prompts need; the shell hands them over at start-up. Without a presenter a prompt
    // is only announced (repairRequested) and its retry kept for retryAfterRepair().
    void attach(HelperReadiness *readiness, AlertPresenter *presenter);
    void setDurations(Durations durations) { m_durations = durations; }

    // True when `error` names a daemon problem: the prompt of its state follows after the delay
    // and the caller shows no error of its own. False, and nothing happens, for any other error.
    // A daemon that does not answer is looked at first: installed where nothing starts it, its
    // prompt says it is not running and how to start it, instead of offering a repair.
    virtual bool handle(const ServiceError &error, std::function<void()> retry);

    // Shows the prompt of `state` unless one is open already.
    void ask(const HelperStatus &state, const std::optional<QString> &detail, std::function<void()> retry);
    bool presenting() const { return m_presenting; }

    // The alert `ask` shows for a state.
    static AlertPresenter::Alert alertFor(const HelperStatus &state, const std::optional<QString> &detail);

    // Runs the retry of the last announced prompt, once (no presenter attached).
    void retryAfterRepair();

Q_SIGNALS:
    void repairRequested(HelperIssue issue, const QString &message);

private:
    friend struct HelperPromptTasks;
    void followUp(HelperStatus state, std::function<void()> retry);
    std::optional<HelperStatus> blockingState() const;

    QPointer<HelperReadiness> m_readiness;
    AlertPresenter *m_presenter = nullptr;
    Durations m_durations;
    bool m_presenting = false;
    std::function<void()> m_retry;
};
