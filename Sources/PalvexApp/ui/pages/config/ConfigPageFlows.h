// The configuration page's work that outlives the page: loading the active file into the draft,
// checking, saving, restoring, switching, deleting and the name sheet's submit. The main window
// owns one beside its draft, so a save that is still running when the user leaves the page still
// lands in the draft. `draft.busy` is the one guard: a second check, save or switch is ignored.
#pragma once

#include "ProfileEdit.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

class ConfigDraft;
struct UiContext;

class ConfigPageFlows : public QObject {
    Q_OBJECT
public:
    ConfigPageFlows(UiContext &context, ConfigDraft &draft, QObject *parent = nullptr);

    UiContext &context() const { return m_context; }
    ConfigDraft &draft() const { return m_draft; }

    // Reads the active profile into the draft (unsaved edits to the same file are kept, and only
    // the disk-change flag follows the file); an unreadable file becomes the result line.
    void load();
    // The page appears, or the application became active: the profile list, then the file
    // (not while an operation runs).
    void appeared();
    void becameActive();
    // Check (false) or save (true) the draft text as it is now.
    void run(bool save);
    // Replaces the draft by the file on disk; ignored while an operation runs, so a save's
    // result cannot be overtaken by older disk text.
    void restore();
    // Makes another profile active; with `copyingDraft` the draft is first written into it.
    void switchProfile(const QString &name, bool copyingDraft);
    // Deletes a stored profile; a failure goes to Core's action error.
    void deleteProfile(const QString &name);
    // The name sheet's operation; throws what the sheet shows.
    QCoro::Task<> submitName(ProfileEdit edit, QString name);

    // The line the check's failure names, for the text editor; none for a success or no message.
    std::optional<qint64> errorLine() const;

    // The sentence of a failure thrown by Core or the store.
    static QString describe(const std::exception_ptr &failure);

private:
    static QCoro::Task<> runTask(QPointer<ConfigPageFlows> self, bool save, QString submitted, QString expected);
    static QCoro::Task<> switchTask(QPointer<ConfigPageFlows> self, QString name, bool copyingDraft, QString text);
    // The active file's text, or the sentence of why it cannot be read.
    std::optional<QString> readDisk(QString &failure) const;

    UiContext &m_context;
    ConfigDraft &m_draft;
};
