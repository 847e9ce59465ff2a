/*
 * Wraps one QNetworkReply with a deadline timer, a cancel hook and awaitables, and sorts out how
 * it ended. The constructor wires a single-shot timer and the cancel token to abort(), and records
 * a timeout in a shared flag. Callers await finished(), head() or readable(), take bytes with
 * takeAvailable(), then call throwIfFailed(). That call turns cancellation, timeout or transport
 * failure into exceptions, while HTTP error statuses pass through to httpStatus(). The destructor
 * only ever defers the reply's deletion.
 */
#include "api/ReplyGuard.h"

#include "api/APIClient.h"
#include "api/TransportError.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

const QString ReplyGuard::timedOutMessage = u"The request timed out."_s;

namespace {

// Errors that Qt derives from an HTTP status; the reply itself arrived whole.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

} // namespace

QNetworkRequest ReplyGuard::makeRequest(
    const QUrl &url, const QByteArray &method, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    // The deadline rides on the request in milliseconds under APIClient's attribute number, and
    // HTTP/2 is turned off for these requests.
    request.setAttribute(QNetworkRequest::Attribute(APIClient::deadlineAttribute), qint64(timeout.count()));
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (method != "GET" && method != "HEAD")
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    return request;
}

ReplyGuard::ReplyGuard(
    QNetworkReply *reply, std::chrono::milliseconds timeout, CancelToken cancel, Deadline deadline)
    : m_reply(reply)
    , m_cancel(std::move(cancel))
    , m_flags(std::make_shared<Flags>())
{
    // The timer is the reply's child, so it dies with the reply. Its lambda shares m_flags rather
    // than the guard, so it stays valid after the guard is gone.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, flags = m_flags] {
        if (reply->isFinished())
            return;
        // The flag is set before abort(): abort reports OperationCanceledError, and only this flag
        // tells throwIfFailed that the deadline caused it.
        flags->timedOut = true;
        reply->abort();
    });
    if (deadline == Deadline::Silence) {
        // start() without an argument reuses the interval set below, so each header or chunk that
        // arrives gives the reply a fresh full timeout.
        auto restart = [timer, reply] {
            if (!reply->isFinished())
                timer->start();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, restart);
        QObject::connect(reply, &QNetworkReply::readyRead, timer, restart);
    }
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(timeout);
    // Cancellation aborts only a running reply. throwIfFailed checks the token first, so the
    // abort's error is reported as Cancelled.
    m_cancel.onCancel(reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
}

ReplyGuard::~ReplyGuard()
{
    // Never deleted at once: the reply may be inside one of its own signals.
    if (m_reply->isFinished()) {
        m_reply->deleteLater();
    } else if (m_reply->error() == QNetworkReply::NoError) {
        m_reply->abort();
        m_reply->deleteLater();
    } else {
        // Refused by its status, and already failed: its short error body may end on its own
        // (aborting it again only makes Qt complain); the deadline still bounds it.
        QObject::connect(m_reply, &QNetworkReply::finished, m_reply, &QObject::deleteLater);
    }
}

namespace {

SignalWait onReply(QNetworkReply *reply, std::function<bool()> ready)
{
    SignalWait wait(std::move(ready));
    // All three waits listen to the same three signals; only the readiness test differs.
    wait.on(reply, &QNetworkReply::metaDataChanged)
        .on(reply, &QNetworkReply::readyRead)
        .on(reply, &QNetworkReply::finished);
    return wait;
}

} // namespace

SignalWait ReplyGuard::finished() const
{
    return onReply(m_reply, [reply = m_reply] { return reply->isFinished(); });
}

SignalWait ReplyGuard::head() const
{
    return onReply(m_reply, [reply = m_reply] {
        // A valid status attribute means the head was parsed, and a request that failed first
        // counts as ready through isFinished.
        return reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    });
}

SignalWait ReplyGuard::readable() const
{
    return onReply(m_reply, [reply = m_reply] { return reply->isFinished() || reply->bytesAvailable() > 0; });
}

QByteArray ReplyGuard::takeAvailable() const
{
    // After abort the reply is closed, and readAll on a closed device would only warn, so nothing
    // is read.
    return m_reply->isOpen() ? m_reply->readAll() : QByteArray();
}

bool ReplyGuard::isCancelled() const
{
    return m_cancel.isCancelled();
}

void ReplyGuard::throwIfFailed() const
{
    // Cancellation and timeout both end in abort(), so they are checked before the reply's own
    // error, which would only say the operation was canceled.
    if (m_cancel.isCancelled())
        throw Cancelled {};
    if (m_flags->timedOut)
        throw TransportError { QNetworkReply::TimeoutError, timedOutMessage };
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError)
        return;
    // A 404 reply sets ContentNotFoundError but carries status 404, so this returns and the caller
    // reads httpStatus(); without a status the same error is thrown.
    if (isStatusError(error) && httpStatus())
        return;
    throw TransportError { error, m_reply->errorString() };
}

std::optional<int> ReplyGuard::httpStatus() const
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}
