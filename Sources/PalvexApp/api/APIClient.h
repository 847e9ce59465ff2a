// The client of the core's HTTP control API on the loopback address.
//
// A cheap value made anew whenever a caller needs one; it holds no state besides its fields and
// neither retries nor caches. Every call is a coroutine on the caller's thread and ends in its
// result or throws one of: TransportError (no complete HTTP reply: refused, deadline, lost
// connection), APIError (a non-success reply, or a fault the client finds itself), DecodingError
// (a reply that does not fit its model) or Cancelled (the call's token tripped; the request is
// aborted).
#pragma once

#include "Platform/CancelToken.h"
#include "api/APIError.h"
#include "api/ActiveConnection.h"
#include "api/Connection.h"
#include "api/CoreStatus.h"
#include "api/DNSCache.h"
#include "api/GroupTestStream.h"
#include "api/PolicyGroup.h"
#include "api/PublicIPInfo.h"
#include "api/RouteModels.h"
#include "api/SSEParser.h"
#include "api/SubscriptionModels.h"
#include "api/TestResults.h"
#include "api/Traffic.h"
#include "api/TransportError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class APISession;
class QNetworkRequest;

// The overall deadline of each call, from sending the request to the end of the reply.
namespace APITimeout {
using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds status = 2s;
inline constexpr std::chrono::milliseconds standard = 15s;
inline constexpr std::chrono::milliseconds shutdown = 10s;
inline constexpr std::chrono::milliseconds subscriptionsUpdate = 120s;
inline constexpr std::chrono::milliseconds diagnostics = 180s;
// The event stream's longest wait for its reply head or for more bytes; the core sends a
// keep-alive at least every 15 s, so a healthy stream is never cut.
inline constexpr std::chrono::milliseconds eventSilence = 45s;
// A group test: max(minimum, perFourOptions × ⌈max(n, 1) ÷ 4⌉ + base).
inline constexpr std::chrono::milliseconds groupTestMinimum = 15s;
inline constexpr std::chrono::milliseconds groupTestPerFourOptions = 10s;
inline constexpr std::chrono::milliseconds groupTestBase = 5s;
} // namespace APITimeout

struct APITimeouts {
    std::chrono::milliseconds status = APITimeout::status;
    std::chrono::milliseconds standard = APITimeout::standard;
    std::chrono::milliseconds shutdown = APITimeout::shutdown;
    std::chrono::milliseconds subscriptionsUpdate = APITimeout::subscriptionsUpdate;
    std::chrono::milliseconds diagnostics = APITimeout::diagnostics;
    std::chrono::milliseconds eventSilence = APITimeout::eventSilence;
    std::chrono::milliseconds groupTestMinimum = APITimeout::groupTestMinimum;
    std::chrono::milliseconds groupTestPerFourOptions = APITimeout::groupTestPerFourOptions;
    std::chrono::milliseconds groupTestBase = APITimeout::groupTestBase;

    // The deadline of a group test of `optionCount` options.
    std::chrono::milliseconds groupTest(qsizetype optionCount) const;

    bool operator==(const APITimeouts &) const = default;
};

class APIClient {
public:
    static inline const QString loopbackHost = QStringLiteral("127.0.0.1");
    // The environment variable naming the directory of the token files.
    static constexpr const char *tokenDirectoryVariable = "PALVEX_API_TOKEN_DIR";
    // The request attribute that carries a call's deadline in milliseconds.
    static constexpr int deadlineAttribute = 1000 + 1; // QNetworkRequest::User + 1

    // No client for a port outside 1…65535. Without a session the client uses the control session.
    static std::optional<APIClient> make(
        int port, QString host = loopbackHost, APISession *session = nullptr);

    int port() const { return m_port; }
    const QString &host() const { return m_host; }
    APISession *session() const { return m_session; }
    // The session of latency tests: the measurement session for a client on the control session,
    // else the client's own.
    APISession *measurementSession() const;

    // Deadlines of the calls; tests shorten them.
    APITimeouts timeouts;
    // Directory of the token files; empty means PALVEX_API_TOKEN_DIR, else the support directory.
    QString tokenDirectory;

    // PALVEX_API_TOKEN_DIR when set and not empty, else $XDG_DATA_HOME/Palvex.
    static QString defaultTokenDirectory();
    QString tokenFilePath() const;

    // Percent-encodes one path segment or query value: everything but A–Z a–z 0–9 and
    // ! $ ' ( ) * , - . : ; @ _ ~ becomes %XX of its UTF-8 bytes, upper-case hex.
    static QString escape(QStringView text);
    // "http://<host>:<port><path>"; `path` starts with "/", its variable parts already escaped.
    QUrl url(const QString &path) const;
    // Adds "Authorization: Bearer <token>" from the token file, read afresh, when it holds a
    // usable token: strict UTF-8, trailing white space and line breaks dropped, not empty, and no
    // control character left (a header never carries CR or LF).
    void authorize(QNetworkRequest &request) const;

