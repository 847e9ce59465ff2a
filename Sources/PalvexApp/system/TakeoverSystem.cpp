#include "system/HelperClient.h"
#include "system/HelperReadiness.h"
#include "system/HelperStatus.h"
#include "system/ProxyStateReader.h"
#include "system/SystemProxy.h"
#include "system/Takeover.h"

#include "Platform/PortOwners.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<HelperEndpoint> endpoint(const std::optional<TakeoverEndpoint> &value)
{
    if (!value)
        return std::nullopt;
    return HelperEndpoint { value->host, value->port };
}

QCoro::Task<ServiceResult<>> prepareHelper(std::shared_ptr<HelperReadiness> readiness)
{
    const ServiceResult<> ready = co_await readiness->ensureReady();
    if (ready)
        co_return ready;
    const ServiceError wrapped = HelperUnavailable::wrap(ready.error(), readiness->blockingState());
    co_return wrapped;
}

QCoro::Task<ServiceResult<>> setProxy(std::shared_ptr<HelperClient> helper, std::shared_ptr<HelperReadiness> readiness,
    bool enabled, std::optional<TakeoverEndpoint> http, std::optional<TakeoverEndpoint> socks)
{
    // The client sends an absent endpoint as "" and 0, within its 30 s for the system proxy.
    const ServiceResult<> set = co_await helper->setSystemProxy(enabled, endpoint(http), endpoint(socks));
    if (set)
        co_return set;
    const std::optional<HelperStatus> blocking = readiness ? readiness->blockingState() : std::nullopt;
    const ServiceError wrapped = HelperUnavailable::wrap(set.error(), blocking);
    co_return wrapped;
}

QCoro::Task<SystemProxy::Status> readStatus(std::shared_ptr<ProxyStateReader> reader,
    std::shared_ptr<PortOwners> portOwners, std::optional<QString> http, std::optional<QString> socks, bool coreRunning)
{
    const SystemProxy::Status status
        = co_await SystemProxy::status(*reader, *portOwners, std::move(http), std::move(socks), coreRunning);
    co_return status;
}

} // namespace

TakeoverSystem TakeoverSystem::live(Services services)
{
    TakeoverSystem system;
    // Each operation hands its arguments to a free coroutine by value: nothing captured by the
    // lambda is used after the coroutine's first suspension.
    system.prepare = [readiness = services.readiness] { return prepareHelper(readiness); };
    system.set = [helper = services.helper, readiness = services.readiness](bool enabled,
                     std::optional<TakeoverEndpoint> http, std::optional<TakeoverEndpoint> socks) {
        return setProxy(helper, readiness, enabled, std::move(http), std::move(socks));
    };
    system.status = [reader = services.proxyReader, owners = services.portOwners](std::optional<QString> http,
                        std::optional<QString> socks, bool coreRunning) {
        return readStatus(reader, owners, std::move(http), std::move(socks), coreRunning);
    };
    return system;
}
