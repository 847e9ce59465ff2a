// The daemon's log: one line on standard error per message, written with a single write(2) so
// lines of different threads never interleave. A message's control characters (a user's path may
// hold a line break) are escaped where the line is written, so no caller can forge a line.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

#include <sys/types.h>

void helperLog(const QString &message);

// A line about something any local user can provoke (a refused peer, a closed connection): at
// most one such line per person (PersonDirectory) per window, so that nobody can flood the log;
// what is dropped is counted and summed up in one line when the window ends. Any thread.
void helperLogForUid(uid_t uid, const QString &message);

// The message as it goes into the log: control characters, line and paragraph separators, bidi
// overrides and the backslash escaped (\n, \t, \\, \xHH, \u{HHHH}).
QString helperLogEscaped(const QString &message);

// How the summaries of helperLogForUid name a person (by default "uid <n>"). Set before the first line.
void setHelperLogPersonNames(std::function<QString(uid_t)> names);
// A person's name as the log gives it. Any thread.
QString helperLogPersonName(uid_t person);

// The window of helperLogForUid (a minute; tests shorten it). Set before the first line.
void setHelperLogWindow(std::chrono::milliseconds window);

// One line per person per window, and the count of what was dropped. Not thread-safe on its own.
class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWindow { 60000 };

    explicit LogThrottle(std::chrono::milliseconds window = kWindow, std::function<Clock::time_point()> now = &Clock::now,
                         std::function<QString(uid_t)> names = {});

    // The lines to write for a message about `uid`: the summaries of windows that ended, then the
    // message unless `uid` had its line in this window already.
    QStringList admit(uid_t uid, const QString &message);
    // The summaries of the windows that ended by now.
    QStringList expire();
    // When the oldest open window ends, while any window has dropped lines to sum up.
    std::optional<Clock::time_point> nextSummary() const;

private:
    struct Window {
        Clock::time_point start;
        qint64 dropped = 0;
    };
    QString summary(uid_t uid, qint64 dropped) const;

    std::chrono::milliseconds m_window;
    std::function<Clock::time_point()> m_now;
    std::function<QString(uid_t)> m_names;
    std::unordered_map<uid_t, Window> m_windows;
    std::deque<std::pair<uid_t, Clock::time_point>> m_order; // by start, so by end
    qint64 m_withDrops = 0; // windows with something to sum up
};
