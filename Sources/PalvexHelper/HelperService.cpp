#include "HelperService.h"

#include "CorePool.h"
#include "DesktopProxyBackend.h"
#include "GnomeProxyBackend.h"
#include "HelperLog.h"
#include "KdeProxyBackend.h"
#include "ProxyRunner.h"
#include "ProxyStateStore.h"

#include <QPointer>
#include <QTimer>

#include <unistd.h>

using namespace HelperProtocol;

namespace {

std::unique_ptr<ProxySettingsBackend> makeBackend(const HelperSettings &settings, DesktopProxyBackend *&desktops)
{
    const ProxyBackendSettings backend = ProxyBackendSettings::fromEnvironment(settings.env);
    if (backend.kind != u"gnome")
        return makeProxySettingsBackend(backend);
    // The users named in the backup, so that a restore without a client reaches them.
    const QString stateDir = ProxyStateStore::directoryFromEnvironment(settings.env);
    auto backedUp = [stateDir]() -> QStringList {
        try {
            return ProxyStateStore(stateDir, ::geteuid(), true).load().keys();
        } catch (...) {
            return {};
        }
    };
    const QString bus = settings.env.value(QStringLiteral("PALVEX_HELPER_SESSION_BUS"));
    const QString configHome = bus.isEmpty() ? QString() : settings.env.value(QStringLiteral("XDG_CONFIG_HOME"));
    auto perDesktop = std::make_unique<DesktopProxyBackend>(std::make_unique<GnomeProxyBackend>(backedUp, bus, configHome),
                                                            std::make_unique<KdeProxyBackend>(backedUp, bus, configHome));
    desktops = perDesktop.get();
    return perDesktop;
}

} // namespace

HelperService::HelperService(const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    m_proxyThread.setObjectName(QStringLiteral("system-proxy"));
    m_core = new CorePool(m_settings, this);
    // The desktops' settings are each user's own: a share and a lease per user.
    const bool perUser = ProxyBackendSettings::fromEnvironment(m_settings.env).kind == u"gnome";
    m_proxy = new ProxyRunner(m_settings, makeBackend(m_settings, m_desktops),
                              std::make_unique<ProxyStateStore>(ProxyStateStore::directoryFromEnvironment(m_settings.env), ::geteuid(), true),
                              perUser ? ProxyScope::OwnerOf(&ProxyScope::desktopOwner) : ProxyScope::OwnerOf());
    m_proxy->moveToThread(&m_proxyThread);
    connect(&m_proxyThread, &QThread::finished, m_proxy, &QObject::deleteLater);
    m_proxyThread.start();
    // Queued before the listener exists, so it runs before any request: whatever a crashed run
    // left on is taken back.
    QMetaObject::invokeMethod(m_proxy, [proxy = m_proxy] { proxy->startupRecovery(); }, Qt::QueuedConnection);
}

HelperService::~HelperService()
{
    m_proxyThread.quit();
    m_proxyThread.wait();
}

void HelperService::handle(const Session &session, const Request &request, ReplyFn reply)
{
    const std::uint64_t id = request.id;
    switch (request.method) {
    case Method::Hello:
        break; // answered by the connection itself
    case Method::Status: {
        // From the machine's table at once: no user's work stands in front of it.
        Reply r;
        r.id = id;
        r.pid = m_core->status(session.uid);
        reply(r);
        break;
    }
    case Method::Start: {
        // Only a client that names itself owns the core: its connection's end stops it.
        const std::optional<QUuid> owner = request.start.appPID == session.pid ? std::optional<QUuid>(session.id) : std::nullopt;
        m_core->start(session, request.start, owner, [id, reply = std::move(reply)](const CoreRunner::StartReply &result) {
            Reply r;
            r.id = id;
            r.pid = result.pid;
            r.logPath = result.logPath;
            r.error = result.error;
            reply(r);
        });
        break;
    }
    case Method::Stop:
        m_core->stop(session.uid, [id, reply = std::move(reply)](std::optional<QString> error) {
            Reply r;
            r.id = id;
            r.error = error;
            reply(r);
        });
        break;
    case Method::SetSystemProxy: {
        // The desktop the client names picks its user's proxy store, from a fixed table.
        const std::optional<DesktopProxyStore> store = request.proxy.desktop && m_desktops
            ? DesktopProxyStores::fromCurrentDesktop(*request.proxy.desktop) : DesktopProxyStore::gnome;
        if (!store || *store == DesktopProxyStore::none) {
            Reply r;
            r.id = id;
            r.error = store ? QStringLiteral("this desktop has no system proxy setting") : QStringLiteral("not a desktop name");
            reply(r);
            break;
        }
        QMetaObject::invokeMethod(
            m_proxy,
            [proxy = m_proxy, desktops = m_desktops, store = *store, session, args = request.proxy, id, reply = std::move(reply)] {
                if (desktops)
                    desktops->setDesktop(session.uid, store);
                Reply r;
                r.id = id;
                r.error = proxy->setSystemProxy(args, session);
                reply(r);
            },
            Qt::QueuedConnection);
        break;
    }
    case Method::RestoreSystemProxy:
        QMetaObject::invokeMethod(
            m_proxy,
            [proxy = m_proxy, session, id, reply = std::move(reply)] {
                Reply r;
                r.id = id;
                r.error = proxy->restoreSystemProxy(session);
                reply(r);
            },
            Qt::QueuedConnection);
        break;
    }
}

void HelperService::connectionEnded(QUuid id)
{
    QMetaObject::invokeMethod(m_proxy, [proxy = m_proxy, id] { proxy->connectionEnded(id); }, Qt::QueuedConnection);
    m_core->connectionEnded(id);
}

void HelperService::shutdown(std::function<void()> done)
{
    auto finished = std::make_shared<bool>(false);
    auto finish = [finished, done] {
        if (!std::exchange(*finished, true))
            done();
    };
    QPointer<HelperService> self(this);
    auto restore = [self, finish] {
        if (!self)
            return;
        // The restore may hang in a backend; the daemon exits after the limit all the same.
        QTimer::singleShot(kStopRestoreLimit, self, finish);
        QMetaObject::invokeMethod(
            self->m_proxy,
            [proxy = self->m_proxy, self, finish] {
                if (auto failure = proxy->restoreOnce())
                    helperLog(QStringLiteral("system proxy restore at exit failed: ") + *failure);
                QMetaObject::invokeMethod(self, finish, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    };
    m_core->stopAll([self, restore](std::optional<QString> error) {
        if (error)
            helperLog(error.value());
        if (self)
            QMetaObject::invokeMethod(self, restore, Qt::QueuedConnection);
    });
}
