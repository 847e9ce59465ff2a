/*
 * Runs every daemon request on a "helper-io" thread that owns a HelperConnectionCache. Each public
 * call wraps a Request in a HelperCall with a completion callback and queues it onto that thread.
 * The caller then either awaits a QFuture fed by a QPromise or blocks on a semaphore. ProxyHold is
 * shared between the client and the cache's ended handler; it records whether a successful
 * SetSystemProxy on the current connection turned the proxy on, so that connection's end is
 * reported to the main thread as a lost proxy. Destruction silences that report, deletes the cache
 * on its own thread, then stops the thread.
 */
#include "system/SocketHelperClient.h"

#include "system/HelperConnection.h"

#include "PalvexHelperShared/HelperInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QPromise>
#include <QSemaphore>

#include <atomic>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;
using HelperProtocol::Method;
using HelperProtocol::Reply;
using HelperProtocol::Request;

namespace {

// The daemon's own refusal, passed on unchanged.
ServiceError replyError(const Reply &reply)
{
    // A reply without error text still becomes an error, with an empty message.
    return ServiceError { reply.error.value_or(QString()) };
}

} // namespace

struct SocketHelperClient::ProxyHold {
    // Atomic because observe and the ended handler write it on helper-io, while the destructor and
    // restore write it on the main thread.
    std::atomic<bool> held { false };
    std::function<void()> handler; // main thread only
};

SocketHelperClient::Settings SocketHelperClient::Settings::forApplication(const AppPaths &paths,
    const QProcessEnvironment &environment)
{
    Settings settings;
    settings.socketPath = PalvexHelperInfo::socketPath(environment);
    settings.appPid = qint32(QCoreApplication::applicationPid());
    settings.tokenDirectory = QDir(paths.apiTokenDirectory).absolutePath();
    settings.stateHome = paths.stateHome;
    // A variable that is present but empty is still sent, as an empty string.
    if (environment.contains(u"XDG_CURRENT_DESKTOP"_s))
        settings.desktop = environment.value(u"XDG_CURRENT_DESKTOP"_s);
    return settings;
}

SocketHelperClient::SocketHelperClient(Settings settings)
    : m_settings(std::move(settings))
    , m_hold(std::make_shared<ProxyHold>())
    , m_cache(new HelperConnectionCache(m_settings.socketPath))
{
    // Any end of the connection that turned the proxy on loses it: the daemon's lease ends with it.
    m_cache->setEndedHandler([hold = m_hold] {
        // exchange both clears and tests the flag, so each held proxy reports its loss at most
        // once, and an end while nothing was held stays silent.
        if (!hold->held.exchange(false))
            return;
        // The handler runs on the main thread by queuing to the application object. The lambda
        // owns the hold through a shared_ptr, so it stays valid after the client is gone; the
        // destructor empties the handler, so a late run does nothing.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [hold] {
            if (hold->handler)
                hold->handler();
        }, Qt::QueuedConnection);
    });
    m_thread.setObjectName(u"helper-io"_s);
    // Moved before start so every event of the cache is handled by helper-io.
    m_cache->moveToThread(&m_thread);
    m_thread.start();
}

