#include "SystemProxyTransaction.h"

#include "SystemProxyMessages.h"

#include <algorithm>
#include <utility>

namespace HelperSystemProxy {

namespace {

class LockGuard {
public:
    explicit LockGuard(ProxySettingsBackend &backend) : m_backend(backend) { }
    ~LockGuard() { m_backend.unlock(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    ProxySettingsBackend &m_backend;
};

template <typename Step>
void backendStep(const QString &prefix, Step &&step)
{
    try {
        step();
    } catch (const ProxyBackendError &error) {
        throw Failure { prefix + error.message };
    }
}

template <typename Step>
void storeStep(Step &&step)
{
    try {
        step();
    } catch (const ProxyStateError &error) {
        throw Failure { error.message };
    }
}

// Puts every changed service back, stores and applies that, then the backup as it was loaded.
// Returns whether every step succeeded.
bool rollBack(ProxySettingsBackend &backend, ProxySnapshotStore &store,
              const QList<std::pair<QString, ProxyConfiguration>> &changed, const ProxySnapshotSet &loaded)
{
    bool complete = true;
    if (!changed.isEmpty()) {
        for (const auto &[id, previous] : changed) {
            try {
                backend.setConfiguration(id, previous);
            } catch (const ProxyBackendError &) {
                complete = false;
            }
        }
        // Stored and applied even when a service failed: the others are back at least.
        try {
            backend.commit();
        } catch (const ProxyBackendError &) {
            complete = false;
        }
        try {
            backend.apply();
        } catch (const ProxyBackendError &) {
            complete = false;
        }
    }
    // The backup goes back only with the settings; otherwise it stays so a restore can still
    // take the change back.
    if (complete) {
        try {
            store.save(loaded);
        } catch (const ProxyStateError &) {
            complete = false;
        }
    }
    return complete;
}

} // namespace

void applyPreferences(ProxySettingsBackend &backend, ProxySnapshotStore &store, bool enabled,
                      const Endpoints &endpoints, std::optional<uid_t> peerUid)
{
    backendStep(SystemProxyMessages::cannotOpen, [&] { backend.open(peerUid); });
    backendStep(SystemProxyMessages::locked, [&] { backend.tryLock(); });
    LockGuard lock(backend);

    QList<NetworkService> services;
    backendStep(SystemProxyMessages::cannotCopyServices, [&] { services = backend.copyServices(); });
    // A service without an identifier cannot be addressed, nor matched with a backup.
    services.removeIf([](const NetworkService &s) { return s.id.isEmpty(); });

    ProxySnapshotSet loaded;
    storeStep([&] { loaded = store.load(); });

    const Plan plan = HelperSystemProxy::plan(services, loaded, enabled, endpoints,
                                              [&](const ProxyConfiguration &c) { return backend.normalised(c); });

    // Nothing has changed before this point, so a failure needs no rollback.
    if (enabled) {
        const bool anyEnabled = std::any_of(services.cbegin(), services.cend(), [](const NetworkService &s) { return s.enabled; });
        if (!anyEnabled)
            throw Failure { SystemProxyMessages::noEnabledService };
        storeStep([&] { store.save(plan.snapshots); });
    } else {
        storeStep([&] { store.save(loaded); });
    }

    QList<std::pair<QString, ProxyConfiguration>> changed;
    try {
        for (const NetworkService &service : services) {
            const auto update = plan.updates.constFind(service.id);
            if (update == plan.updates.cend())
                continue;
            changed.append({ service.id, service.proxies });
            backendStep(SystemProxyMessages::cannotSet, [&] { backend.setConfiguration(service.id, *update); });
        }
        if (!changed.isEmpty()) {
            backendStep(SystemProxyMessages::cannotCommit, [&] { backend.commit(); });
            backendStep(SystemProxyMessages::cannotApply, [&] { backend.apply(); });
        }
        if (!enabled)
            storeStep([&] { store.save(plan.snapshots); });
    } catch (const Failure &failure) {
        if (rollBack(backend, store, changed, loaded))
            throw;
        throw Failure { failure.message + SystemProxyMessages::rollbackFailed };
    }
}

} // namespace HelperSystemProxy
