// The daemon's state as the prompts and the settings card show it, and the error that carries it.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <optional>

struct HelperStatus {
    // notRunning: installed, but nothing starts it on this system (no systemd) and it does not run.
    enum class Kind { failed, notInstalled, needsApproval, ready, notRunning };

    Kind kind = Kind::notInstalled;
    // failed: why the daemon cannot be used; notRunning: the command that starts it by hand.
    QString message;
    // notRunning only: the installed files are another bundle's, so a reinstall changes something.
    bool otherBundle = false;

    static HelperStatus failed(QString message) { return { Kind::failed, std::move(message), false }; }
    static HelperStatus notInstalled() { return { Kind::notInstalled, {}, false }; }
    static HelperStatus needsApproval() { return { Kind::needsApproval, {}, false }; }
    static HelperStatus ready() { return { Kind::ready, {}, false }; }
    static HelperStatus notRunning(QString command, bool otherBundle = false)
    {
        return { Kind::notRunning, std::move(command), otherBundle };
    }

    bool operator==(const HelperStatus &) const = default;

    // From whether the bundle carries the daemon, the service registration's status and the last
    // failure of an action, if any.
    static HelperStatus resolve(bool bundled, int serviceStatus, const std::optional<QString> &error);
};

// A daemon problem is a ServiceError whose helperIssue carries the state: missing = not
// installed, notApproved = needs approval, failing = failed (with the message), notRunning = not
// running (the command on the message's second line).
namespace HelperUnavailable {

inline const QString incompleteBundle = QStringLiteral("请从完整的 Palvex.app 运行，此构建未包含增强模式辅助程序");
inline const QString unknownStatus = QStringLiteral("无法识别辅助程序状态，请重试");

// The message names a daemon problem: any of "helper:", "辅助程序", "requiresapproval",
// "登录项与扩展", "xpc", "launchd", in any case.
bool isHelperMessage(const QString &message);

// An error already carrying a state is returned unchanged; one whose message names a daemon
// problem gets `blockingState`'s state, or failed with its message when nothing blocks; any other
// error is returned unchanged.
ServiceError wrap(const ServiceError &error, const std::optional<HelperStatus> &blockingState);

HelperIssue issueOf(const HelperStatus &status);
// The command a "not running" message carries on its second line; empty when it has none.
QString startCommandOf(const QString &message);
// The state an error carries; none for an error that is no daemon problem.
std::optional<HelperStatus> stateOf(const ServiceError &error);

} // namespace HelperUnavailable
