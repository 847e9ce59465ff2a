/*
 * Turns the daemon's raw conditions into a HelperStatus, and converts between statuses and the
 * helperIssue that a ServiceError carries. resolve builds a status from the bundle check, the
 * service status and an action's error. wrap tags an untagged error whose text names a daemon
 * problem. stateOf turns a tagged error back into a status, with startCommandOf taking the start
 * command from the message.
 */
#include "system/HelperStatus.h"

#include "system/DaemonService.h"

using namespace Qt::StringLiterals;

// A missing bundle outranks every service status. An unregistered service is failed only when an
// action error exists. An unrecognised status shows that error, or unknownStatus when there is
// none.
HelperStatus HelperStatus::resolve(bool bundled, int serviceStatus, const std::optional<QString> &error)
{
    if (!bundled)
        return failed(HelperUnavailable::incompleteBundle);
    switch (serviceStatus) {
    case DaemonService::notRegistered:
    case DaemonService::notFound:
        return error ? failed(*error) : notInstalled();
    case DaemonService::enabled:
        return ready();
    case DaemonService::requiresApproval:
        return needsApproval();
    default:
        return failed(error.value_or(HelperUnavailable::unknownStatus));
    }
}

namespace HelperUnavailable {

bool isHelperMessage(const QString &message)
{
    // The markers are all lowercase, so lowering only the message makes the match
    // case-insensitive.
    const QString lower = message.toLower();
    for (const QString &marker :
        { u"helper:"_s, u"辅助程序"_s, u"requiresapproval"_s, u"登录项与扩展"_s, u"xpc"_s, u"launchd"_s }) {
        if (lower.contains(marker))
            return true;
    }
    return false;
}

HelperIssue issueOf(const HelperStatus &status)
{
    switch (status.kind) {
    case HelperStatus::Kind::needsApproval:
        return HelperIssue::notApproved;
    case HelperStatus::Kind::failed:
        return HelperIssue::failing;
    case HelperStatus::Kind::notRunning:
        return HelperIssue::notRunning;
    case HelperStatus::Kind::notInstalled:
    // A status with no problem of its own falls back to missing.
    case HelperStatus::Kind::ready:
        return HelperIssue::missing;
    }
    return HelperIssue::missing;
}

std::optional<HelperStatus> stateOf(const ServiceError &error)
{
    switch (error.helperIssue) {
    case HelperIssue::none:
        return std::nullopt;
    case HelperIssue::missing:
        return HelperStatus::notInstalled();
    case HelperIssue::notApproved:
        return HelperStatus::needsApproval();
    case HelperIssue::failing:
        return HelperStatus::failed(error.message);
    case HelperIssue::notRunning:
        return HelperStatus::notRunning(startCommandOf(error.message));
    }
    return std::nullopt;
}

QString startCommandOf(const QString &message)
{
    const qsizetype lineEnd = message.indexOf(u'\n');
    // Keeps everything after the first newline, including further lines. "text\ncmd" gives "cmd";
    // a message without a newline gives an empty string.
    return lineEnd < 0 ? QString() : message.mid(lineEnd + 1);
}

ServiceError wrap(const ServiceError &error, const std::optional<HelperStatus> &blockingState)
{
    if (error.helperIssue != HelperIssue::none || !isHelperMessage(error.message))
        return error;
    // With nothing blocking, the message becomes failed, so the issue is failing.
    return ServiceError { error.message, issueOf(blockingState.value_or(HelperStatus::failed(error.message))) };
}

} // namespace HelperUnavailable