SocketHelperClient::~SocketHelperClient()
{
    // Cleared first: deleting the cache ends its connection, and the ended handler must then see
    // nothing held.
    m_hold->held = false;
    m_hold->handler = {};
    HelperConnectionCache *cache = m_cache;
    // The cache is deleted on its own thread while this thread waits. Only after that is the
    // thread quit and joined.
    QMetaObject::invokeMethod(cache, [cache] { delete cache; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void SocketHelperClient::submit(std::shared_ptr<HelperCall> call, bool open)
{
    HelperConnectionCache *cache = m_cache;
    // `open` is passed to the cache unchanged.
    QMetaObject::invokeMethod(cache, [cache, call = std::move(call), open] { cache->submit(call, open); },
        Qt::QueuedConnection);
}

QCoro::Task<ServiceResult<Reply>> SocketHelperClient::call(Request request, std::chrono::milliseconds timeout,
    std::function<void(const ServiceResult<Reply> &)> observe)
{
    // Shared so the callback, which runs on helper-io, keeps the promise alive. It is started
    // before submit, so the future is already running when awaited.
    auto promise = std::make_shared<QPromise<HelperCall::Outcome>>();
    QFuture<HelperCall::Outcome> future = promise->future();
    promise->start();
    submit(std::make_shared<HelperCall>(std::move(request), timeout,
               [promise, observe = std::move(observe)](HelperCall::Outcome outcome) {
                   // observe runs before the result is published, so its effect, such as the held
                   // flag, is in place before the awaiting coroutine resumes.
                   if (observe)
                       observe(outcome);
                   promise->addResult(std::move(outcome));
                   promise->finish();
               }),
        true);
    co_return co_await future;
}

void SocketHelperClient::callBlocking(Request request, bool open, std::chrono::milliseconds wait)
{
    // The completion is delivered on helper-io, so blocking that thread here would wait forever.
    Q_ASSERT(QThread::currentThread() != &m_thread);
    auto done = std::make_shared<QSemaphore>();
    // No expiry of its own: the wait below is the bound, and the connection stays as it is.
    submit(std::make_shared<HelperCall>(std::move(request), std::nullopt,
               [done](const HelperCall::Outcome &) { done->release(); }),
        open);
    // The result is ignored, and a wait that times out just returns, for example after quitStop's
    // 15000 ms. The semaphore is shared, so a late release from the callback is harmless.
    done->tryAcquire(1, int(wait.count()));
}

void SocketHelperClient::setSystemProxyLostHandler(std::function<void()> handler)
{
    m_hold->handler = std::move(handler);
}

void SocketHelperClient::dropConnection()
{
    HelperConnectionCache *cache = m_cache;
    QMetaObject::invokeMethod(cache, [cache] { cache->drop(); }, Qt::QueuedConnection);
}

QCoro::Task<ServiceResult<HelperHello>> SocketHelperClient::hello()
{
    // Requests are named, not built inside the co_await: GCC 12 destroys an aggregate made there twice.
    const Request request { .method = Method::Hello };
    const ServiceResult<Reply> reply = co_await call(request, m_settings.timeouts.hello);
    if (!reply)
        co_return reply.error();
    // The version and uid are passed on without judging them; checkReady is the one that judges.
    co_return HelperHello { reply->version, reply->uid };
}

QCoro::Task<ServiceResult<>> SocketHelperClient::checkReady()
{
    const Request request { .method = Method::Hello };
    const ServiceResult<Reply> reply = co_await call(request, m_settings.timeouts.ready);
    if (!reply)
        co_return reply.error();
    // Checked in order: transport error, then version, then uid. A daemon of the right version
    // running as uid 1000 gives notRoot.
    if (reply->version != PalvexHelperInfo::version)
        co_return ServiceError { HelperTexts::outdated, HelperIssue::failing };
    if (reply->uid != 0)
        co_return ServiceError { HelperTexts::notRoot, HelperIssue::failing };
    co_return ServiceResult<> {};
}

QCoro::Task<ServiceResult<HelperStartReply>> SocketHelperClient::start(QString configPath)
{
    Request request { .method = Method::Start };
    request.start.config = configPath;
    request.start.appPID = m_settings.appPid;
    // An empty token directory or state home is left out of the request rather than sent empty.
    if (!m_settings.tokenDirectory.isEmpty())
        request.start.tokenDir = m_settings.tokenDirectory;
    if (!m_settings.stateHome.isEmpty())
        request.start.stateHome = m_settings.stateHome;
    const ServiceResult<Reply> reply = co_await call(std::move(request), m_settings.timeouts.start);
    if (!reply)
        co_return reply.error();
    // A refusal wins even when the reply also names a pid (the one already running).
    if (reply->error)
        co_return replyError(*reply);
    // Without an error, the pid and log path are taken as the daemon gave them.
    co_return HelperStartReply { reply->pid, reply->logPath };
}

QCoro::Task<ServiceResult<>> SocketHelperClient::stop()
{
    const Request request { .method = Method::Stop };
    const ServiceResult<Reply> reply = co_await call(request, m_settings.timeouts.stop);
    if (!reply)
        co_return reply.error();
    if (reply->error)
        co_return replyError(*reply);
    co_return ServiceResult<> {};
}

QCoro::Task<ServiceResult<qint32>> SocketHelperClient::status()
{
    const Request request { .method = Method::Status };
    const ServiceResult<Reply> reply = co_await call(request, m_settings.timeouts.status);
    if (!reply)
        co_return reply.error();
    // The pid is returned as the reply carries it.
    co_return reply->pid;
}

QCoro::Task<ServiceResult<>> SocketHelperClient::setSystemProxy(bool enabled, std::optional<HelperEndpoint> http,
    std::optional<HelperEndpoint> socks)
{
    Request request { .method = Method::SetSystemProxy };
    request.proxy.enabled = enabled;
    request.proxy.desktop = m_settings.desktop;
    if (http) {
        request.proxy.httpHost = http->host;
        request.proxy.httpPort = http->port;
    }
    if (socks) {
        request.proxy.socksHost = socks->host;
        request.proxy.socksPort = socks->port;
    }
    // Noted as the reply arrives, on the connection's own thread: its end, whenever it comes,
    // is then seen after.
    auto observe = [hold = m_hold, enabled](const ServiceResult<Reply> &reply) {
        // Only a successful reply sets the flag. A successful disable clears it, so a later end of
        // the connection reports nothing, and a failed request leaves the previous value.
        if (reply && !reply->error)
            hold->held = enabled;
    };
    const ServiceResult<Reply> reply = co_await call(std::move(request), m_settings.timeouts.proxy, std::move(observe));
    if (!reply)
        co_return reply.error();
    if (reply->error)
        co_return replyError(*reply);
    co_return ServiceResult<> {};
}

void SocketHelperClient::stopSynchronously()
{
    callBlocking(Request { .method = Method::Stop }, true, m_settings.timeouts.quitStop);
}

void SocketHelperClient::restoreSystemProxySynchronously(bool ifNeeded)
{
    // Cleared before the request, so the connection's end after a deliberate restore is not
    // reported as a loss.
    m_hold->held = false; // taken back on purpose
    callBlocking(Request { .method = Method::RestoreSystemProxy }, ifNeeded, m_settings.timeouts.quitRestore);
}
