/*
 * Implements the control API client declared in APIClient.h. Each public method chooses an HTTP
 * method, an escaped path, a deadline and a session, then hands them to a few free coroutines in
 * the anonymous namespace. request and perform build the QNetworkRequest with its URL and bearer
 * token, send it through an APISession inside a ReplyGuard, and return the body of a 2xx reply or
 * throw APIError. fetch, fetchOnWorker, discard and fetchUnlessMissing decode or drop that body,
 * while fetchMode and fetchDiagnostics add their own checks. events and testGroupStream read their
 * replies piece by piece through headStatus and nextChunk and pass parsed frames or events to the
 * caller's callbacks.
 */
#include "api/APIClient.h"

#include "Platform/Text.h"
#include "api/APISession.h"
#include "api/ReplyGuard.h"
#include "api/WireDecoding.h"
#include "api/WorkerDecoding.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>

#include <boost/json/parse.hpp>

using namespace Qt::StringLiterals;

namespace {

using std::chrono::milliseconds;

// The one member read from the reply of a diagnostics export.
struct DiagnosticsReply {
    // The archive path as the core reports it; fetchDiagnostics rejects it unless it starts with
    // "/".
    QString path;

    static DiagnosticsReply fromJson(const Wire::ObjectReader &o) { return { o.required<QString>("path") }; }
};

// Builds the APIError that perform throws for a reply outside 200–299. A status of 0 stands for a
// reply that carried no HTTP status.
APIError failedReply(int status, const QByteArray &body)
{
    // The core's own text when the body is {"error": "<text>"}; a body that does not parse is dropped.
    boost::system::error_code ec;
    // The error_code overload reports malformed JSON in ec instead of throwing, so a body like
    // "<html>" falls through to the generic message.
    const boost::json::value value
        = boost::json::parse(boost::json::string_view(body.constData(), std::size_t(body.size())), ec);
    if (!ec) {
        if (const boost::json::object *object = value.if_object()) {
            if (const boost::json::value *error = object->if_contains("error"); error && error->is_string()) {
                const boost::json::string &text = error->get_string();
                return { QString::fromUtf8(text.data(), qsizetype(text.size())), status };
            }
        }
    }
    // For example, status 403 with body {"error":"bad token"} gives ("bad token", 403), while the
    // same status with an HTML body gives ("HTTP 403", 403).
    return { u"HTTP "_s + QString::number(status), status };
}

// The body of APIClient::request. The client is taken by value, so the coroutine does not depend
// on the caller's object staying alive.
QCoro::Task<QByteArray> perform(APIClient self, QByteArray method, QString path, milliseconds timeout,
    APISession *session, CancelToken cancel)
{
    // Checked before anything is built, so a token that has already tripped never sends a request.
    cancel.throwIfCancelled();
    QNetworkRequest request = ReplyGuard::makeRequest(self.url(path), method, timeout);
    // The token file is read again for every call, so a token the core rewrites takes effect on
    // the next request.
    self.authorize(request);
    ReplyGuard reply(session->send(request, method), timeout, cancel);
    SignalWait finished = reply.finished();
    co_await finished;
    // Runs before the status is looked at, so a failure it reports takes precedence over whatever
    // status was received.
    reply.throwIfFailed();
    const std::optional<int> status = reply.httpStatus();
    const QByteArray body = reply.takeAvailable();
    // Only 200–299 count as success. A 3xx is thrown as a failure, because the sessions set a
    // manual redirect policy. A 204 returns an empty body.
    if (status && *status >= 200 && *status <= 299)
        co_return body;
    // A reply without a status is reported as status 0.
    throw failedReply(status.value_or(0), body);
}

// Sends through request and decodes the whole body as T. Passing a null session means the client's
// own session is used.
template <class T>
QCoro::Task<T> fetch(APIClient self, QByteArray method, QString path, milliseconds timeout,
    APISession *session, CancelToken cancel)
{
    QCoro::Task<QByteArray> call = self.request(method, path, timeout, session, cancel);
    const QByteArray body = co_await call;
    // A body that does not fit T ends the call with DecodingError rather than APIError.
    co_return Wire::decode<T>(body);
}

// The same for large replies, decoded on a worker thread. A call cancelled meanwhile ends with
// Cancelled, as one cancelled during the request does.
template <class T>
QCoro::Task<T> fetchOnWorker(APIClient self, QByteArray method, QString path, milliseconds timeout, CancelToken cancel)
{
    // A null session makes request fall back to the client's own session.
    QCoro::Task<QByteArray> call = self.request(method, path, timeout, nullptr, cancel);
    QByteArray body = co_await call;
    QCoro::Task<T> decoding = Wire::decodeOnWorker<T>(std::move(body));
    T value = co_await decoding;
    cancel.throwIfCancelled();
    co_return value;
}

// For calls where only success matters: a 2xx body is read and dropped, and a failure throws
// exactly as in perform.
QCoro::Task<> discard(
    APIClient self, QByteArray method, QString path, milliseconds timeout, CancelToken cancel)
{
    QCoro::Task<QByteArray> call = self.request(method, path, timeout, nullptr, cancel);
    const QByteArray body = co_await call;
    Q_UNUSED(body)
}

// Replies of cores without the feature are 404; the caller then does without it.
template <class T>
QCoro::Task<std::optional<T>> fetchUnlessMissing(
    APIClient self, QString path, milliseconds timeout, CancelToken cancel)
{
    // Stays empty when the core answers 404.
    std::optional<T> result;
    try {
        QCoro::Task<QByteArray> call = self.request("GET", path, timeout, nullptr, cancel);
        const QByteArray body = co_await call;
        result = Wire::decode<T>(body);
    } catch (const APIError &error) {
        // Only a 404 is absorbed. Any other APIError, including ones without a status, is
        // rethrown. TransportError, DecodingError and Cancelled are not caught here at all.
        if (error.status != 404)
            throw;
    }
    co_return result;
}

// Resolves the reply in this order: an object with a string "mode" returns that string; any other
// object, or an array, returns "rule"; any other JSON value throws DecodingError.
QCoro::Task<QString> fetchMode(APIClient self, CancelToken cancel)
{
    QCoro::Task<QByteArray> call
        = self.request("GET", u"/v1/mode"_s, self.timeouts.standard, nullptr, cancel);
    const QByteArray body = co_await call;
    const boost::json::value value = Wire::parse(body);
    if (const boost::json::object *object = value.if_object()) {
        if (const boost::json::value *mode = object->if_contains("mode"); mode && mode->is_string()) {
            const boost::json::string &text = mode->get_string();
            co_return QString::fromUtf8(text.data(), qsizetype(text.size()));
        }
        co_return u"rule"_s;
    }
    if (value.is_array())
        co_return u"rule"_s;
    throw DecodingError { u"Invalid reply: the reply must be an object or a list"_s };
}

QCoro::Task<QString> fetchDiagnostics(APIClient self, QString targetPath, CancelToken cancel)
{
    // Uses the long diagnostics deadline, because the core writes the archive before it replies.
    QCoro::Task<QByteArray> call = self.request("GET", u"/v1/diag?path="_s + APIClient::escape(targetPath),
        self.timeouts.diagnostics, nullptr, cancel);
    const QByteArray body = co_await call;
    const DiagnosticsReply reply = Wire::decode<DiagnosticsReply>(body);
    // A relative path is refused as APIError without a status, since the fault is found by the
    // client.
    if (!reply.path.startsWith(u'/'))
        throw APIError { APIClient::invalidDiagnosticsPathMessage, std::nullopt };
    co_return reply.path;
}

// Lower-casing makes the startsWith checks below case-insensitive; for example "Text/Event-Stream;
// charset=utf-8" still matches "text/event-stream".
QByteArray lowerContentType(const ReplyGuard &reply)
{
    return reply.get()->rawHeader("Content-Type").toLower();
}

// Waits for the reply head and returns its status. Without one the transport error is thrown,
// or else `failed(0)`.
QCoro::Task<int> headStatus(const ReplyGuard &reply, QString (*failed)(int))
{
    // Used by both streaming calls before they read any body bytes. `failed` supplies the message,
    // so each stream reports its own wording.
    SignalWait head = reply.head();
    co_await head;
    const std::optional<int> status = reply.httpStatus();
    if (!status) {
        // If this does not throw, there was no transport error to report, so the fallback message
        // with status 0 is used instead.
        reply.throwIfFailed();
        throw APIError { failed(0), 0 };
    }
    co_return *status;
}

// The next piece of the body as it arrives; empty once the reply has finished.
QCoro::Task<QByteArray> nextChunk(const ReplyGuard &reply, const CancelToken &cancel)
{
    // Takes the available bytes before testing isFinished, so bytes that arrived together with the
    // end are returned rather than lost. An empty result therefore only ever means the reply has
    // finished.
    for (;;) {
        cancel.throwIfCancelled();
        QByteArray chunk = reply.takeAvailable();
        if (!chunk.isEmpty() || reply.get()->isFinished())
            co_return chunk;
        SignalWait readable = reply.readable();
        co_await readable;
    }
}

// The body of APIClient::events. Its deadline is a silence limit: it times out only when no bytes
// arrive for eventSilence, not after a fixed total time.
QCoro::Task<> followEvents(APIClient self, std::function<QCoro::Task<>()> opened,
    std::function<QCoro::Task<>(SSEFrame)> receive, CancelToken cancel)
{
    cancel.throwIfCancelled();
    const milliseconds silence = self.timeouts.eventSilence;
    QNetworkRequest request = ReplyGuard::makeRequest(self.url(u"/v1/events"_s), "GET", silence);
    request.setRawHeader("Accept", "text/event-stream");
    // The stream carries connection targets, process names and logs: it needs the token too.
    self.authorize(request);
    ReplyGuard reply(self.session()->send(request, "GET"), silence, cancel, ReplyGuard::Deadline::Silence);
    QCoro::Task<int> waitHead = headStatus(reply, &APIClient::eventStreamUnavailableMessage);
    const int status = co_await waitHead;
    // Both conditions are required; a 200 carrying application/json is still refused, and the
    // error reports status 200.
    if (status != 200 || !lowerContentType(reply).startsWith("text/event-stream"))
        throw APIError { APIClient::eventStreamUnavailableMessage(status), status };
    // Checked again so that `opened` is not run for a call cancelled while the head was awaited.
    cancel.throwIfCancelled();
    QCoro::Task<> opening = opened();
    co_await opening;

    SSEParser parser;
    for (;;) {
        QCoro::Task<QByteArray> next = nextChunk(reply, cancel);
        const QByteArray chunk = co_await next;
        // An empty chunk comes only from a finished reply, which ends the loop and leads to the
        // "stream ended" error.
        if (chunk.isEmpty())
            break;
        // A line is taken as one run: an event of a megabyte name costs a copy, not a call per byte.
        for (QByteArrayView rest(chunk); !rest.isEmpty();) {
            cancel.throwIfCancelled();
            qsizetype taken = 0;
            // push consumes `taken` bytes from `rest` and returns a frame once one is complete.
            // The loop keeps going until the whole chunk has been consumed.
            std::optional<SSEFrame> frame = parser.push(rest, taken);
            rest = rest.sliced(taken);
            if (!frame)
                continue;
            QCoro::Task<> delivery = receive(std::move(*frame));
            // No more bytes are parsed until `receive` finishes, which keeps events in order and
            // lets a slow receiver hold back the stream.
            co_await delivery;
        }
    }
    // A transport failure is reported in place of the generic end message.
    reply.throwIfFailed();
    throw APIError { APIClient::eventStreamEndedMessage, std::nullopt };
}

// The body of APIClient::testGroupStream. It runs on the measurement session with a deadline that
// grows with `optionCount`.
QCoro::Task<GroupTestResult> streamGroupTest(
    APIClient self, QString group, qsizetype optionCount, GroupTestReceiver receive, CancelToken cancel)
{
    cancel.throwIfCancelled();
    const milliseconds timeout = self.timeouts.groupTest(optionCount);
    QNetworkRequest request = ReplyGuard::makeRequest(
        self.url(u"/v1/policies/"_s + APIClient::escape(group) + u"/test?stream=1"_s), "POST", timeout);
    request.setRawHeader("Accept", "application/x-ndjson");
    self.authorize(request);
    ReplyGuard reply(self.measurementSession()->send(request, "POST"), timeout, cancel);
    QCoro::Task<int> waitHead = headStatus(reply, &GroupTestMessages::requestFailed);
    const int status = co_await waitHead;
    // The body of a refusal is not read.
    if (status != 200)
        throw APIError { GroupTestMessages::requestFailed(status), status };

    // An NDJSON reply is parsed event by event; any other content type is read as one JSON
    // GroupTestResult, as handled further down.
    if (lowerContentType(reply).startsWith("application/x-ndjson")) {
        GroupTestStreamParser parser;
        for (;;) {
            QCoro::Task<QByteArray> next = nextChunk(reply, cancel);
            const QByteArray chunk = co_await next;
            if (chunk.isEmpty())
                break;
            // Bytes go to the parser one at a time, and cancellation is checked between them.
            for (const char byte : chunk) {
                cancel.throwIfCancelled();
                std::optional<GroupTestEvent> event = parser.append(byte);
                if (!event)
                    continue;
                // The rest of the body is never read once the result is in.
                QCoro::Task<std::optional<GroupTestResult>> delivery = deliverGroupTestEvent(receive, std::move(*event));
                const std::optional<GroupTestResult> result = co_await delivery;
                // The first event for which deliverGroupTestEvent yields a result ends the call,
                // and the remaining body is never read.
                if (result)
                    co_return *result;
            }
        }
        reply.throwIfFailed();
        // finish returns the event built from bytes still buffered after the reply ended, if there
        // are any.
        if (std::optional<GroupTestEvent> event = parser.finish()) {
            QCoro::Task<std::optional<GroupTestResult>> delivery = deliverGroupTestEvent(receive, std::move(*event));
            const std::optional<GroupTestResult> result = co_await delivery;
            if (result)
                co_return *result;
        }
        // The stream ended without any event yielding a result.
        throw APIError { GroupTestMessages::incomplete, std::nullopt };
    }

    // A reply in one piece: one GroupTestResult.
    QByteArray body;
    for (;;) {
        QCoro::Task<QByteArray> next = nextChunk(reply, cancel);
        const QByteArray chunk = co_await next;
        if (chunk.isEmpty())
            break;
        // Checked before appending, so the buffered body never grows past maxLineBytes, the same
        // limit that applies to a single NDJSON line.
        if (body.size() + chunk.size() > GroupTestStreamParser::maxLineBytes)
            throw APIError { GroupTestStreamParser::tooLargeMessage, std::nullopt };
        body += chunk;
    }
    reply.throwIfFailed();
    const GroupTestResult result = Wire::decode<GroupTestResult>(body);
    // The receiver sees the single result as an event too, just as it would see the final event of
    // a stream.
    QCoro::Task<> delivery = receive(GroupTestEvent { result });
    co_await delivery;
    co_return result;
}

} // namespace

