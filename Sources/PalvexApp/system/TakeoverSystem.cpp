/*
 * Builds the two TakeoverSystem bundles out of free coroutines. live routes prepare and set to the
 * daemon client and its readiness check, and status to the proxy state reader and port-owner
 * lookup. When prepare or set fails, the daemon error is wrapped with the readiness's blocking
 * state. withoutStore keeps one shared in-memory record of the last configuration passed to set.
 * Its status renders that record in the daemon's state text and parses it as if the daemon had
 * reported it.
 */
#include "system/HelperClient.h"
#include "system/HelperReadiness.h"
#include "system/HelperStatus.h"
#include "system/ProxyStateReader.h"
#include "system/SystemProxy.h"
#include "system/Takeover.h"

#include "Platform/PortOwners.h"
#include "PalvexHelperShared/ProxyKeys.h"

using namespace Qt::StringLiterals;

namespace {

// Absence stays absence; a present endpoint copies host and port unchanged.
std::optional<HelperEndpoint> endpoint(const std::optional<TakeoverEndpoint> &value)
{
    if (!value)
        return std::nullopt;
    return HelperEndpoint { value->host, value->port };
}

// A success passes through as is. A failure is wrapped together with the readiness's current
// blocking state, so the caller gets the daemon problem and not just the bare error.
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
    // readiness may be null here, and then the error is wrapped with no blocking state.
    const std::optional<HelperStatus> blocking = readiness ? readiness->blockingState() : std::nullopt;
    const ServiceError wrapped = HelperUnavailable::wrap(set.error(), blocking);
    co_return wrapped;
}

QCoro::Task<SystemProxy::Status> readStatus(std::shared_ptr<ProxyStateReader> reader,
    std::shared_ptr<PortOwners> portOwners, std::optional<QString> http, std::optional<QString> socks, bool coreRunning)
{
    // reader and portOwners are dereferenced, so a bundle from live needs both services set.
    const SystemProxy::Status status
        = co_await SystemProxy::status(*reader, *portOwners, std::move(http), std::move(socks), coreRunning);
    co_return status;
}

// What the switch asked for on a desktop without a proxy setting, as the daemon's state would read.
struct RecordedProxy {
    // Starts default-constructed, and each set call replaces it whole.
    ProxyConfiguration configuration;
};

QCoro::Task<SystemProxy::Status> readRecorded(std::shared_ptr<RecordedProxy> recorded, std::optional<QString> http,
    std::optional<QString> socks, bool coreRunning)
{
    // Goes through the same text form and parser as a live read. The owner table is empty because
    // no port lookup happens on this desktop.
    const QString text = ProxyStateText::fromConfiguration(recorded->configuration);
    const QHash<int, QList<PortOwner>> none;
    co_return SystemProxy::parseStatus(text, http, socks, coreRunning, none);
}

} // namespace

TakeoverSystem TakeoverSystem::withoutStore(std::shared_ptr<HelperReadiness> readiness)
{
    TakeoverSystem system;
    // Shared by the set and status lambdas, so what set stores is what status reads, in every copy
    // of the bundle.
    auto recorded = std::make_shared<RecordedProxy>();
    // Always succeeds at once: there is no proxy store to make ready.
    system.prepare = []() -> QCoro::Task<ServiceResult<>> { co_return ServiceResult<> {}; };
    // Without readiness, prepareEnhanced stays empty; the header leaves that case to `prepare`.
    if (readiness)
        system.prepareEnhanced = [readiness] { return prepareHelper(readiness); };
    system.set = [recorded](bool enabled, std::optional<TakeoverEndpoint> http,
                     std::optional<TakeoverEndpoint> socks) -> QCoro::Task<ServiceResult<>> {
        ProxyConfiguration c;
        // Enable is 1 only when enabling and the endpoint exists, but host and port are written
        // either way. For example, set(false, {h, 7890}, nullopt) records h and 7890 with enable 0
        // for http and https, and an empty host and port 0 for socks.
        auto put = [&c, enabled](const std::optional<TakeoverEndpoint> &e, const QString &on, const QString &host, const QString &port) {
            c.insert(on, ProxyValue(enabled && e ? 1 : 0));
            c.insert(host, ProxyValue(e ? e->host : QString()));
            c.insert(port, ProxyValue(std::int64_t(e ? e->port : 0)));
        };
        put(http, ProxyKeys::httpEnable, ProxyKeys::httpProxy, ProxyKeys::httpPort);
        // HTTPS reuses the http endpoint, so both keys follow one listener.
        put(http, ProxyKeys::httpsEnable, ProxyKeys::httpsProxy, ProxyKeys::httpsPort);
        put(socks, ProxyKeys::socksEnable, ProxyKeys::socksProxy, ProxyKeys::socksPort);
        // The whole configuration is replaced, so keys from an earlier call never linger.
        recorded->configuration = c;
        co_return ServiceResult<> {};
    };
    system.status = [recorded](std::optional<QString> http, std::optional<QString> socks, bool coreRunning) {
        return readRecorded(recorded, std::move(http), std::move(socks), coreRunning);
    };
    return system;
}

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
    // status captures no readiness: the read never fails, so there is nothing to wrap.
    system.status = [reader = services.proxyReader, owners = services.portOwners](std::optional<QString> http,
                        std::optional<QString> socks, bool coreRunning) {
        return readStatus(reader, owners, std::move(http), std::move(socks), coreRunning);
    };
    return system;
}
