// Decides which failure texts become problem notices: one headline at most once a minute, an
// identical notice never twice, a replacement keeping the shown card's id, and the stale-resource
// notice once per launch and per profile. Core owns one and publishes what it returns.
#pragma once

#include "engine/ProblemNotice.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <chrono>
#include <functional>
#include <optional>

namespace ProblemTexts {
// After "<what failed>：", when the core's end cut the action short.
inline const QString cutByRunEnd = QStringLiteral("内核在操作完成前退出了");
// Added to the notice of a core's end once a core runs again: "%@" the time it did.
inline const QString startedAgain = QStringLiteral("内核已于 %@ 重新启动");
} // namespace ProblemTexts

class ProblemReporter {
public:
    // A monotonic clock: the hold must not stretch when the wall clock is set back.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // How long a published headline holds back the same headline.
    static constexpr std::chrono::seconds problemHold { 60 };
    // The caller's settings store, for SettingsKeys::resourceFailureProfile only. setString with none removes
    // the key; a stored value that is not a string reads as none.
    struct SettingsStore {
        std::function<std::optional<QString>(const QString &key)> string;
        std::function<void(const QString &key, const std::optional<QString> &value)> setString;
    };

    explicit ProblemReporter(SettingsStore settings, Clock clock = &std::chrono::steady_clock::now);

    // Each returns the notice to publish as problemNotice, or none when nothing changes. `shown`
    // is the notice on screen now (none after the user dismissed it).

    // Explains `text` and applies the de-duplication.
    std::optional<ProblemNotice> reportProblem(
        const QString &text, TimePoint now, const std::optional<ProblemNotice> &shown);
    // The same for an explanation made elsewhere.
    std::optional<ProblemNotice> reportExplained(
        FriendlyError explanation, TimePoint now, const std::optional<ProblemNotice> &shown);
    // After lastActionError was assigned: reports a present value that differs from the previous one.
    std::optional<ProblemNotice> lastActionErrorAssigned(const std::optional<QString> &previous,
        const std::optional<QString> &current, const std::optional<ProblemNotice> &shown);
    // After state was assigned failed(message), even when it already held that failure.
    std::optional<ProblemNotice> stateFailed(
        const QString &message, const std::optional<ProblemNotice> &shown);
    // A stale downloaded resource: at most once per launch, and never again for a profile whose path
    // is stored under SettingsKeys::resourceFailureProfile (until a profile is activated).
    std::optional<ProblemNotice> reportResourceUpdateProblem(
        const QString &text, const QString &configPath, const std::optional<ProblemNotice> &shown);

    // An action that failed on a lost connection alone ("<what failed>：Connection refused"): the
    // core's end may be what cut it short.
    static bool lostConnection(const QString &actionFailure);
    // The banner's words for such an action when the core's end cut it: "<what failed>：" and
    // ProblemTexts::cutByRunEnd.
    static QString cutShort(const QString &actionFailure);
    // The notice of a run that ended during an action: the run's end is the problem (its headline
    // and hint), the action it cut short is named first in the hint, both raw texts are the detail.
    static FriendlyError runEndCut(const QString &runEnd, const QString &actionFailure);

    // The text a core log line hands to reportResourceUpdateProblem, or none for other lines.
    static std::optional<QString> resourceUpdateProblemText(QStringView level, const QString &message);

    // A start that asks for a fresh history: the first failure of the new run is shown.
    void clearRecentProblems();
    // Another profile became active: the stale-resource notice may appear again for it.
    void profileActivated();

    const QHash<QString, TimePoint> &recentProblems() const { return m_recentProblems; }
    bool resourceUpdateNoticeShown() const { return m_resourceUpdateNoticeShown; }

private:
    SettingsStore m_settings;
    Clock m_clock;
    QHash<QString, TimePoint> m_recentProblems; // headline → when it was last published
    bool m_resourceUpdateNoticeShown = false;
};
