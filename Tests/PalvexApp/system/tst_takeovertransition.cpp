/*
 * Tests TakeoverTransition::run, the coroutine that moves from a snapshot of the core, the system
 * proxy and the profile's enhanced-mode line to a target mode. RecordingTakeoverActions logs every
 * action and progress text in one list. Failures are injected by step key, and the fake can mark
 * the request as no longer current after a named step. The main data-driven test checks the exact
 * call list, the result and the error text, including the undo after a failure. Further tests
 * check the saved profile text, how a daemon problem is classed, and a request that is stale from
 * the start.
 */
#include "TakeoverFakes.h"

#include "system/TakeoverTransition.h"

#include <QTest>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

// The progress texts, written out here so that a changed byte in the product fails.
const QString helper = u"正在检查辅助程序…"_s;
// In the expected call lists, each progress text stands just before the steps it announces.
const QString checking = u"正在检查配置…"_s;
const QString closing = u"正在关闭代理…"_s;
const QString switching = u"正在切换代理模式…"_s;
const QString enhancing = u"正在开启增强模式…"_s;
const QString proxying = u"正在开启系统代理…"_s;
const QString applying = u"正在应用系统代理…"_s;
// Recorded once when an undo begins; no row that returns an unchanged early error or is abandoned
// has it.
const QString restoring = u"切换失败，正在恢复…"_s;

// Only the enhanced-mode line varies, so comparing whole profiles shows which value was saved.
QString profile(const QString &line)
{
    return u"[General]\napi-listen = 127.0.0.1:9090\nhttp-listen = 127.0.0.1:7890\nenhanced-mode = "_s + line
        + u"\n\n[Rule]\nFINAL,DIRECT\n"_s;
}

// Turns the short column words into a snapshot. For example, ("system", "on", "off") gives a
// running core not in enhanced mode, a set but unconfirmed system proxy, and enhanced-mode =
// false.
TakeoverSnapshot snapshot(const QString &core, const QString &proxy, const QString &line)
{
    TakeoverSnapshot from;
    from.text = profile(line == u"on"_s ? u"true"_s : u"false"_s);
    from.running = core != u"none"_s;
    from.enhancedMode = core == u"enhanced"_s;
    from.systemProxy = proxy != u"off"_s;
    from.systemProxyMatches = proxy == u"confirmed"_s;
    return from;
}

} // namespace

class TakeoverTransitionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void run_data()
    {
        QTest::addColumn<QString>("core");    // none, system, enhanced: the running core's mode
        QTest::addColumn<QString>("proxy");   // off, on, confirmed
        QTest::addColumn<QString>("line");    // the profile's enhanced-mode: on, off
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("flags");   // force, keep, clear
        // As the rows show, a bare key fails every matching call, while key@n fails only the nth.
        // The key save covers both save(new) and save(old), while proxy(false) and proxy(true) are
        // separate keys.
        QTest::addColumn<QStringList>("failures"); // step[@n]: the text is u"E:"_s + the key
        QTest::addColumn<QString>("abandonAfter");
        QTest::addColumn<QString>("result"); // true, false, error
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("calls");

        // The empty failure list shared by the rows that inject none.
        const QStringList none;
        // The common cases, in order of the situations before the switch.
        QTest::newRow("core in target mode, proxy unconfirmed, line unchanged: apply only")
            << u"system"_s << u"on"_s << u"off"_s << u"system"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, applying, u"proxy(true)"_s };
        // The line must go from on to off, so the new text is validated and saved before the proxy
        // is applied. The core keeps running because its mode is already right.
        QTest::newRow("core in target mode, proxy off, line changes: validate, save, apply")
            << u"system"_s << u"off"_s << u"on"_s << u"system"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, applying, u"proxy(true)"_s };
        // A mode change clears the proxy and stops the core before the new text is saved, then
        // starts the core again. The progress text before the start names the target mode:
        // enhancing here, proxying in the next row.
        QTest::newRow("system-proxy core, proxy on, to enhanced: full restart")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, applying, u"proxy(true)"_s };
        QTest::newRow("enhanced core, proxy on, to system: full restart")
            << u"enhanced"_s << u"confirmed"_s << u"on"_s << u"system"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   proxying, u"start"_s, applying, u"proxy(true)"_s };
        // No core is running and the line already fits, so the core is started without validate or
        // save.
        QTest::newRow("no core, proxy off, to system, line unchanged")
            << u"none"_s << u"off"_s << u"off"_s << u"system"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, proxying, u"start"_s, applying, u"proxy(true)"_s };
        QTest::newRow("no core, proxy off, to enhanced")
            << u"none"_s << u"off"_s << u"off"_s << u"enhanced"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, enhancing, u"start"_s, applying,
                   u"proxy(true)"_s };
        // A proxy left on without a core is cleared before the save, without the switching text.
        QTest::newRow("no core, proxy left on, to enhanced")
            << u"none"_s << u"on"_s << u"off"_s << u"enhanced"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"proxy(false)"_s, u"save(new)"_s, enhancing, u"start"_s,
                   applying, u"proxy(true)"_s };
        QTest::newRow("core and proxy on, to off")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"off"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s, u"stop"_s };
        // The keep flag leaves the core running after the proxy is cleared.
        QTest::newRow("core and proxy on, to off keeping the core")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"off"_s << u"keep"_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s };
        // The clear flag saves the line as off after the stop; this switch validates nothing.
        QTest::newRow("enhanced core, proxy off, to off clearing the line: no validation")
            << u"enhanced"_s << u"off"_s << u"on"_s << u"off"_s << u"clear"_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, closing, u"stop"_s, u"save(new)"_s };
        QTest::newRow("enhanced core to off without clearing keeps the line")
            << u"enhanced"_s << u"off"_s << u"on"_s << u"off"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, closing, u"stop"_s };
        QTest::newRow("no core, proxy left on, to off")
            << u"none"_s << u"on"_s << u"off"_s << u"off"_s << u""_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s, u"stop"_s };
        // With nothing running and no proxy set, no helper check or prepare runs. Only the
        // clearing save happens, and only when the line is on.
        QTest::newRow("shortcut: nothing runs, clearing the line saves only")
            << u"none"_s << u"off"_s << u"on"_s << u"off"_s << u"clear"_s << none << u""_s << u"true"_s << u""_s
            << QStringList { u"save(new)"_s };
        QTest::newRow("shortcut: nothing runs, line off already")
            << u"none"_s << u"off"_s << u"off"_s << u"off"_s << u"clear"_s << none << u""_s << u"true"_s << u""_s << QStringList {};
        QTest::newRow("shortcut: nothing runs, line on but not cleared")
            << u"none"_s << u"off"_s << u"on"_s << u"off"_s << u""_s << none << u""_s << u"true"_s << u""_s << QStringList {};
        // The target is reached and the proxy confirmed, so nothing is called, yet the result is
        // still true.
        QTest::newRow("nothing to do: in place and confirmed")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"system"_s << u""_s << none << u""_s << u"true"_s << u""_s << QStringList {};
        // force restarts even when everything is in place. The line is unchanged, so there is no
        // validate or save.
        QTest::newRow("force restart with everything in place")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"system"_s << u"force"_s << none << u""_s << u"true"_s << u""_s
            << QStringList { helper, u"prepare"_s, switching, u"proxy(false)"_s, u"stop"_s, proxying, u"start"_s, applying,
                   u"proxy(true)"_s };

        // Errors before anything changed come back unchanged.
        QTest::newRow("prepare fails")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"prepare"_s } << u""_s << u"error"_s
            << u"E:prepare"_s << QStringList { helper, u"prepare"_s };
        QTest::newRow("validate fails")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"validate"_s } << u""_s << u"error"_s
            << u"E:validate"_s << QStringList { helper, u"prepare"_s, checking, u"validate"_s };
        // The shortcut's save fails before anything else changed, so its error comes back without
        // an undo.
        QTest::newRow("shortcut's save fails")
            << u"none"_s << u"off"_s << u"on"_s << u"off"_s << u"clear"_s << QStringList { u"save"_s } << u""_s << u"error"_s << u"E:save"_s
            << QStringList { u"save(new)"_s };

        // A failing step: which marks it leaves and so what the undo does.
        QTest::newRow("path A proxy(false) fails: cleared again, then back on")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"off"_s << u""_s << QStringList { u"proxy(false)@1"_s } << u""_s << u"error"_s
            << u"E:proxy(false)@1"_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s, restoring, u"proxy(false)"_s, u"proxy(true)"_s };
        // The undo repeats the clearing and the stop, then starts the old core and sets the proxy
        // back on.
        QTest::newRow("path A stop fails: old core restarted, proxy back")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"off"_s << u""_s << QStringList { u"stop@1"_s } << u""_s << u"error"_s << u"E:stop@1"_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s, u"stop"_s, restoring, u"proxy(false)"_s, u"stop"_s,
                   u"start"_s, u"proxy(true)"_s };
        // The proxy was off before the switch, so the undo has no proxy step.
        QTest::newRow("path A stop fails with the proxy off: no proxy step")
            << u"enhanced"_s << u"off"_s << u"on"_s << u"off"_s << u""_s << QStringList { u"stop@1"_s } << u""_s << u"error"_s << u"E:stop@1"_s
            << QStringList { helper, u"prepare"_s, closing, u"stop"_s, restoring, u"stop"_s, u"start"_s };
        // The failed save is the one that would have changed the text, so the undo has no
        // save(old); it restarts the core and restores the proxy.
        QTest::newRow("path A save fails: core restarted, nothing to write back")
            << u"enhanced"_s << u"confirmed"_s << u"on"_s << u"off"_s << u"clear"_s << QStringList { u"save"_s } << u""_s << u"error"_s
            << u"E:save"_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s, restoring,
                   u"proxy(false)"_s, u"stop"_s, u"start"_s, u"proxy(true)"_s };
        // keep means the core was never stopped, so the undo has no stop or start either.
        QTest::newRow("path A save fails keeping the core: core untouched")
            << u"enhanced"_s << u"confirmed"_s << u"on"_s << u"off"_s << u"keep clear"_s << QStringList { u"save"_s } << u""_s << u"error"_s
            << u"E:save"_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s, u"save(new)"_s, restoring, u"proxy(false)"_s,
                   u"proxy(true)"_s };
        QTest::newRow("path B proxy(false) fails")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"proxy(false)@1"_s } << u""_s
            << u"error"_s << u"E:proxy(false)@1"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, restoring,
                   u"proxy(false)"_s, u"proxy(true)"_s };
        QTest::newRow("path B stop fails")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"stop@1"_s } << u""_s << u"error"_s
            << u"E:stop@1"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, restoring,
                   u"proxy(false)"_s, u"stop"_s, u"start"_s, u"proxy(true)"_s };
        QTest::newRow("path B save fails")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"save"_s } << u""_s << u"error"_s
            << u"E:save"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   restoring, u"proxy(false)"_s, u"stop"_s, u"start"_s, u"proxy(true)"_s };
        // Only the save had been tried, so the undo records its text and has no step to take; the
        // error is the reason alone.
        QTest::newRow("path C save fails: nothing to undo, the reason alone")
            << u"system"_s << u"off"_s << u"on"_s << u"system"_s << u""_s << QStringList { u"save"_s } << u""_s << u"error"_s << u"E:save"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, restoring };
        // The new text is already saved, so the undo clears the proxy, writes the old text back
        // and sets the proxy on again, as it was before.
        QTest::newRow("path C proxy(true) fails: text written back, proxy as before")
            << u"system"_s << u"on"_s << u"on"_s << u"system"_s << u""_s << QStringList { u"proxy(true)@1"_s } << u""_s << u"error"_s
            << u"E:proxy(true)@1"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, applying, u"proxy(true)"_s, restoring,
                   u"proxy(false)"_s, u"save(old)"_s, u"proxy(true)"_s };
        // Before the switch no core ran, so the undo leaves the leftover proxy cleared rather than
        // setting it back.
        QTest::newRow("path D proxy(false) fails: cleared again, stays off")
            << u"none"_s << u"on"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"proxy(false)@1"_s } << u""_s << u"error"_s
            << u"E:proxy(false)@1"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"proxy(false)"_s, restoring, u"proxy(false)"_s };
        QTest::newRow("path D save fails")
            << u"none"_s << u"on"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"save"_s } << u""_s << u"error"_s << u"E:save"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"proxy(false)"_s, u"save(new)"_s, restoring,
                   u"proxy(false)"_s };
        // The undo stops the partly started core and writes the old text back. There was no old
        // core to start.
        QTest::newRow("path D start fails: stopped, text written back, no old core to start")
            << u"none"_s << u"off"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"start"_s } << u""_s << u"error"_s << u"E:start"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, enhancing, u"start"_s, restoring, u"stop"_s,
                   u"save(old)"_s };
        QTest::newRow("path D proxy(true) fails")
            << u"none"_s << u"off"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"proxy(true)"_s } << u""_s << u"error"_s
            << u"E:proxy(true)"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, enhancing, u"start"_s, applying,
                   u"proxy(true)"_s, restoring, u"proxy(false)"_s, u"stop"_s, u"save(old)"_s };
        // With every undo step succeeding, the message is only the failing step's text, and the
        // profile is compared back to the snapshot below.
        QTest::newRow("path B start fails, every undo step succeeds: the reason alone")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"start@1"_s } << u""_s << u"error"_s
            << u"E:start@1"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, restoring, u"proxy(false)"_s, u"stop"_s, u"save(old)"_s, u"start"_s, u"proxy(true)"_s };
        QTest::newRow("path B proxy(true) fails after the start")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"proxy(true)@1"_s } << u""_s
            << u"error"_s << u"E:proxy(true)@1"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, applying, u"proxy(true)"_s, restoring, u"proxy(false)"_s, u"stop"_s, u"save(old)"_s, u"start"_s,
                   u"proxy(true)"_s };

        // Failing undo steps and their entries.
        QTest::newRow("old text cannot be written back: no restart, proxy left off")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"start@1"_s, u"save@2"_s } << u""_s
            << u"error"_s << u"E:start@1\n恢复未完成：恢复配置：E:save@2"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, restoring, u"proxy(false)"_s, u"stop"_s, u"save(old)"_s };
        // When the first clearing fails, the core and profile steps are skipped. The proxy is
        // restored with a second proxy(false), and both failures are listed.
        QTest::newRow("clearing the proxy fails twice: core and profile untouched")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s
            << QStringList { u"start@1"_s, u"proxy(false)@2"_s, u"proxy(false)@3"_s } << u""_s << u"error"_s
            << u"E:start@1\n恢复未完成：解除未完成的系统代理：E:proxy(false)@2；恢复系统代理：E:proxy(false)@3"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, restoring, u"proxy(false)"_s, u"proxy(false)"_s };
        // A failure is listed even when the later attempt succeeds.
        QTest::newRow("clearing fails once, the second attempt succeeds")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"start@1"_s, u"proxy(false)@2"_s }
            << u""_s << u"error"_s << u"E:start@1\n恢复未完成：解除未完成的系统代理：E:proxy(false)@2"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, restoring, u"proxy(false)"_s, u"proxy(false)"_s };
        // A failed stop of the new mode ends the undo: no save(old), no start and no proxy step
        // follow.
        QTest::newRow("stopping the new mode fails: no further core or profile step")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"start@1"_s, u"stop@2"_s } << u""_s
            << u"error"_s << u"E:start@1\n恢复未完成：停止未完成的模式：E:stop@2"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, restoring, u"proxy(false)"_s, u"stop"_s };
        // The bare key start fails both the switch's start and the undo's, so the proxy is left
        // off and the same text appears twice.
        QTest::newRow("old core does not start again: proxy left off")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << QStringList { u"start"_s } << u""_s << u"error"_s
            << u"E:start\n恢复未完成：恢复原代理模式：E:start"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s, u"save(new)"_s,
                   enhancing, u"start"_s, restoring, u"proxy(false)"_s, u"stop"_s, u"save(old)"_s, u"start"_s };
        // Undo failures are listed in the order the steps ran: the profile first, then the proxy.
        QTest::newRow("text and proxy both fail without a core step, in order")
            << u"system"_s << u"on"_s << u"on"_s << u"system"_s << u""_s << QStringList { u"proxy(true)"_s, u"save@2"_s } << u""_s << u"error"_s
            << u"E:proxy(true)\n恢复未完成：恢复配置：E:save@2；恢复系统代理：E:proxy(true)"_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s, applying, u"proxy(true)"_s, restoring,
                   u"proxy(false)"_s, u"save(old)"_s, u"proxy(true)"_s };

        // A newer request: stop where we are, no undo, no further text.
        QTest::newRow("abandoned after prepare")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << none << u"prepare"_s << u"false"_s << u""_s
            << QStringList { helper, u"prepare"_s };
        // An abandoned request returns false with no undo, no restoring text and no error.
        QTest::newRow("abandoned after validate")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << none << u"validate"_s << u"false"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s };
        // Stopping after the stop leaves the core stopped and the profile unchanged.
        QTest::newRow("abandoned after stop in a restart: core left stopped")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"enhanced"_s << u""_s << none << u"stop"_s << u"false"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, switching, u"proxy(false)"_s, u"stop"_s };
        QTest::newRow("abandoned after proxy(false) turning off")
            << u"system"_s << u"confirmed"_s << u"off"_s << u"off"_s << u""_s << none << u"proxy(false)"_s << u"false"_s << u""_s
            << QStringList { helper, u"prepare"_s, closing, u"proxy(false)"_s };
        QTest::newRow("abandoned after start")
            << u"none"_s << u"off"_s << u"off"_s << u"system"_s << u""_s << none << u"start"_s << u"false"_s << u""_s
            << QStringList { helper, u"prepare"_s, proxying, u"start"_s };
        QTest::newRow("abandoned after the save of an apply-only switch")
            << u"system"_s << u"off"_s << u"on"_s << u"system"_s << u""_s << none << u"save(new)"_s << u"false"_s << u""_s
            << QStringList { helper, u"prepare"_s, checking, u"validate"_s, u"save(new)"_s };
    }

    void run()
    {
        QFETCH(QString, core);
        QFETCH(QString, proxy);
        QFETCH(QString, line);
        QFETCH(QString, target);
        QFETCH(QString, flags);
        QFETCH(QStringList, failures);
        QFETCH(QString, abandonAfter);
        QFETCH(QString, result);
        QFETCH(QString, message);
        QFETCH(QStringList, calls);

        const TakeoverSnapshot from = snapshot(core, proxy, line);
        RecordingTakeoverActions fake(from.text);
        // Each failing call's error text is "E:" followed by its key, so the message shows which
        // call failed.
        for (const QString &step : failures)
            fake.fail(step, u"E:"_s + step);
        if (!abandonAfter.isEmpty())
            fake.abandonAfter(abandonAfter);

        // Flags are matched as substrings, so "keep clear" sets both keep and clear.
        // fake.isCurrent() supplies the check that ends the run once the request is stale.
        const ServiceResult<bool> outcome = QCoro::waitFor(TakeoverTransition::run(from, *Takeover::fromString(target),
            flags.contains(u"force"_s), flags.contains(u"keep"_s), flags.contains(u"clear"_s), fake.isCurrent(),
            fake.actions()));

        QCOMPARE(fake.calls(), calls);
        // Must hold for every row, whether or not an undo ran.
        QVERIFY(!fake.askedDuringUndo());
        if (result == u"error"_s) {
            QVERIFY(!outcome.ok());
            QCOMPARE(outcome.error().message, message);
            // No row's error is classed as a daemon problem, even prepare's, whose text E:prepare
            // lacks the helper prefix.
            QCOMPARE(outcome.error().helperIssue, HelperIssue::none);
        } else {
            // On failure, QVERIFY2 prints the unexpected error's message.
            QVERIFY2(outcome.ok(), qPrintable(outcome.ok() ? QString() : outcome.error().message));
            // true means the switch finished; false means the request was abandoned along the way.
            QCOMPARE(*outcome, result == u"true"_s);
        }
        // An undo without failures leaves the profile as it found it.
        if (result == u"error"_s && !message.contains(u"\n恢复未完成："_s))
            QCOMPARE(fake.profileText(), from.text);
    }

    void savedTextCarriesTheTarget_data()
    {
        QTest::addColumn<QString>("core");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("expected");
        // The expected column is the enhanced-mode value of the saved profile: true only for the
        // switch to enhanced.
        QTest::newRow("to enhanced") << u"none"_s << u"off"_s << u"enhanced"_s << u""_s << u"true"_s;
        QTest::newRow("to system") << u"none"_s << u"on"_s << u"system"_s << u""_s << u"false"_s;
        QTest::newRow("to off, cleared, core running") << u"enhanced"_s << u"on"_s << u"off"_s << u"clear"_s << u"false"_s;
        QTest::newRow("to off, cleared, nothing running") << u"none"_s << u"on"_s << u"off"_s << u"clear"_s << u"false"_s;
    }
    void savedTextCarriesTheTarget()
    {
        QFETCH(QString, core);
        QFETCH(QString, line);
        QFETCH(QString, target);
        QFETCH(QString, flags);
        QFETCH(QString, expected);
        // The proxy is off in every row, so the proxy state does not decide anything here.
        const TakeoverSnapshot from = snapshot(core, u"off"_s, line);
        RecordingTakeoverActions fake(from.text);
        const ServiceResult<bool> outcome = QCoro::waitFor(TakeoverTransition::run(from, *Takeover::fromString(target),
            false, false, flags.contains(u"clear"_s), fake.isCurrent(), fake.actions()));
        QVERIFY(outcome.ok() && *outcome);
        // The whole profile is compared, so the enhanced-mode line is the only part the save may
        // change.
        QCOMPARE(fake.profileText(), profile(expected));
    }

    void daemonProblemsKeepTheirState()
    {
        const TakeoverSnapshot from = snapshot(u"system"_s, u"confirmed"_s, u"off"_s);
        RecordingTakeoverActions fake(from.text);
        // A "helper:" error from prepare, before anything changed, comes back classed as
        // HelperIssue::missing.
        fake.fail(u"prepare"_s, u"helper: timed out"_s);
        const ServiceResult<bool> outcome = QCoro::waitFor(TakeoverTransition::run(
            from, TakeoverMode::enhanced, false, false, false, fake.isCurrent(), fake.actions()));
        QVERIFY(!outcome.ok());
        QCOMPARE(outcome.error(), (ServiceError { u"helper: timed out"_s, HelperIssue::missing }));

        // After the preparation, a daemon problem is one reason among others.
        RecordingTakeoverActions later(from.text);
        // The same text from the first stop, after changes began, comes back with
        // HelperIssue::none. Every undo step succeeds, so the message is the text alone.
        later.fail(u"stop@1"_s, u"helper: timed out"_s);
        const ServiceResult<bool> failed = QCoro::waitFor(TakeoverTransition::run(
            from, TakeoverMode::enhanced, false, false, false, later.isCurrent(), later.actions()));
        QVERIFY(!failed.ok());
        QCOMPARE(failed.error(), (ServiceError { u"helper: timed out"_s, HelperIssue::none }));
    }

    void notCurrentFromTheStart()
    {
        const TakeoverSnapshot from = snapshot(u"none"_s, u"off"_s, u"on"_s);
        RecordingTakeoverActions fake(from.text);
        // isCurrent returns false from the start. This snapshot with clear would otherwise take
        // the shortcut save, yet nothing at all is called and the result is false without an
        // error.
        const ServiceResult<bool> outcome = QCoro::waitFor(TakeoverTransition::run(
            from, TakeoverMode::off, false, false, true, [] { return false; }, fake.actions()));
        QVERIFY(outcome.ok());
        QVERIFY(!*outcome);
        QVERIFY(fake.calls().isEmpty());
    }
};

PALVEX_TEST_GUILESS_MAIN(TakeoverTransitionTest)
#include "tst_takeovertransition.moc"