// Example: 0 or 1 options give ⌈1÷4⌉ = 1, so 10 s + 5 s = 15 s, which the 15 s minimum leaves as
// is. Nine options give 3 × 10 s + 5 s = 35 s.
std::chrono::milliseconds APITimeouts::groupTest(qsizetype optionCount) const
{
    // Integer ceiling division; counts below 1 are raised to 1 first.
    const qint64 quarters = (std::max<qint64>(optionCount, 1) + 3) / 4;
    const auto formula = std::chrono::duration_cast<std::chrono::milliseconds>(
        groupTestPerFourOptions * quarters + groupTestBase);
    return std::max(groupTestMinimum, formula);
}

QString APIClient::eventStreamUnavailableMessage(int status)
{
    return u"事件流不可用 (HTTP "_s + QString::number(status) + u')';
}

QCoro::Task<> APIClient::events(std::function<QCoro::Task<>()> opened,
    std::function<QCoro::Task<>(SSEFrame)> receive, CancelToken cancel) const
{
    return followEvents(*this, std::move(opened), std::move(receive), std::move(cancel));
}

QCoro::Task<GroupTestResult> APIClient::testGroupStream(
    QString group, qsizetype optionCount, GroupTestReceiver receive, CancelToken cancel) const
{
    return streamGroupTest(*this, std::move(group), optionCount, std::move(receive), std::move(cancel));
}

