#include "HelperService.h"

#include "CoreRunner.h"

using namespace HelperProtocol;

HelperService::HelperService(const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    m_coreThread.setObjectName(QStringLiteral("core"));
    m_proxyThread.setObjectName(QStringLiteral("system-proxy"));
    m_core = new CoreRunner(m_settings);
    m_proxyWorker = new QObject;
    m_core->moveToThread(&m_coreThread);
    m_proxyWorker->moveToThread(&m_proxyThread);
    connect(&m_coreThread, &QThread::finished, m_core, &QObject::deleteLater);
    connect(&m_proxyThread, &QThread::finished, m_proxyWorker, &QObject::deleteLater);
    m_coreThread.start();
    m_proxyThread.start();
}

HelperService::~HelperService()
{
    m_coreThread.quit();
    m_proxyThread.quit();
    m_coreThread.wait();
    m_proxyThread.wait();
}

void HelperService::handle(const Session &session, const Request &request, ReplyFn reply)
{
    const std::uint64_t id = request.id;
    switch (request.method) {
    case Method::Hello:
        break; // answered by the connection itself
    case Method::Status:
        QMetaObject::invokeMethod(
            m_core,
            [core = m_core, id, reply = std::move(reply)] {
                Reply r;
                r.id = id;
                r.pid = core->status();
                reply(r);
            },
            Qt::QueuedConnection);
        break;
    case Method::Start: {
        // Only a client that names itself owns the core: its connection's end stops it.
        const std::optional<QUuid> owner = request.start.appPID == session.pid ? std::optional<QUuid>(session.id) : std::nullopt;
        QMetaObject::invokeMethod(
            m_core,
            [core = m_core, session, args = request.start, owner, id, reply = std::move(reply)] {
                const CoreRunner::StartReply result = core->start(session, args, owner);
                Reply r;
                r.id = id;
                r.pid = result.pid;
                r.logPath = result.logPath;
                r.error = result.error;
                reply(r);
            },
            Qt::QueuedConnection);
        break;
    }
    case Method::Stop:
        QMetaObject::invokeMethod(
            m_core,
            [core = m_core, id, reply = std::move(reply)] {
                core->stop([id, reply](std::optional<QString> error) {
                    Reply r;
                    r.id = id;
                    r.error = error;
                    reply(r);
                });
            },
            Qt::QueuedConnection);
        break;
    case Method::SetSystemProxy:
    case Method::RestoreSystemProxy:
        QMetaObject::invokeMethod(
            m_proxyWorker,
            [id, reply = std::move(reply)] {
                Reply r;
                r.id = id;
                r.error = QStringLiteral("not available");
                reply(r);
            },
            Qt::QueuedConnection);
        break;
    }
}

void HelperService::connectionEnded(QUuid id)
{
    QMetaObject::invokeMethod(m_core, [core = m_core, id] { core->connectionEnded(id); }, Qt::QueuedConnection);
}
