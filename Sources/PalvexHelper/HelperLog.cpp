/*
 * Writes the daemon's log lines to standard error, escaping each message first, and throttles
 * lines about users through one process-wide Shared state behind a mutex. helperLogForUid builds
 * the LogThrottle on first use from the current window and name function, writes whatever admit
 * returns, then asks scheduleFlush for a main-thread timer. That timer calls flushSummaries, which
 * writes the summaries of ended windows and schedules the next one. Both setters drop the
 * throttle, so the next line rebuilds it with the new values.
 */
#include "HelperLog.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace {

// Covers C0 controls, DEL, the C1 range, line and paragraph separators, bidi embeddings, overrides
// and isolates, and the backslash itself, so an escape in the output can always be told apart from
// literal text.
bool needsEscape(char16_t c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == u'\\' || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

struct Shared {
    std::mutex mutex;
    std::chrono::milliseconds window = LogThrottle::kWindow;
    std::unique_ptr<LogThrottle> throttle;
    std::function<QString(uid_t)> names;
    bool flushScheduled = false;
};

Shared &shared()
{
    // A function-local static is initialised once, even when several threads reach it first.
    static Shared s;
    return s;
}

void writeLine(const QString &message)
{
    // The whole line goes out in one write. Only EINTR is retried.
    const QByteArray line = QByteArrayLiteral("PalvexHelper: ") + helperLogEscaped(message).toUtf8() + '\n';
    ssize_t n;
    do
        n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    while (n < 0 && errno == EINTR);
}

void flushSummaries();

// Under the lock: a timer on the main thread writes the summaries once the oldest window ends,
// so that an attack's count reaches the log even when nothing else is logged after it.
void scheduleFlush(Shared &s)
{
    // This is nullopt when no open window has dropped lines, and then no timer is needed.
    const std::optional<LogThrottle::Clock::time_point> due = s.throttle->nextSummary();
    QCoreApplication *app = QCoreApplication::instance();
    // flushScheduled keeps at most one timer pending. Without an application object there is no
    // loop to run one.
    if (!due || !app || s.flushScheduled)
        return;
    s.flushScheduled = true;
    // Rounded up so the timer cannot fire before the window ends: 1.2 ms left gives 2 ms. A due
    // time already past is clamped to 0 below.
    const auto in = std::chrono::ceil<std::chrono::milliseconds>(*due - LogThrottle::Clock::now());
    // Queued to the application object so the timer is created on the main thread, because
    // helperLogForUid may run on any worker thread.
    QMetaObject::invokeMethod(
        app, [in] { QTimer::singleShot(std::max(in, std::chrono::milliseconds(0)), QCoreApplication::instance(), flushSummaries); },
        Qt::QueuedConnection);
}

void flushSummaries()
{
    Shared &s = shared();
    const std::lock_guard lock(s.mutex);
    // Cleared first so that scheduleFlush below may post the next timer.
    s.flushScheduled = false;
    // The throttle is null before the first line and after a setter reset it.
    if (!s.throttle)
        return;
    for (const QString &line : s.throttle->expire())
        writeLine(line);
    scheduleFlush(s);
}

} // namespace

