// A recording stand-in for the steps of a takeover switch: every call and progress text lands in one
// list in order, any step can fail with a chosen text, and the request can stop being current right
// after a chosen step.
#pragma once

#include "system/Takeover.h"

#include <QHash>
#include <QStringList>

#include <memory>

class RecordingTakeoverActions {
public:
    // `profileText` is the snapshot's text: a save writing anything else is recorded "save(new)", one
    // writing it back "save(old)".
    explicit RecordingTakeoverActions(QString profileText);

    // The step fails with `text`. `step` is a label ("prepare", "validate", "save", "start", "stop",
    // "proxy(true)", "proxy(false)"), alone for every call or with "@N" for its N-th call only.
    // A text beginning "helper: " fails with HelperIssue::missing.
    void fail(const QString &step, const QString &text);
    // isCurrent() answers false from the first check after the step's first call.
    void abandonAfter(const QString &label) { m_state->abandonAfter = label; }

    TakeoverActions actions() const;
    std::function<bool()> isCurrent() const;

    const QStringList &calls() const { return m_state->calls; }
    // The file's text as the saves left it.
    const QString &profileText() const { return m_state->file; }
    // isCurrent() was asked after the undo had begun.
    bool askedDuringUndo() const { return m_state->askedDuringUndo; }

    struct State {
        QString original;
        QString file;
        QStringList calls;
        QHash<QString, QString> failures;
        QHash<QString, int> counts;
        QString abandonAfter;
        bool abandoned = false;
        bool undoing = false;
        bool askedDuringUndo = false;

        ServiceResult<> record(const QString &label, const QString &failureKey);
    };

private:
    std::shared_ptr<State> m_state;
};