APIClient::APIClient(int port, QString host, APISession *session)
    : m_port(port)
    , m_host(std::move(host))
    , m_session(session)
{ }

// Returns no client for a port outside 1–65535. A null session falls back to the thread's control
// session.
std::optional<APIClient> APIClient::make(int port, QString host, APISession *session)
{
    if (port < 1 || port > 65535)
        return std::nullopt;
    return APIClient(port, std::move(host), session ? session : APISession::control());
}

APISession *APIClient::measurementSession() const
{
    // Only the shared control session is mapped to the measurement session; any other session,
    // such as one a test supplies, is used as is.
    return m_session == APISession::control() ? APISession::measurement() : m_session;
}

QString APIClient::defaultTokenDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable(tokenDirectoryVariable);
    // An empty value would name the working directory.
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no writable data location, tokenFilePath is empty and authorize adds no header.
    if (data.isEmpty())
        return {};
    return data + u"/Palvex"_s;
}

QString APIClient::tokenFilePath() const
{
    const QString directory = tokenDirectory.isEmpty() ? defaultTokenDirectory() : tokenDirectory;
    if (directory.isEmpty())
        return {};
    // Each port has its own file; for example, port 9090 reads "<directory>/api-token-9090".
    return directory + u"/api-token-"_s + QString::number(m_port);
}

