/*
 * Replaces the daemon's proxy takeover in end-to-end tests by writing the system proxy straight
 * into a file backend document and reading it back through a BackendProxyStateReader pointed at
 * the same document. install builds a live TakeoverSystem over the fakes, then swaps its prepare
 * and set steps, so Core's takeover calls end in write.
 */
#include "FileBackendTakeover.h"

#include "CoreFakes.h"

#include "system/ProxyStateReader.h"

#include "PalvexHelperShared/FileProxyBackend.h"
#include "PalvexHelperShared/ProxyKeys.h"

#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace FileBackendTakeover {

QCoro::Task<ServiceResult<>> write(QString document, bool enabled, std::optional<TakeoverEndpoint> http,
    std::optional<TakeoverEndpoint> socks)
{
    ProxyConfiguration configuration;
    // When disabled, or with no endpoints, the configuration stays empty and is still written,
    // which clears the entries; an HTTP endpoint fills the HTTPS entries with the same host and
    // port.
    if (enabled && http) {
        configuration.insert(ProxyKeys::httpEnable, 1);
        configuration.insert(ProxyKeys::httpProxy, http->host);
        configuration.insert(ProxyKeys::httpPort, int(http->port));
        configuration.insert(ProxyKeys::httpsEnable, 1);
        configuration.insert(ProxyKeys::httpsProxy, http->host);
        configuration.insert(ProxyKeys::httpsPort, int(http->port));
    }
    if (enabled && socks) {
        configuration.insert(ProxyKeys::socksEnable, 1);
        configuration.insert(ProxyKeys::socksProxy, socks->host);
        configuration.insert(ProxyKeys::socksPort, int(socks->port));
    }
    // Each backend step can throw ProxyBackendError; the first one that does ends the sequence and
    // its message becomes the failure result.
    try {
        FileProxyBackend backend(document);
        backend.open(std::nullopt);
        backend.tryLock();
        (void)backend.copyServices();
        backend.setConfiguration(u"eth"_s, configuration);
        backend.commit();
        backend.unlock();
    } catch (const ProxyBackendError &error) {
        co_return ServiceResult<>::failure(error.message);
    }
    co_return ServiceResult<> {};
}

void install(CoreFakes &fakes, const QString &document)
{
    QProcessEnvironment environment;
    // These variables go only into the reader's own environment, not into the process's.
    environment.insert(u"PALVEX_HELPER_PROXY_BACKEND"_s, u"file"_s);
    environment.insert(u"PALVEX_HELPER_PROXY_FILE"_s, document);
    auto reader = std::make_shared<BackendProxyStateReader>(*fakes.tools, environment);
    TakeoverSystem system = TakeoverSystem::live({ fakes.helper, nullptr, reader, fakes.portOwners });
    // Preparation succeeds at once, as nothing has to be installed.
    system.prepare = []() -> QCoro::Task<ServiceResult<>> { co_return ServiceResult<> {}; };
    // The document path is captured by value, so the function outlives the caller's string.
    system.set = [document](bool enabled, std::optional<TakeoverEndpoint> http, std::optional<TakeoverEndpoint> socks) {
        return write(document, enabled, std::move(http), std::move(socks));
    };
    fakes.takeoverSystem = std::make_shared<const TakeoverSystem>(std::move(system));
}

} // namespace FileBackendTakeover
