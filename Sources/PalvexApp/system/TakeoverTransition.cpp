/*
 * Carries out one takeover switch. run first handles two shortcuts: nothing to touch, or already
 * at the target. Otherwise it prepares, validates the new text and builds a Switch holding the
 * snapshot, target, new profile text and actions. applyPath then picks one of four paths. Each
 * path records in Marks what it has touched and returns an Outcome. On failure, undo reverses the
 * marked steps and appends its own failures to the reason. isCurrent is asked between steps, so a
 * superseded run stops where it stands, without any undo.
 */
#include "system/TakeoverTransition.h"

#include "config/ConfigSummary.h"
#include "config/ConfigText.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace TakeoverTransition {

namespace {

// What this run has done so far, and so what a failure must undo. The proxy and core marks are set
// just before their step is called, so a step that fails counts as done; the profile mark only once
// the save succeeded.
struct Marks {
    bool proxyTouched = false;
    bool profileSaved = false;
    bool coreTouched = false;
};

// Only failed leads to undo; abandoned also carries marks, but run ignores them.
struct Outcome {
    enum Kind { done, abandoned, failed };
    Kind kind = done;
    Marks marks;
    QString reason;
};

Outcome failedWith(Marks marks, const ServiceError &error)
{
    return { Outcome::failed, marks, error.message };
}

Outcome abandonedAt(Marks marks)
{
    return { Outcome::abandoned, marks, {} };
}

// Everything one run works with, held by value in each coroutine frame.
struct Switch {
    TakeoverSnapshot from;
    TakeoverMode to = TakeoverMode::off;
    bool keepCoreOnDisable = false;
    QString newText;
    std::function<bool()> isCurrent;
    TakeoverActions actions;

