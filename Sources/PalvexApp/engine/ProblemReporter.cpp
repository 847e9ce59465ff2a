/*
 * Turns failure texts into problem notices, or into none when nothing should change. Every
 * reporting path ends in reportExplained, which checks and prunes m_recentProblems against
 * problemHold, so callers must pass times from one steady clock. reportResourceUpdateProblem adds
 * a per-launch flag and a profile path persisted through the settings hooks. profileActivated
 * resets both of these together with the headline history. The static helpers only split and
 * reword texts and touch no state.
 */
#include "ProblemReporter.h"

#include "engine/SettingsKeys.h"

#include "api/ActionFailure.h"
#include "api/TransportError.h"

#include <utility>

using namespace Qt::StringLiterals;

ProblemReporter::ProblemReporter(SettingsStore settings, Clock clock)
    : m_settings(std::move(settings))
    , m_clock(std::move(clock))
{ }

std::optional<ProblemNotice> ProblemReporter::reportProblem(
    const QString &text, TimePoint now, const std::optional<ProblemNotice> &shown)
{
    return reportExplained(FriendlyError::explain(text), now, shown);
}

std::optional<ProblemNotice> ProblemReporter::reportExplained(
    FriendlyError explanation, TimePoint now, const std::optional<ProblemNotice> &shown)
{

    // The problem on screen may change its detail at any time; only other headlines are held back.
    const bool sameHeadlineShown = shown && shown->error.headline == explanation.headline;
    if (!sameHeadlineShown) {
        const auto recent = m_recentProblems.constFind(explanation.headline);
        // Headline H published at t=0 and held back at t=30 while a card of another headline is
        // shown. At t=60 it passes, since 60 is not less than 60.
        if (recent != m_recentProblems.cend() && now - *recent < problemHold)
            return std::nullopt;
    }
    // An identical notice is refused even after its hold has expired.
    if (shown && shown->error == explanation)
        return std::nullopt;

    // Expired entries are pruned on each publish, so the map holds only headlines from the last
    // minute.
    m_recentProblems.removeIf(
        [now](QHash<QString, TimePoint>::iterator entry) { return now - *entry >= problemHold; });
    m_recentProblems.insert(explanation.headline, now);

    // Keeping the id updates the card in place instead of raising the window again.
    return ProblemNotice { shown ? shown->id : QUuid::createUuid(), std::move(explanation) };
}

std::optional<ProblemNotice> ProblemReporter::lastActionErrorAssigned(const std::optional<QString> &previous,
    const std::optional<QString> &current, const std::optional<ProblemNotice> &shown)
{
    // None, or the same text as before, reports nothing. A change from none to a text does report.
    if (!current || current == previous)
        return std::nullopt;
    return reportProblem(*current, m_clock(), shown);
}

std::optional<ProblemNotice> ProblemReporter::stateFailed(
    const QString &message, const std::optional<ProblemNotice> &shown)
{
    return reportProblem(message, m_clock(), shown);
}

std::optional<ProblemNotice> ProblemReporter::reportResourceUpdateProblem(
    const QString &text, const QString &configPath, const std::optional<ProblemNotice> &shown)
{
    // The flag is checked first, so a second profile in the same launch gets nothing until
    // profileActivated.
    if (m_resourceUpdateNoticeShown)
        return std::nullopt;
    // The stored path survives restarts, so a profile already warned about stays quiet in later
    // launches too.
    if (m_settings.string(SettingsKeys::resourceFailureProfile.name) == configPath)
        return std::nullopt;
    // Flag and path are set before de-duplication runs. A notice held back there still uses up the
    // one chance.
    m_resourceUpdateNoticeShown = true;
    m_settings.setString(SettingsKeys::resourceFailureProfile.name, configPath);
    // A background download: the user did nothing that a sheet would answer.
    std::optional<ProblemNotice> notice = reportProblem(text, m_clock(), shown);
    // Only the returned notice is marked passive; the recent-headline entry is the same as for any
    // other report.
    if (notice)
        notice->passive = true;
    return notice;
}

bool ProblemReporter::lostConnection(const QString &actionFailure)
{
    // True only when the text splits into action and cause and the cause is a transport sentence.
    const std::optional<ActionFailure> parts = splitActionFailure(QStringView(actionFailure).trimmed());
    return parts && transportSentence(parts->cause).has_value();
}

QString ProblemReporter::cutShort(const QString &actionFailure)
{
    const QStringView text = QStringView(actionFailure).trimmed();
    const std::optional<ActionFailure> parts = splitActionFailure(text);
    // If the text does not split, the whole trimmed text stands in as the action.
    return (parts ? parts->action : text).toString() + u'：' + ProblemTexts::cutByRunEnd;
}

FriendlyError ProblemReporter::runEndCut(const QString &runEnd, const QString &actionFailure)
{
    const FriendlyError end = FriendlyError::explain(runEnd);
    QString hint = cutShort(actionFailure);
    // The run end's own hint follows on its own line, after the action that was cut short.
    if (end.hint)
        hint += u'\n' + *end.hint;
    // The detail is the run's end first, then the action failure, separated by a newline.
    return { end.headline, hint, runEnd + u'\n' + actionFailure };
}

std::optional<QString> ProblemReporter::resourceUpdateProblemText(QStringView level, const QString &message)
{
    // Only lines whose level is exactly WARN qualify.
    if (level != u"WARN")
        return std::nullopt;
    // Stale-cache warnings are passed on unchanged.
    if (message.contains(u"using stale cache") || message.contains(u"using stale database cache"))
        return message;
    // A failed startup refresh is shown under a heading line added before the raw message.
    if (message.contains(u"startup cache refresh failed"))
        return u"后台更新未完成\n"_s + message;
    return std::nullopt;
}

void ProblemReporter::clearRecentProblems()
{
    m_recentProblems.clear();
}

void ProblemReporter::profileActivated()
{
    m_recentProblems.clear();
    m_resourceUpdateNoticeShown = false;
    // Passing none removes the stored key, so the next resource problem for any profile may show.
    m_settings.setString(SettingsKeys::resourceFailureProfile.name, std::nullopt);
}
