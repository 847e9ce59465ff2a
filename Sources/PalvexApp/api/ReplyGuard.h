// One control request in flight: owns its reply, keeps its deadline, aborts it when the caller's
// token trips, and tells the ways it can end apart.
#pragma once

#include "Platform/CancelToken.h"
#include "api/SignalWait.h"

#include <QNetworkReply>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkRequest;
class QTimer;
class QUrl;

class ReplyGuard {
public:
    enum class Deadline {
        Overall, // from the request to the end of the reply
        Silence, // the longest wait for the reply head or for more bytes
    };

    // The text of a call that outlived its deadline, worded like the network stack's own errors.
    static const QString timedOutMessage;

    // A request for `url` that carries its deadline as an attribute; POST and DELETE say that
    // they have no body.
    static QNetworkRequest makeRequest(
        const QUrl &url, const QByteArray &method, std::chrono::milliseconds timeout);

    ReplyGuard(QNetworkReply *reply, std::chrono::milliseconds timeout, CancelToken cancel,
        Deadline deadline = Deadline::Overall);
    ~ReplyGuard(); // aborts a reply that is still running
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;

    QNetworkReply *get() const { return m_reply; }

    // Awaitables on the reply, ready at once when their condition already holds.
    // The whole reply has arrived, or the request failed.
    SignalWait finished() const;
    // The reply head has arrived, or the request failed.
    SignalWait head() const;
    // Bytes can be read, or the reply has ended.
    SignalWait readable() const;

    // The bytes that have arrived and were not taken yet; none once the reply was aborted.
    QByteArray takeAvailable() const;

    bool isCancelled() const;
    // After the reply has ended: throws Cancelled, the deadline's TransportError, or the
    // TransportError of a request that got no complete reply.
    void throwIfFailed() const;
    // The HTTP status, absent when no HTTP reply head arrived.
    std::optional<int> httpStatus() const;

private:
    struct Flags {
        bool timedOut = false;
    };

    QNetworkReply *m_reply;
    CancelToken m_cancel;
    std::shared_ptr<Flags> m_flags;
};
