#include "HelperService.h"

#include "CorePool.h"
#include "DesktopProxyBackend.h"
#include "DesktopTool.h"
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

// The settings of one share: the machine's settings of the file backend, or one user's desktop.
ProxyRunner::BackendFactory makeBackends(const HelperSettings &settings)
{
    const ProxyBackendSettings backend = ProxyBackendSettings::fromEnvironment(settings.env);
    if (backend.kind != u"gnome")
        return [backend](ProxyScope::Share, const std::function<QStringList()> &) {
            return ProxyShare::Backend { makeProxySettingsBackend(backend), nullptr };
        };
    // PALVEX_HELPER_SESSION_BUS (with the daemon's XDG_CONFIG_HOME) replaces the users' own
    // sessions, "%u" standing for the uid: tests give each user a bus of its own.
    DesktopTool::Context context;
    context.bus = settings.env.value(QStringLiteral("PALVEX_HELPER_SESSION_BUS"));
    if (!context.bus.isEmpty())
        context.configHome = settings.env.value(QStringLiteral("XDG_CONFIG_HOME"));
    // Under PALVEX_TEST_HOOKS=1, PALVEX_HELPER_TEST_TOOL_LIMIT_MS replaces the deadline of a tool
    // run (a test that shows a hung tool delaying nobody else makes it long).
    bool ok = false;
    const int toolLimit = settings.env.value(QStringLiteral("PALVEX_HELPER_TEST_TOOL_LIMIT_MS")).toInt(&ok);
    if (settings.env.value(QStringLiteral("PALVEX_TEST_HOOKS")) == u"1" && ok && toolLimit > 0)
        context.runLimit = std::chrono::milliseconds(toolLimit);
    if (settings.stopChild.startsWith(u"tool:")) {
        const uint stopped = settings.stopChild.mid(5).toUInt(&ok);
        if (ok)
            context.stopChildOf = uid_t(stopped);
    }
    return [context](ProxyScope::Share share, const std::function<QStringList()> &backedUp) {
        const uid_t uid = share.value_or(0);
        auto desktop = std::make_unique<DesktopProxyBackend>(std::make_unique<GnomeProxyBackend>(uid, backedUp, context),
                                                             std::make_unique<KdeProxyBackend>(uid, backedUp, context));
        DesktopProxyBackend *choice = desktop.get();
        return ProxyShare::Backend { std::move(desktop), choice };
    };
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
    // Under PALVEX_TEST_HOOKS=1: PALVEX_HELPER_TEST_EXIT_LIMIT_MS replaces the limit of the
    // restores at stop, and PALVEX_HELPER_TEST_EXIT_RESTORE_BEFORE_MS / _AFTER_MS make each of them
    // sleep before it starts / after it is done (a restore that lands, or reports, past the limit).
    const bool hooks = m_settings.env.value(QStringLiteral("PALVEX_TEST_HOOKS")) == u"1";
    const auto hook = [&](const char *name) {
        bool ok = false;
        const int ms = m_settings.env.value(QString::fromLatin1(name)).toInt(&ok);
        return std::chrono::milliseconds(hooks && ok && ms > 0 ? ms : 0);
    };
    const std::chrono::milliseconds exitLimit = hook("PALVEX_HELPER_TEST_EXIT_LIMIT_MS");
    m_proxy = new ProxyRunner(m_settings, makeBackends(m_settings),
                              std::make_unique<ProxyStateStore>(ProxyStateStore::directoryFromEnvironment(m_settings.env), ::geteuid(), true),
                              perUser ? ProxyScope::OwnerOf(&ProxyScope::desktopOwner) : ProxyScope::OwnerOf(),
                              exitLimit.count() > 0 ? exitLimit : ProxyRunner::kShutdownLimit);
    m_proxy->setExitRestoreDelays(hook("PALVEX_HELPER_TEST_EXIT_RESTORE_BEFORE_MS"), hook("PALVEX_HELPER_TEST_EXIT_RESTORE_AFTER_MS"));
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
        const bool desktops = ProxyBackendSettings::fromEnvironment(m_settings.env).kind == u"gnome";
        const std::optional<DesktopProxyStore> store = request.proxy.desktop && desktops
            ? DesktopProxyStores::fromCurrentDesktop(*request.proxy.desktop) : DesktopProxyStore::gnome;
        if (!store || *store == DesktopProxyStore::none) {
            Reply r;
            r.id = id;
            r.error = store ? DesktopProxyStores::noStoreMessage : QStringLiteral("not a desktop name");
            reply(r);
            break;
        }
        // Handed to the user's own share, which replies from its thread when it is done.
        QMetaObject::invokeMethod(
            m_proxy,
            [proxy = m_proxy, store = *store, session, args = request.proxy, id, reply = std::move(reply)] {
                proxy->setSystemProxy(args, session, store, [id, reply](std::optional<QString> error) {
                    Reply r;
                    r.id = id;
                    r.error = error;
                    reply(r);
                });
            },
            Qt::QueuedConnection);
        break;
    }
    case Method::RestoreSystemProxy:
        QMetaObject::invokeMethod(
            m_proxy,
            [proxy = m_proxy, session, id, reply = std::move(reply)] {
                proxy->restoreSystemProxy(session, [id, reply](std::optional<QString> error) {
                    Reply r;
                    r.id = id;
                    r.error = error;
                    reply(r);
                });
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
        // Every share restores on its own thread, all under one limit: a user's tool that hangs
        // keeps the daemon no longer. The timer here is the backstop of the runner's own.
        QTimer::singleShot(self->m_proxy->exitLimit() + std::chrono::milliseconds(500), self, finish);
        QMetaObject::invokeMethod(
            self->m_proxy,
            [proxy = self->m_proxy, self, finish] {
                proxy->restoreAll([self, finish](const ProxyRunner::ExitRestore &outcome) {
                    for (const QString &restored : outcome.restored)
                        helperLog(QStringLiteral("system proxy restore at exit: ") + restored);
                    for (const QString &failure : outcome.failures)
                        helperLog(QStringLiteral("system proxy restore at exit failed: ") + failure);
                    QMetaObject::invokeMethod(self, finish, Qt::QueuedConnection);
                });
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
