/*
 * Implements the client used where no daemon exists. Every asynchronous request completes with the
 * same failure, made of the unavailable message and HelperIssue::missing, so callers that act on
 * the issue treat it as an absent daemon. The synchronous calls do nothing.
 */
#include "system/HelperClient.h"

using namespace Qt::StringLiterals;

const QString UnavailableHelperClient::unavailableMessage = u"helper: 本机没有可用的后台辅助程序"_s;

namespace {
// One builder keeps the message and the issue identical across all six requests.
ServiceError missing()
{
    return ServiceError { UnavailableHelperClient::unavailableMessage, HelperIssue::missing };
}
} // namespace

QCoro::Task<ServiceResult<>> UnavailableHelperClient::checkReady()
{
    co_return missing();
}

QCoro::Task<ServiceResult<HelperStartReply>> UnavailableHelperClient::start(QString)
{
    co_return missing();
}

QCoro::Task<ServiceResult<>> UnavailableHelperClient::stop()
{
    co_return missing();
}

QCoro::Task<ServiceResult<qint32>> UnavailableHelperClient::status()
{
    co_return missing();
}

QCoro::Task<ServiceResult<HelperHello>> UnavailableHelperClient::hello()
{
    co_return missing();
}

// All three arguments are ignored, whether the proxy is being turned on or off.
QCoro::Task<ServiceResult<>> UnavailableHelperClient::setSystemProxy(bool, std::optional<HelperEndpoint>,
    std::optional<HelperEndpoint>)
{
    co_return missing();
}
