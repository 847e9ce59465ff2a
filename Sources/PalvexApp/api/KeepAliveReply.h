// Plain HTTP/1.1 to the core's control API, read on the thread that asked, over connections kept
// open between requests. The network access manager's own HTTP path runs each request through a
// second thread and reads a reply head one byte per system call; a poll of four requests every
// other second cost the idle application a few tenths of a percent of a core that way.
#pragma once

#include "api/HttpReplyReader.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <deque>
#include <optional>

class QTcpSocket;
class KeepAliveReply;

// The connections of one network access manager, by host and port: at most `perHost` carry a
// request at once (later requests wait their turn, as with the manager's own connections), and
// up to as many stay open for the next ones.
class KeepAliveConnections : public QObject {
    Q_OBJECT
public:
    static constexpr int perHost = 6;

    explicit KeepAliveConnections(QObject *parent = nullptr);
    ~KeepAliveConnections() override;

    // Queues `reply`; it is handed a connection (`KeepAliveReply::begin`) as soon as one is free.
    void enqueue(KeepAliveReply *reply);
    // The reply ended: its connection goes back when `reusable`, else it is closed. The next
    // waiting reply for that host goes on.
    void release(KeepAliveReply *reply, QTcpSocket *socket, bool reusable);
    // A reply that waits and ends (aborted) before it got a connection.
    void withdraw(KeepAliveReply *reply);

private:
    struct Host {
        int busy = 0;
        QList<QTcpSocket *> idle;
        std::deque<QPointer<KeepAliveReply>> waiting;
    };
    void startNext(const QString &key);
    void dropIdle(QTcpSocket *socket);

    QHash<QString, Host> m_hosts;
};

class KeepAliveReply : public QNetworkReply {
    Q_OBJECT
public:
    // Whether this path takes the request: plain http without a request body.
    static bool handles(const QNetworkRequest &request, QIODevice *body);

    KeepAliveReply(const QByteArray &method, const QNetworkRequest &request, KeepAliveConnections *connections,
                   QObject *parent = nullptr);
    ~KeepAliveReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

    QString hostKey() const;
    // Called by the connections: sends the request on `socket` (`reused`: it served one before).
    void begin(QTcpSocket *socket, bool reused);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class Stage { Waiting, Head, Body, Done };

    QByteArray requestBytes() const;
    void onReadable();
    void onSocketError();
    void read();
    void showHead(const HttpReplyReader::Head &head);
    void succeed(bool reusable);
    void fail(NetworkError code, const QString &message);
    void finish(bool reusable);
    void detach();

    QByteArray m_method;
    // Null once its manager is gone: replies still alive then are its children, deleted after it.
    QPointer<KeepAliveConnections> m_connections;
    QTcpSocket *m_socket = nullptr;
    bool m_reused = false;
    bool m_retried = false;
    bool m_gotBytes = false;
    Stage m_stage = Stage::Waiting;
    HttpReplyReader m_reader;
    QByteArray m_output; // body bytes for the reader of this reply
    std::optional<std::pair<NetworkError, QString>> m_statusError;
};