    // Each path saves only when this holds. save gets the snapshot's text as the expected content,
    // so a file edited meanwhile is refused.
    bool textChanges() const { return newText != from.text; }
};

// Turning off rewrites the line only when asked to and the profile has enhanced mode on, so off
// never adds a line. Any other target sets the line: a profile with enhanced mode on and a system
// target gets the value false, and textChanges becomes true.
QString targetText(const TakeoverSnapshot &from, TakeoverMode to, bool clearEnhancedModeOnStop)
{
    if (to == TakeoverMode::off) {
        if (clearEnhancedModeOnStop && ConfigSummary::fromText(from.text).enhancedMode)
            return ConfigText::setGeneral(u"enhanced-mode", u"false", from.text);
        return from.text;
    }
    return ConfigText::setGeneral(u"enhanced-mode", to == TakeoverMode::enhanced ? u"true" : u"false", from.text);
}

bool modeMatches(const TakeoverSnapshot &from, TakeoverMode to)
{
    // A core running enhanced with a system target, or the reverse, is a mismatch, and that
    // mismatch forces a restart in applyPath.
    return from.enhancedMode == (to == TakeoverMode::enhanced);
}

QCoro::Task<Outcome> turnOff(Switch s)
{
    Marks marks;
    s.actions.progress(Progress::turningOff);
    if (s.from.systemProxy) {
        marks.proxyTouched = true;
        const ServiceResult<> cleared = co_await s.actions.proxy(false);
        if (!cleared)
            co_return failedWith(marks, cleared.error());
    }
    if (!s.isCurrent())
        co_return abandonedAt(marks);
    // stop is called even when nothing ran, but nothing is marked then, because undo would have no
    // earlier core to bring back.
    if (!s.keepCoreOnDisable) {
        if (s.from.running)
            marks.coreTouched = true;
        const ServiceResult<> stopped = co_await s.actions.stop();
        if (!stopped)
            co_return failedWith(marks, stopped.error());
    }
    if (!s.isCurrent())
        co_return abandonedAt(marks);
    // turnOff never sets profileSaved: the save is its last step, so a failing save has nothing
    // after it to undo.
    if (s.textChanges()) {
        const ServiceResult<> saved = s.actions.save(s.newText, s.from.text);
        if (!saved)
            co_return failedWith(marks, saved.error());
    }
    co_return Outcome { Outcome::done, marks, {} };
}

// The end of a restart or a fresh start: start the core, then point the system proxy at it.
QCoro::Task<Outcome> startCore(Switch s, Marks marks)
{
    s.actions.progress(s.to == TakeoverMode::enhanced ? Progress::startingEnhanced : Progress::startingSystemProxy);
    // Marked before awaiting, so a start that fails part way is still stopped by undo.
    marks.coreTouched = true;
    const ServiceResult<> started = co_await s.actions.start();
    if (!started)
        co_return failedWith(marks, started.error());
    if (!s.isCurrent())
        co_return abandonedAt(marks);
    s.actions.progress(Progress::applyingSystemProxy);
    marks.proxyTouched = true;
    const ServiceResult<> applied = co_await s.actions.proxy(true);
    if (!applied)
        co_return failedWith(marks, applied.error());
    co_return Outcome { Outcome::done, marks, {} };
}

// The proxy is cleared before the core stops, and the profile is saved while no core runs, so the
// new start reads the new text.
QCoro::Task<Outcome> restart(Switch s)
{
    Marks marks;
    s.actions.progress(Progress::switchingMode);
    if (s.from.systemProxy) {
        marks.proxyTouched = true;
        const ServiceResult<> cleared = co_await s.actions.proxy(false);
        if (!cleared)
            co_return failedWith(marks, cleared.error());
    }
    if (!s.isCurrent())
        co_return abandonedAt(marks);
    marks.coreTouched = true;
    const ServiceResult<> stopped = co_await s.actions.stop();
    if (!stopped)
        co_return failedWith(marks, stopped.error());
    if (!s.isCurrent())
        co_return abandonedAt(marks);
    if (s.textChanges()) {
        const ServiceResult<> saved = s.actions.save(s.newText, s.from.text);
        if (!saved)
            co_return failedWith(marks, saved.error());
        marks.profileSaved = true;
    }
    const Outcome outcome = co_await startCore(std::move(s), marks);
    co_return outcome;
}

// The core already runs in the target mode and is not restarted. Only the profile text, when it
// differs, is saved, and then the proxy is pointed at the core.
QCoro::Task<Outcome> applyOnly(Switch s)
{
    Marks marks;
    if (s.textChanges()) {
        const ServiceResult<> saved = s.actions.save(s.newText, s.from.text);
        if (!saved)
            co_return failedWith(marks, saved.error());
        marks.profileSaved = true;
    }
    if (!s.isCurrent())
        co_return abandonedAt(marks);
    s.actions.progress(Progress::applyingSystemProxy);
    marks.proxyTouched = true;
    const ServiceResult<> applied = co_await s.actions.proxy(true);
    if (!applied)
        co_return failedWith(marks, applied.error());
    co_return Outcome { Outcome::done, marks, {} };
}

// No core runs yet. A proxy left set by the snapshot is cleared first, then the profile is saved
// and startCore runs.
QCoro::Task<Outcome> freshStart(Switch s)
{
    Marks marks;
    if (s.from.systemProxy) {
        marks.proxyTouched = true;
        const ServiceResult<> cleared = co_await s.actions.proxy(false);
        if (!cleared)
            co_return failedWith(marks, cleared.error());
        // Checked only after a clear: when no proxy was set, nothing has happened since run's own
        // check.
        if (!s.isCurrent())
            co_return abandonedAt(marks);
    }
    if (s.textChanges()) {
        const ServiceResult<> saved = s.actions.save(s.newText, s.from.text);
        if (!saved)
            co_return failedWith(marks, saved.error());
        marks.profileSaved = true;
    }
    const Outcome outcome = co_await startCore(std::move(s), marks);
    co_return outcome;
}

// Exactly one of the four ways from the snapshot to the target.
QCoro::Task<Outcome> applyPath(const Switch &s, bool forceRestart)
{
    // A running system core with an enhanced target goes to restart. A running enhanced core with
    // an enhanced target goes to applyOnly unless forced. No running core goes to freshStart. Each
    // path takes the Switch by value, so the reference is not held past the call.
    if (s.to == TakeoverMode::off)
        return turnOff(s);
    if (s.from.running && (forceRestart || !modeMatches(s.from, s.to)))
        return restart(s);
    if (s.from.running)
        return applyOnly(s);
    return freshStart(s);
}

// Takes back what the failed run did, in reverse order, and returns the message: the reason, then
// every undo step that failed. isCurrent is not asked here: a half-undone machine helps nobody.
QCoro::Task<QString> undo(Switch s, Marks marks, QString reason)
{
    s.actions.progress(Progress::restoring);
    QStringList failures;
    bool clearingFailed = false;
    if (marks.proxyTouched) {
        const ServiceResult<> cleared = co_await s.actions.proxy(false);
        if (!cleared) {
            failures << UndoText::clearProxy + cleared.error().message;
            clearingFailed = true;
        }
    }
    // True from the start when the core was never touched: whatever ran before still runs.
    bool coreBack = !marks.coreTouched;
    // When clearing failed, the core and the profile are left as they are, and the final step
    // below retries the proxy.
    if (marks.coreTouched && !clearingFailed) {
        const ServiceResult<> stopped = co_await s.actions.stop();
        if (!stopped) {
            failures << UndoText::stopNewMode + stopped.error().message;
        } else {
            bool profileBack = true;
            // The profile is restored with the new text as the expected content. It happens after
            // the stop and before the old mode starts, so the old mode reads the old profile.
            if (marks.profileSaved) {
                const ServiceResult<> restored = s.actions.save(s.from.text, s.newText);
                if (!restored) {
                    failures << UndoText::restoreProfile + restored.error().message;
                    profileBack = false;
                }
            }
            // Skipped when the profile stayed new, since the old mode would start from the wrong
            // text.
            if (profileBack && s.from.running) {
                const ServiceResult<> restarted = co_await s.actions.start();
                if (restarted)
                    coreBack = true;
                else
                    failures << UndoText::restartOldMode + restarted.error().message;
            }
        }
    } else if (!marks.coreTouched && marks.profileSaved) {
        // Reached only when the core was untouched; with a touched core and a failed clear, the
        // profile keeps the new text.
        const ServiceResult<> restored = s.actions.save(s.from.text, s.newText);
        if (!restored)
            failures << UndoText::restoreProfile + restored.error().message;
    }
    // Take a snapshot that ran with the proxy set, and a restart that failed at start. Undo stops
    // the core, restores the profile and starts the old mode, so coreBack is true and proxy(true)
    // re-points the system. If the old start fails, wanted is false, and proxy(false) is sent only
    // after a failed clear.
    const bool wanted = s.from.systemProxy && s.from.running && coreBack;
    if (marks.proxyTouched && (clearingFailed || wanted)) {
        const ServiceResult<> proxied = co_await s.actions.proxy(wanted);
        if (!proxied)
            failures << UndoText::restoreProxy + proxied.error().message;
    }
    if (failures.isEmpty())
        co_return reason;
    // The result reads: the reason, the separator, then each failed step's label and message,
    // joined.
    co_return reason + UndoText::separator + failures.join(UndoText::joiner);
}

} // namespace

