#include "HelperLog.h"

#include <chrono>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

void helperLog(const QString &message)
{
    const QByteArray line = QByteArrayLiteral("PalvexHelper: ") + message.toUtf8() + '\n';
    ssize_t n;
    do
        n = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    while (n < 0 && errno == EINTR);
}

void helperLogForUid(uid_t uid, const QString &message)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kInterval = std::chrono::minutes(1);
    // Each user's worker logs from its own thread.
    static std::mutex mutex;
    static std::unordered_map<uid_t, Clock::time_point> lastLine;
    const std::lock_guard lock(mutex);
    const Clock::time_point now = Clock::now();
    // Bounded by the uids seen within the last minute.
    if (lastLine.size() > 4096)
        std::erase_if(lastLine, [now, kInterval](const auto &entry) { return now - entry.second >= kInterval; });
    auto it = lastLine.find(uid);
    if (it != lastLine.end() && now - it->second < kInterval)
        return;
    lastLine[uid] = now;
    helperLog(message);
}
