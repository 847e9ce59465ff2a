// The daemon's state as the prompts and the settings card show it, and the error that carries it.
#pragma once

#include "Platform/ServiceResult.h"

#include <QString>

#include <optional>

struct HelperStatus {
    enum class Kind { failed, notInstalled, needsApproval, ready };

    Kind kind = Kind::notInstalled;
    QString message; // failed only: why the daemon cannot be used

    static HelperStatus failed(QString message) { return { Kind::failed, std::move(message) }; }
    static HelperStatus notInstalled() { return { Kind::notInstalled, {} }; }
    static HelperStatus needsApproval() { return { Kind::needsApproval, {} }; }
    static HelperStatus ready() { return { Kind::ready, {} }; }

    bool operator==(const HelperStatus &) const = default;

    // From whether the bundle carries the daemon, the service registration's status and the last
    // failure of an action, if any.
    static HelperStatus resolve(bool bundled, int serviceStatus, const std::optional<QString> &error);
};

// A daemon problem is a ServiceError whose helperIssue carries the state: missing = not
// installed, notApproved = needs approval, failing = failed (with the message).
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
// The state an error carries; none for an error that is no daemon problem.
std::optional<HelperStatus> stateOf(const ServiceError &error);

} // namespace HelperUnavailable
