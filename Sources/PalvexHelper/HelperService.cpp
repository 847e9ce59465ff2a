#include "HelperService.h"

using namespace HelperProtocol;

HelperService::HelperService(const HelperSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    m_coreThread.setObjectName(QStringLiteral("core"));
    m_proxyThread.setObjectName(QStringLiteral("system-proxy"));
    m_coreWorker = new QObject;
    m_proxyWorker = new QObject;
    m_coreWorker->moveToThread(&m_coreThread);
    m_proxyWorker->moveToThread(&m_proxyThread);
    connect(&m_coreThread, &QThread::finished, m_coreWorker, &QObject::deleteLater);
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
    Q_UNUSED(session)
    const bool proxy = request.method == Method::SetSystemProxy || request.method == Method::RestoreSystemProxy;
    QObject *worker = proxy ? m_proxyWorker : m_coreWorker;
    QMetaObject::invokeMethod(
        worker,
        [request, reply = std::move(reply)] {
            Reply r;
            r.id = request.id;
            if (request.method != Method::Status)
                r.error = QStringLiteral("not available");
            reply(r);
        },
        Qt::QueuedConnection);
}

void HelperService::connectionEnded(QUuid id)
{
    Q_UNUSED(id)
}