QString APIClient::escape(QStringView text)
{
    // Unreserved characters (letters, digits, "-._~") are never encoded; these sub-delimiters and
    // ":" and "@" are kept too. "&", "=", "+", "/", "?", "#" and "%" are encoded.
    static const QByteArray kept = QByteArrayLiteral("!$'()*,:;@");
    // Example: "a b/c&d" becomes "a%20b%2Fc%26d".
    return QString::fromLatin1(QUrl::toPercentEncoding(text.toString(), kept));
}

QUrl APIClient::url(const QString &path) const
{
    // An IPv6 literal is bracketed once, also when the caller already did.
    const QString host
        = m_host.contains(u':') && !m_host.startsWith(u'[') ? u'[' + m_host + u']' : m_host;
    return QUrl(u"http://"_s + host + u':' + QString::number(m_port) + path, QUrl::StrictMode);
}

// Every early return leaves the request without an Authorization header and raises no error. The
// core then decides how to answer an unauthenticated call.
void APIClient::authorize(QNetworkRequest &request) const
{
    const QString path = tokenFilePath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const std::optional<QString> text = Text::decodeUtf8Strict(file.readAll());
    if (!text)
        return;
    // The core writes the token without a line break; one added by hand is not part of it.
    const QStringView token = Text::trimWhitespaceEnd(*text);
    if (token.isEmpty())
        return;
    for (const QChar c : token) {
        // Tab is the only control character allowed. Any other character below 0x20, or DEL, drops
        // the whole token rather than stripping that character.
        if ((c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f)
            return;
    }
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
}

QCoro::Task<QByteArray> APIClient::request(QByteArray method, QString path, std::chrono::milliseconds timeout,
    APISession *session, CancelToken cancel) const
{
    // A non-null `session` overrides the client's own session for this call only.
    return perform(
        *this, std::move(method), std::move(path), timeout, session ? session : m_session, std::move(cancel));
}

QCoro::Task<CoreStatus> APIClient::status(CancelToken cancel) const
{
    // Uses the short status deadline so that polling fails fast when the core does not answer.
    return fetch<CoreStatus>(*this, "GET", u"/v1/status"_s, timeouts.status, nullptr, std::move(cancel));
}

QCoro::Task<QList<PolicyGroup>> APIClient::policies(CancelToken cancel) const
{
    return fetch<QList<PolicyGroup>>(
        *this, "GET", u"/v1/policies"_s, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<> APIClient::select(QString group, QString option, CancelToken cancel) const
{
    // The group goes into the path and the option into the query, each escaped separately.
    return discard(*this, "POST", u"/v1/policies/"_s + escape(group) + u"?select="_s + escape(option),
        timeouts.standard, std::move(cancel));
}

QCoro::Task<NodeTestResult> APIClient::test(
    QString node, std::optional<QString> testURL, CancelToken cancel) const
{
    QString path = u"/v1/nodes/"_s + escape(node) + u"/test"_s;
    // The query is added only when a URL is given, so without one the core uses its own default.
    if (testURL)
        path += u"?url="_s + escape(*testURL);
    // Latency tests run on the measurement session so they do not queue behind control calls.
    return fetch<NodeTestResult>(
        *this, "POST", path, timeouts.standard, measurementSession(), std::move(cancel));
}

QCoro::Task<QList<ActiveConnection>> APIClient::activeConnections(CancelToken cancel) const
{
    return fetch<QList<ActiveConnection>>(
        *this, "GET", u"/v1/connections/active"_s, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<> APIClient::closeConnection(quint64 id, CancelToken cancel) const
{
    return discard(
        *this, "DELETE", u"/v1/connections/"_s + QString::number(id), timeouts.standard, std::move(cancel));
}

QCoro::Task<> APIClient::switchProfile(QString path, CancelToken cancel) const
{
    return discard(
        *this, "POST", u"/v1/profile?path="_s + escape(path), timeouts.standard, std::move(cancel));
}

QCoro::Task<PublicIPInfo> APIClient::ipInfo(
    QString policy, IPFamily family, QString language, CancelToken cancel) const
{
    // The family is sent as "6" for IPv6 and as "4" for anything else.
    const QString path = u"/v1/ip-info?policy="_s + escape(policy) + u"&family="_s
        + (family == IPFamily::ipv6 ? u"6"_s : u"4"_s) + u"&lang="_s + escape(language);
    return fetch<PublicIPInfo>(*this, "GET", path, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<QString> APIClient::mode(CancelToken cancel) const
{
    return fetchMode(*this, std::move(cancel));
}

QCoro::Task<GlobalRoute> APIClient::globalRoute(CancelToken cancel) const
{
    return fetch<GlobalRoute>(*this, "GET", u"/v1/global"_s, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<> APIClient::selectGlobal(QString option, CancelToken cancel) const
{
    return discard(
        *this, "POST", u"/v1/global?select="_s + escape(option), timeouts.standard, std::move(cancel));
}

QCoro::Task<Traffic> APIClient::traffic(CancelToken cancel) const
{
    return fetch<Traffic>(*this, "GET", u"/v1/traffic"_s, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<std::optional<TrafficStats>> APIClient::stats(CancelToken cancel) const
{
    // Yields an empty optional instead of throwing when the core answers 404.
    return fetchUnlessMissing<TrafficStats>(*this, u"/v1/stats"_s, timeouts.standard, std::move(cancel));
}

QCoro::Task<std::optional<QList<Connection>>> APIClient::connections(CancelToken cancel) const
{
    return fetchUnlessMissing<QList<Connection>>(
        *this, u"/v1/connections"_s, timeouts.standard, std::move(cancel));
}

QCoro::Task<DNSFlushResult> APIClient::flushDNS(CancelToken cancel) const
{
    return fetch<DNSFlushResult>(
        *this, "POST", u"/v1/dns/flush"_s, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<QList<SubscriptionStatus>> APIClient::subscriptions(CancelToken cancel) const
{
    return fetch<QList<SubscriptionStatus>>(
        *this, "GET", u"/v1/subscriptions"_s, timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<QString> APIClient::exportDiagnostics(QString targetPath, CancelToken cancel) const
{
    return fetchDiagnostics(*this, std::move(targetPath), std::move(cancel));
}

QCoro::Task<RouteResult> APIClient::route(QString target, CancelToken cancel) const
{
    return fetch<RouteResult>(
        *this, "GET", u"/v1/route?target="_s + escape(target), timeouts.standard, nullptr, std::move(cancel));
}

QCoro::Task<> APIClient::shutdown(CancelToken cancel) const
{
    // Has its own deadline rather than the standard one.
    return discard(*this, "POST", u"/v1/shutdown"_s, timeouts.shutdown, std::move(cancel));
}

QCoro::Task<> APIClient::setMode(QString mode, CancelToken cancel) const
{
    return discard(*this, "POST", u"/v1/mode?set="_s + escape(mode), timeouts.standard, std::move(cancel));
}

QCoro::Task<> APIClient::closeAllConnections(CancelToken cancel) const
{
    return discard(*this, "DELETE", u"/v1/connections"_s, timeouts.standard, std::move(cancel));
}

QCoro::Task<> APIClient::reload(CancelToken cancel) const
{
    return discard(*this, "POST", u"/v1/reload"_s, timeouts.standard, std::move(cancel));
}

QCoro::Task<> APIClient::updateSubscriptions(CancelToken cancel) const
{
    // Uses the long subscriptionsUpdate deadline, since the reply comes only after the update is
    // done.
    return discard(
        *this, "POST", u"/v1/subscriptions/update"_s, timeouts.subscriptionsUpdate, std::move(cancel));
}

QCoro::Task<DNSCache> APIClient::dnsCache(CancelToken cancel) const
{
    // The cache reply is decoded on a worker thread, so a large body does not block the caller's
    // thread while it is decoded.
    return fetchOnWorker<DNSCache>(*this, "GET", u"/v1/dns"_s, timeouts.standard, std::move(cancel));
}
