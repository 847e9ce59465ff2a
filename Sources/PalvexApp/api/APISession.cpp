#include "api/APISession.h"

#include "api/KeepAliveReply.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <utility>

namespace {

// Neither sends nor stores cookies.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

// Plain HTTP requests without a body go over connections of its own (see KeepAliveReply); the
// rest takes the network stack's path.
class ControlAccessManager final : public QNetworkAccessManager {
public:
    explicit ControlAccessManager(QObject *parent) : QNetworkAccessManager(parent), m_connections(this) {}

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *body) override
    {
        if (!KeepAliveReply::handles(request, body))
            return QNetworkAccessManager::createRequest(operation, request, body);
        return new KeepAliveReply(method(operation, request), request, &m_connections, this);
    }

private:
    static QByteArray method(Operation operation, const QNetworkRequest &request)
    {
        switch (operation) {
        case HeadOperation: return "HEAD";
        case GetOperation: return "GET";
        case PutOperation: return "PUT";
        case PostOperation: return "POST";
        case DeleteOperation: return "DELETE";
        default: return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        }
    }

    KeepAliveConnections m_connections;
};

} // namespace

APISession::APISession(int managerCount, QObject *parent)
    : QObject(parent)
{
    for (int i = 0; i < std::max(managerCount, 1); ++i) {
        auto *manager = new ControlAccessManager(this);
        // The system proxy may point at the core itself; a control call never goes through it.
        manager->setProxy(QNetworkProxy::NoProxy);
        manager->setCookieJar(new NoCookieJar(manager));
        // A redirect would carry the bearer token away from the core: 3xx is a failed call.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Deadlines are the caller's overall time-outs, kept by the client's own timers.
        manager->setTransferTimeout(0);
        m_managers.append(manager);
        m_inFlight.insert(manager, 0);
    }
}

APISession::~APISession() = default;

APISession *APISession::control()
{
    thread_local APISession *session = new APISession(1);
    return session;
}

APISession *APISession::measurement()
{
    constexpr int managers = (measurementConnections + connectionsPerManager - 1) / connectionsPerManager;
    thread_local APISession *session = new APISession(managers);
    return session;
}

QNetworkReply *APISession::send(const QNetworkRequest &request, const QByteArray &method)
{
    QNetworkAccessManager *manager = m_managers.first();
    for (QNetworkAccessManager *candidate : std::as_const(m_managers)) {
        if (m_inFlight.value(candidate) < m_inFlight.value(manager))
            manager = candidate;
    }
    QNetworkRequest copy(request);
    copy.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    copy.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply *reply = manager->sendCustomRequest(copy, method);
    ++m_inFlight[manager];
    // The connection is free again when the reply ends, or is dropped unfinished.
    auto counted = std::make_shared<bool>(true);
    auto release = [this, manager, counted] {
        if (std::exchange(*counted, false))
            --m_inFlight[manager];
    };
    connect(reply, &QNetworkReply::finished, this, release);
    connect(reply, &QObject::destroyed, this, release);
    return reply;
}

APISession *APISession::events()
{
    thread_local APISession *session = new APISession(1);
    return session;
}
