// A loopback HTTP/1.1 peer for transport tests: it records every request as it arrived (raw
// request line and headers) and plays scripted replies: status, headers, a body, bytes trickled
// in chunks, a delay before the head, a hang, an early close, or raw bytes.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The parsed head of one request; the body is read past but not kept.
struct RecordedRequest {
    QByteArray requestLine; // "GET /v1/status HTTP/1.1"
    QByteArray method;
    QByteArray target; // raw, as sent
    QList<std::pair<QByteArray, QByteArray>> headers;

    // Returns the first header whose name matches case-insensitively, or nullopt when none does.
    std::optional<QByteArray> header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return std::nullopt;
    }
};

// A default reply is 200 OK with a JSON content type and an empty body; play() adds Content-Length
// or Transfer-Encoding itself.
struct ScriptedReply {
    struct Chunk {
        int delayMs = 0;
        QByteArray bytes;
    };

    int status = 200;
    QByteArray reason = "OK";
    QList<std::pair<QByteArray, QByteArray>> headers = { { "Content-Type", "application/json" } };
    QByteArray body; // sent with Content-Length when there are no chunks
    // When not empty: a chunked body, each chunk after its delay.
    QList<Chunk> chunks;
    // Also delays a raw reply.
    int headDelayMs = 0;
    bool hang = false; // never answers
    bool keepOpen = false; // after the chunks, the body neither ends nor closes
    bool closeAfterChunks = false; // after the chunks, the connection closes without the last chunk
    std::optional<QByteArray> raw; // written verbatim instead, then the connection closes

    static ScriptedReply json(int status, QByteArray body)
    {
        ScriptedReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
};

class ScriptedHttpServer {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest &)>;

    // Port 0 lets the system choose a free port, read back by port(); NoProxy keeps the server
    // from going through an application-wide proxy.
    explicit ScriptedHttpServer(const QHostAddress &address = QHostAddress::LocalHost)
        : m_server(std::make_unique<QTcpServer>())
    {
        m_server->setProxy(QNetworkProxy::NoProxy);
        m_server->listen(address, 0);
        // Drains every pending connection, as several may arrive for one signal.
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
    }

    quint16 port() const { return m_server->serverPort(); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setReply(ScriptedReply reply)
    {
        // The reply is captured by value, so every later request gets the same one.
        m_handler = [reply](const RecordedRequest &) { return reply; };
    }

    QList<RecordedRequest> requests;
    int connections = 0;
    // Counts disconnects that came while a reply was still unfinished (a hang, a reply still
    // trickling or kept open).
    int closedByClient = 0;
    int inFlight = 0; // requests received and not yet answered
    int maxInFlight = 0;

private:
    void accept(QTcpSocket *socket)
    {
        ++connections;
        // Per connection: the bytes not yet parsed, and whether a reply is still unfinished.
        auto buffer = std::make_shared<QByteArray>();
        auto replying = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, replying] {
            if (*replying)
                ++closedByClient;
            // Timers scheduled by play() have the socket as context, so they go with it.
            socket->deleteLater();
        });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, replying] {
            buffer->append(socket->readAll());
            // Loops so that several pipelined requests in one read are each recorded and answered.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                RecordedRequest request = parseHead(buffer->left(end));
                qsizetype consumed = end + 4;
                // A missing or non-numeric Content-Length counts as 0. Example: a head ending at
                // 100 with Content-Length 5 needs 109 buffered bytes before it is taken.
                const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
                if (buffer->size() < consumed + length)
                    return;
                consumed += length;
                buffer->remove(0, consumed);
                requests.append(request);
                ++inFlight;
                maxInFlight = std::max(maxInFlight, inFlight);
                *replying = true;
                // Without a handler the default reply (200, empty body) is played.
                play(socket, m_handler ? m_handler(request) : ScriptedReply {}, replying);
            }
        });
    }

    static RecordedRequest parseHead(const QByteArray &head)
    {
        RecordedRequest request;
        const QList<QByteArray> lines = head.split('\n');
        // Lines are split on LF and a trailing CR is chopped, so bare-LF heads parse too.
        request.requestLine = lines.value(0).chopped(lines.value(0).endsWith('\r') ? 1 : 0);
        const QList<QByteArray> parts = request.requestLine.split(' ');
        request.method = parts.value(0);
        request.target = parts.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon, or starting with one, are dropped; the value is trimmed.
            if (colon > 0)
                request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
        }
        return request;
    }

    void play(QTcpSocket *socket, const ScriptedReply &reply, std::shared_ptr<bool> replying)
    {
        // Schedules a step relative to now, on the socket's context.
        auto at = [socket](int ms, std::function<void()> step) {
            QTimer::singleShot(ms, socket, std::move(step));
        };
        // The head is out: the request no longer waits. The reply is whole once its body is.
        auto done = [this] { --inFlight; };
        auto whole = [replying] { *replying = false; };
        // A hang leaves inFlight raised and replying set, so a client close then counts in
        // closedByClient.
        if (reply.hang)
            return;
        if (reply.raw) {
            // Raw bytes go out as they are, then the connection closes; the reply counts as whole
            // before the close, so that close is not counted as the client's.
            at(reply.headDelayMs, [socket, raw = *reply.raw, done, whole] {
                done();
                whole();
                socket->write(raw);
                socket->flush();
                socket->disconnectFromHost();
            });
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
        for (const auto &[key, value] : reply.headers)
            head += key + ": " + value + "\r\n";
        if (reply.chunks.isEmpty()) {
            // Example: body "{}" gives "Content-Length: 2".
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            at(reply.headDelayMs, [socket, bytes = QByteArray(head + reply.body), done, whole] {
                done();
                whole();
                socket->write(bytes);
            });
            return;
        }
        head += "Transfer-Encoding: chunked\r\n\r\n";
        // Delays add up: head delay 10 and chunk delays 5 and 5 put the head at 10 and the chunks
        // at 15 and 20.
        int t = reply.headDelayMs;
        at(t, [socket, head, done] {
            // Only the head ends the wait; the reply stays unfinished until the last step.
            done();
            socket->write(head);
        });
        for (const ScriptedReply::Chunk &chunk : reply.chunks) {
            t += chunk.delayMs;
            at(t, [socket, bytes = chunk.bytes] {
                // The size line is hexadecimal: a 26-byte chunk is sent as "1a".
                socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
            });
        }
        // With keepOpen the reply never becomes whole, so a client close is counted.
        if (reply.keepOpen)
            return;
        // Scheduled at the last chunk's time; closeAfterChunks closes without the terminating zero
        // chunk.
        at(t, [socket, close = reply.closeAfterChunks, whole] {
            whole();
            if (close) {
                socket->flush();
                socket->disconnectFromHost();
            } else {
                socket->write("0\r\n\r\n");
            }
        });
    }

    std::unique_ptr<QTcpServer> m_server;
    Handler m_handler;
};
