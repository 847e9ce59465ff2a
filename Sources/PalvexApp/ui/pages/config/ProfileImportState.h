// What the profile import sheet is in: the name and source as typed, the preview of the last
// passed check (which belongs to the name and source it was made with), whether a step runs, and
// the last failure. Four phases: entry → checking → ready → creating → closed, an edit of the name
// or the source going back to entry and a failure back to where the step began.
#pragma once

#include "engine/PreparedProfileImport.h"

#include <QString>

#include <optional>

class ProfileImportState {
public:
    enum class Phase { entry, checking, ready, creating };
    // What submit must do next.
    enum class Step { none, refuse, prepare, create };

    const QString &name() const { return m_name; }
    const QString &source() const { return m_source; }
    const std::optional<PreparedProfileImport> &prepared() const { return m_prepared; }
    const std::optional<QString> &error() const { return m_error; }
    bool busy() const { return m_busy; }
    Phase phase() const;

    // A change of either clears the preview and the error.
    void setName(const QString &name);
    void setSource(const QString &source);
    // A picked file: its file:// URL as the source; its name without the last extension as the
    // name, when none is typed.
    void pickFile(const QString &path);

    // The primary button: enabled, and its title.
    bool canSubmit() const { return !m_busy && !m_name.isEmpty() && !m_source.isEmpty(); }
    QString primaryTitle() const;

    // Begins a submit: busy, no error, and the step to run (a name the store refuses is refused
    // here, with its message in error()).
    Step begin();
    void prepared(PreparedProfileImport preview);
    void failed(QString message);
    // The create step succeeded: the sheet closes.
    void created() { m_busy = false; }

private:
    QString m_name;
    QString m_source;
    std::optional<PreparedProfileImport> m_prepared;
    std::optional<QString> m_error;
    bool m_busy = false;
};
