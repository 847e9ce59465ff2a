// The draft of the profile that the configuration editor shows: the text being edited, the text last
// loaded or saved, the file they belong to and the parsed model of the text. Reads and writes no
// files itself; the pages fill it from disk and save through Core. Main thread only.
#pragma once

#include "config/StructuredConfig.h"

#include <QObject>
#include <QString>

#include <optional>

class ConfigDraft final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString editorMode READ editorMode WRITE setEditorMode NOTIFY editorModeChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString saved READ saved WRITE setSaved NOTIFY savedChanged)
    Q_PROPERTY(QString path READ path NOTIFY pathChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(bool changedOnDisk READ changedOnDisk WRITE setChangedOnDisk NOTIFY changedOnDiskChanged)

public:
    struct Message {
        QString text;
        bool success = false;
        // A line the message names is one of this draft's (a check or save of it), not of another
        // profile's (a failed switch).
        bool aboutDraft = true;

        bool operator==(const Message &) const = default;
    };

    enum class State { clean, edited, editedChangedOnDisk };

    // `previewDestination` is the page key of a preview launch ("editor-rules", "editor-policies",
    // …), none in a normal launch; it picks the first editor mode.
    explicit ConfigDraft(std::optional<QString> previewDestination = std::nullopt, QObject *parent = nullptr);

    static QString initialEditorMode(const std::optional<QString> &previewDestination);

    QString editorMode() const { return m_editorMode; }
    QString text() const { return m_text; }
    // The model of `text`, parsed again whenever `text` changes.
    const StructuredConfig &document() const { return m_document; }
    QString saved() const { return m_saved; }
    QString path() const { return m_path; }
    std::optional<Message> message() const { return m_message; }
    bool busy() const { return m_busy; }
    bool changedOnDisk() const { return m_changedOnDisk; }

    bool hasUnsavedEdits() const { return m_text != m_saved; }
    State state() const;

    void setEditorMode(const QString &mode);
    void setText(const QString &text);
    void setSaved(const QString &saved);
    void setMessage(const std::optional<Message> &message);
    void setBusy(bool busy);
    void setChangedOnDisk(bool changed);
    // The file the draft belongs to, when that file was renamed under it.
    void setPath(const QString &path);

    // The page has just read the file at `path`. With unsaved edits to that same file only
    // `changedOnDisk` follows the disk; otherwise the draft takes the file.
    void refresh(const QString &path, const QString &disk);
    // Replaces the draft and the saved text, dropping the edits and the status message.
    void restore(const QString &text);

Q_SIGNALS:
    // Each after a real change of its property.
    void editorModeChanged();
    void textChanged();
    void documentChanged();
    void savedChanged();
    void pathChanged();
    void messageChanged();
    void busyChanged();
    void changedOnDiskChanged();

private:
    QString m_editorMode;
    QString m_text;
    StructuredConfig m_document;
    QString m_saved;
    QString m_path;
    std::optional<Message> m_message;
    bool m_busy = false;
    bool m_changedOnDisk = false;
};
