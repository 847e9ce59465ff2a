// The HTTP sessions of the control API: network access managers that never use a proxy, keep no
// cookies and no cache, and do not follow redirects.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

class APISession : public QObject {
    Q_OBJECT
public:
    // One network access manager opens at most 6 connections per host, so a session that must run
    // 16 requests at once spreads them over several.
    static constexpr int connectionsPerManager = 6;
    static constexpr int measurementConnections = 16;

    explicit APISession(int managerCount = 1, QObject *parent = nullptr);
    ~APISession() override;

    // The process-wide sessions, made on first use and never released. Network access managers
    // belong to one thread: each thread that makes control calls gets its own pair.
    static APISession *control();
    // Up to 16 parallel connections, for latency tests.
    static APISession *measurement();
    // The event streams: long requests kept off the control session, whose connections the
    // polls share. Like the others it outlives every caller, so a stream's reply never dies
    // under the coroutine that reads it.
    static APISession *events();

    // Sends a request without a body on the least busy manager. The caller owns the reply.
    QNetworkReply *send(const QNetworkRequest &request, const QByteArray &method);

    const QList<QNetworkAccessManager *> &managers() const { return m_managers; }

private:
    QList<QNetworkAccessManager *> m_managers;
    QHash<const QNetworkAccessManager *, int> m_inFlight;
};