QCoro::Task<ServiceResult<bool>> run(TakeoverSnapshot from, TakeoverMode to, bool forceRestart,
    bool keepCoreOnDisable, bool clearEnhancedModeOnStop, std::function<bool()> isCurrent,
    TakeoverActions actions)
{
    // A run already superseded touches nothing and reports false.
    if (!isCurrent())
        co_return false;

    // Nothing runs and nothing is set: at most the profile's line to turn off.
    if (to == TakeoverMode::off && !from.running && !from.systemProxy) {
        const QString newText = targetText(from, to, clearEnhancedModeOnStop);
        if (newText != from.text) {
            const ServiceResult<> saved = actions.save(newText, from.text);
            if (!saved)
                co_return saved.error();
        }
        co_return true;
    }

    // Already at the target: running in the matching mode, with the proxy set and confirmed by a
    // fresh read. forceRestart bypasses this.
    if (!forceRestart && to != TakeoverMode::off && from.running && from.systemProxy && from.systemProxyMatches
        && modeMatches(from, to))
        co_return true;

    actions.progress(Progress::checkingHelper);
    const ServiceResult<> prepared = co_await actions.prepare();
    if (!prepared)
        co_return prepared.error();
    if (!isCurrent())
        co_return false;

    Switch s { from, to, keepCoreOnDisable, targetText(from, to, clearEnhancedModeOnStop), isCurrent, actions };
    // Turning off is not validated: at most it switches the enhanced-mode line to false.
    if (to != TakeoverMode::off && s.textChanges()) {
        actions.progress(Progress::checkingProfile);
        const ServiceResult<> valid = co_await actions.validate(s.newText);
        if (!valid)
            co_return valid.error();
    }
    if (!isCurrent())
        co_return false;

    const Outcome outcome = co_await applyPath(s, forceRestart);
    switch (outcome.kind) {
    case Outcome::done:
        co_return true;
    case Outcome::abandoned:
        co_return false;
    case Outcome::failed:
        break;
    }
    // Runs only for failed. An abandoned run returns earlier and leaves its partial steps in
    // place.
    const QString message = co_await undo(std::move(s), outcome.marks, outcome.reason);
    co_return ServiceError { message };
}

} // namespace TakeoverTransition