    // Sends one request without a body and returns the whole body of a 2xx reply. Other statuses
    // throw APIError with the body's string "error" or "HTTP <status>". `session` replaces the
    // client's own for this call.
    QCoro::Task<QByteArray> request(QByteArray method, QString path, std::chrono::milliseconds timeout,
        APISession *session = nullptr, CancelToken cancel = {}) const;

    // Endpoints. Each coroutine keeps its own copy of the client, so a temporary client may go.
    QCoro::Task<CoreStatus> status(CancelToken cancel = {}) const;
    QCoro::Task<QList<PolicyGroup>> policies(CancelToken cancel = {}) const;
    QCoro::Task<> select(QString group, QString option, CancelToken cancel = {}) const;
    QCoro::Task<NodeTestResult> test(
        QString node, std::optional<QString> testURL = std::nullopt, CancelToken cancel = {}) const;
    QCoro::Task<QList<ActiveConnection>> activeConnections(CancelToken cancel = {}) const;
    QCoro::Task<> closeConnection(quint64 id, CancelToken cancel = {}) const;
    QCoro::Task<> switchProfile(QString path, CancelToken cancel = {}) const;
    QCoro::Task<PublicIPInfo> ipInfo(
        QString policy, IPFamily family, QString language, CancelToken cancel = {}) const;
    // The outbound mode; "rule" for a reply without a string "mode".
    QCoro::Task<QString> mode(CancelToken cancel = {}) const;
    QCoro::Task<GlobalRoute> globalRoute(CancelToken cancel = {}) const;
    QCoro::Task<> selectGlobal(QString option, CancelToken cancel = {}) const;
    QCoro::Task<Traffic> traffic(CancelToken cancel = {}) const;
    // Absent when the core answers 404: it keeps no statistics.
    QCoro::Task<std::optional<TrafficStats>> stats(CancelToken cancel = {}) const;
    // Absent when the core answers 404: it keeps no list of recent connections.
    QCoro::Task<std::optional<QList<Connection>>> connections(CancelToken cancel = {}) const;
    QCoro::Task<DNSFlushResult> flushDNS(CancelToken cancel = {}) const;
    QCoro::Task<QList<SubscriptionStatus>> subscriptions(CancelToken cancel = {}) const;
    // Asks the core to write a diagnostics archive at `targetPath`; returns the absolute path of
    // the archive it wrote.
    QCoro::Task<QString> exportDiagnostics(QString targetPath, CancelToken cancel = {}) const;
    QCoro::Task<RouteResult> route(QString target, CancelToken cancel = {}) const;
    QCoro::Task<> shutdown(CancelToken cancel = {}) const;
    QCoro::Task<> setMode(QString mode, CancelToken cancel = {}) const;
    QCoro::Task<> closeAllConnections(CancelToken cancel = {}) const;
    QCoro::Task<> reload(CancelToken cancel = {}) const;
    QCoro::Task<> updateSubscriptions(CancelToken cancel = {}) const;
    QCoro::Task<DNSCache> dnsCache(CancelToken cancel = {}) const;

    // Follows the event stream: awaits `opened` once the stream is accepted (status 200 and a
    // text/event-stream content type), then `receive` for every complete event, in order, reading
    // on only when it returns; an event over SSEParser::maxFrameBytes arrives marked skipped, without
    // its data. Never returns normally: it throws "事件流已结束" when the stream ends,
    // "事件流不可用 (HTTP <status>)" for a refused stream, the time-out of a silence longer than
    // timeouts.eventSilence, a transport error, Cancelled, or what the callbacks throw.
    QCoro::Task<> events(std::function<QCoro::Task<>()> opened,
        std::function<QCoro::Task<>(SSEFrame)> receive, CancelToken cancel = {}) const;
    // Tests every option of `group` on the measurement session and passes each event to
    // `receive`; returns the final result. `optionCount` only sets the deadline.
    QCoro::Task<GroupTestResult> testGroupStream(
        QString group, qsizetype optionCount, GroupTestReceiver receive, CancelToken cancel = {}) const;

    static inline const QString eventStreamEndedMessage = QStringLiteral("事件流已结束");
    // "事件流不可用 (HTTP <status>)"
    static QString eventStreamUnavailableMessage(int status);

    static inline const QString invalidDiagnosticsPathMessage
        = QStringLiteral("诊断导出返回了无效的文件路径");

    bool operator==(const APIClient &) const = default;

private:
    APIClient(int port, QString host, APISession *session);

    int m_port = 0;
    QString m_host;
    APISession *m_session = nullptr;
};
