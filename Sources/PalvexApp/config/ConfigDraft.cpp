/*
 * Holds the editor's draft state as Qt properties: the edited text with its reparsed
 * StructuredConfig, the last loaded or saved text, the file path, a status message, and busy and
 * changed-on-disk flags. Each setter returns early on an equal value, so signals fire only on real
 * changes.
 */
#include "config/ConfigDraft.h"

using namespace Qt::StringLiterals;

ConfigDraft::ConfigDraft(std::optional<QString> previewDestination, QObject *parent)
    : QObject(parent)
    , m_editorMode(initialEditorMode(previewDestination))
{
}

QString ConfigDraft::initialEditorMode(const std::optional<QString> &previewDestination)
{
    // No destination picks the first label, the two known keys pick their own labels, and any
    // other key picks the last label.
    if (!previewDestination)
        return u"订阅"_s;
    if (*previewDestination == u"editor-rules")
        return u"规则"_s;
    if (*previewDestination == u"editor-policies")
        return u"策略组"_s;
    return u"文本"_s;
}

ConfigDraft::State ConfigDraft::state() const
{
    // A text equal to the saved text is clean even when the file changed on disk.
    if (!hasUnsavedEdits())
        return State::clean;
    return m_changedOnDisk ? State::editedChangedOnDisk : State::edited;
}

void ConfigDraft::setEditorMode(const QString &mode)
{
    if (m_editorMode == mode)
        return;
    m_editorMode = mode;
    Q_EMIT editorModeChanged();
}

void ConfigDraft::setText(const QString &text)
{
    // Exact comparison: a text that differs only in its normal form is another text on disk, and
    // the model must serialise to the bytes the editor holds.
    if (m_text == text)
        return;
    m_text = text;
    // Both fields are set before either signal, so handlers see the new text and its model
    // together.
    m_document = StructuredConfig(m_text);
    Q_EMIT documentChanged();
    Q_EMIT textChanged();
}

void ConfigDraft::setSaved(const QString &saved)
{
    if (m_saved == saved)
        return;
    m_saved = saved;
    Q_EMIT savedChanged();
}

void ConfigDraft::setPath(const QString &path)
{
    if (m_path == path)
        return;
    m_path = path;
    Q_EMIT pathChanged();
}

void ConfigDraft::setMessage(const std::optional<Message> &message)
{
    if (m_message == message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

void ConfigDraft::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void ConfigDraft::setChangedOnDisk(bool changed)
{
    if (m_changedOnDisk == changed)
        return;
    m_changedOnDisk = changed;
    Q_EMIT changedOnDiskChanged();
}

void ConfigDraft::refresh(const QString &path, const QString &disk)
{
    // Same file with edits: the draft is kept, and only the disk flag follows, true whenever the
    // file no longer matches the saved text.
    if (path == m_path && hasUnsavedEdits()) {
        setChangedOnDisk(disk != m_saved);
        return;
    }
    setPath(path);
    setText(disk);
    setSaved(disk);
    setChangedOnDisk(false);
}

void ConfigDraft::restore(const QString &text)
{
    // Unlike refresh, this keeps the path and also clears the message.
    setText(text);
    setSaved(text);
    setChangedOnDisk(false);
    setMessage(std::nullopt);
}