QString helperLogEscaped(const QString &message)
{
    // The leading run needs no escaping. When that run is the whole message, it is returned
    // unchanged.
    qsizetype first = 0;
    while (first < message.size() && !needsEscape(message.at(first).unicode()))
        ++first;
    if (first == message.size())
        return message;
    QString out = message.left(first);
    out.reserve(message.size() + 16);
    for (qsizetype i = first; i < message.size(); ++i) {
        const char16_t c = message.at(i).unicode();
        if (!needsEscape(c))
            out.append(QChar(c));
        else if (c == u'\n')
            out.append(u"\\n");
        else if (c == u'\r')
            out.append(u"\\r");
        else if (c == u'\t')
            out.append(u"\\t");
        else if (c == u'\\')
            out.append(u"\\\\");
        else if (c < 0x100)
            out.append(QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')));
        else
            out.append(QStringLiteral("\\u{%1}").arg(uint(c), 4, 16, QLatin1Char('0')));
    }
    return out;
}

void helperLog(const QString &message)
{
    writeLine(message);
}

void setHelperLogWindow(std::chrono::milliseconds window)
{
    Shared &s = shared();
    const std::lock_guard lock(s.mutex);
    s.window = window;
    s.throttle.reset();
}

void setHelperLogPersonNames(std::function<QString(uid_t)> names)
{
    Shared &s = shared();
    const std::lock_guard lock(s.mutex);
    s.names = std::move(names);
    s.throttle.reset();
}

QString helperLogPersonName(uid_t person)
{
    Shared &s = shared();
    std::function<QString(uid_t)> names;
    {
        const std::lock_guard lock(s.mutex);
        // The function is copied under the lock and called outside it, so a slow name lookup does
        // not hold up other threads' logging.
        names = s.names;
    }
    return names ? names(person) : QStringLiteral("uid %1").arg(person);
}

void helperLogForUid(uid_t uid, const QString &message)
{
    Shared &s = shared();
    // Each user's worker logs from its own thread.
    const std::lock_guard lock(s.mutex);
    if (!s.throttle)
        s.throttle = std::make_unique<LogThrottle>(s.window, &LogThrottle::Clock::now, s.names);
    for (const QString &line : s.throttle->admit(uid, message))
        writeLine(line);
    scheduleFlush(s);
}

LogThrottle::LogThrottle(std::chrono::milliseconds window, std::function<Clock::time_point()> now, std::function<QString(uid_t)> names)
    : m_window(window)
    , m_now(std::move(now))
    , m_names(std::move(names))
{
}

QString LogThrottle::summary(uid_t uid, qint64 dropped) const
{
    // Exactly one minute reads "minute"; any other window is given in milliseconds.
    const QString span = m_window == std::chrono::minutes(1) ? QStringLiteral("minute") : QStringLiteral("%1 ms").arg(m_window.count());
    const QString person = m_names ? m_names(uid) : QStringLiteral("uid %1").arg(uid);
    return QStringLiteral("… and %1 more %2 of person %3 in the last %4")
        .arg(dropped)
        .arg(dropped == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
        .arg(person)
        .arg(span);
}

QStringList LogThrottle::expire()
{
    QStringList lines;
    const Clock::time_point now = m_now();
    // Bounded by the uids that had a line within the last window.
    while (!m_order.empty() && now - m_order.front().second >= m_window) {
        const auto [uid, start] = m_order.front();
        m_order.pop_front();
        const auto it = m_windows.find(uid);
        // This skips a deque entry whose uid has no window, or a window with a different start.
        if (it == m_windows.end() || it->second.start != start)
            continue;
        if (it->second.dropped > 0) {
            lines << summary(uid, it->second.dropped);
            --m_withDrops;
        }
        m_windows.erase(it);
    }
    return lines;
}

QStringList LogThrottle::admit(uid_t uid, const QString &message)
{
    QStringList lines = expire();
    if (const auto it = m_windows.find(uid); it != m_windows.end()) {
        // Post-increment means only a window's first dropped line raises m_withDrops.
        if (it->second.dropped++ == 0)
            ++m_withDrops;
        return lines;
    }
    const Clock::time_point now = m_now();
    // Example with a 60 s window: uid 1000 logs at 0 s (written), then at 10 s and 20 s
    // (dropped=2). At 60 s, expire writes "… and 2 more lines … in the last minute" and erases the
    // window, so a line at 61 s opens a new window.
    m_windows.emplace(uid, Window { now, 0 });
    m_order.emplace_back(uid, now);
    lines << message;
    return lines;
}

std::optional<LogThrottle::Clock::time_point> LogThrottle::nextSummary() const
{
    if (m_withDrops == 0 || m_order.empty())
        return std::nullopt;
    // This is the end of the oldest open window, even if that one had no drops. A timer may then
    // find nothing to write and simply schedule again.
    return m_order.front().second + m_window;
}
