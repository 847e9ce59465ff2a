/*
 * Records the takeover steps for tests by handing out closures that all share one State through a
 * shared_ptr, so the actions, isCurrent() and the recorder's getters see the same calls, file text
 * and flags, even after the recorder itself is gone. Each step goes through State::record(), which
 * logs the label, counts calls per failure key, marks abandonment and picks a scripted failure.
 */
#include "TakeoverFakes.h"

#include "system/TakeoverTransition.h"

using namespace Qt::StringLiterals;

namespace {

// Wraps an already known result in a task that finishes without suspending, so the synchronous
// record() fits the asynchronous action slots.
QCoro::Task<ServiceResult<>> answer(ServiceResult<> result)
{
    co_return result;
}

} // namespace

RecordingTakeoverActions::RecordingTakeoverActions(QString profileText)
    : m_state(std::make_shared<State>())
{
    m_state->original = profileText;
    m_state->file = std::move(profileText);
}

void RecordingTakeoverActions::fail(const QString &step, const QString &text)
{
    m_state->failures.insert(step, text);
}

ServiceResult<> RecordingTakeoverActions::State::record(const QString &label, const QString &failureKey)
{
    calls << label;
    // Counts per failure key, not per label: with fail("save@2", "x") the second save fails
    // whether it is recorded "save(old)" or "save(new)".
    const int n = ++counts[failureKey];
    // Matched against the label, so a save is abandoned after with "save(new)" or "save(old)",
    // never "save".
    if (label == abandonAfter)
        abandoned = true;
    // A per-call failure "key@N" wins over a failure set for every call of the key.
    QString text = failures.value(failureKey + u'@' + QString::number(n));
    if (text.isEmpty())
        text = failures.value(failureKey);
    if (text.isEmpty())
        return {};
    return ServiceError { text, text.startsWith(u"helper: "_s) ? HelperIssue::missing : HelperIssue::none };
}

TakeoverActions RecordingTakeoverActions::actions() const
{
    TakeoverActions actions;
    const std::shared_ptr<State> state = m_state;
    actions.prepare = [state] { return answer(state->record(u"prepare"_s, u"prepare"_s)); };
    actions.validate = [state](QString) { return answer(state->record(u"validate"_s, u"validate"_s)); };
    actions.save = [state](QString text, QString expected) {
        // A compare-and-write like the real one: the file must still hold what the caller expects.
        if (expected != state->file) {
            // A stale save is listed but neither counted, failed from the script, nor checked
            // against abandonAfter.
            state->calls << u"save(stale)"_s;
            return ServiceResult<>::failure(u"stale"_s);
        }
        const ServiceResult<> result
            = state->record(text == state->original ? u"save(old)"_s : u"save(new)"_s, u"save"_s);
        if (result)
            state->file = text;
        return result;
    };
    actions.start = [state] { return answer(state->record(u"start"_s, u"start"_s)); };
    actions.stop = [state] { return answer(state->record(u"stop"_s, u"stop"_s)); };
    actions.proxy = [state](bool enabled) {
        // The label is also the failure key, so proxy(true) and proxy(false) are counted and
        // failed apart.
        const QString label = enabled ? u"proxy(true)"_s : u"proxy(false)"_s;
        return answer(state->record(label, label));
    };
    actions.progress = [state](QString text) {
        // Progress texts go into the same list as the calls, so tests can check their order
        // against the steps.
        if (text == TakeoverTransition::Progress::restoring)
            state->undoing = true;
        state->calls << text;
    };
    return actions;
}

std::function<bool()> RecordingTakeoverActions::isCurrent() const
{
    const std::shared_ptr<State> state = m_state;
    // Any check after the restoring progress text is noted, even one that answers true.
    return [state] {
        if (state->undoing)
            state->askedDuringUndo = true;
        return !state->abandoned;
    };
}
