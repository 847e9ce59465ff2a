// The configuration page's work that outlives the page: loading the active file into the draft,
// checking, saving, restoring, switching, deleting and the name sheet's submit. The main window
// owns one beside its draft, so a save that is still running when the user leaves the page still
// lands in the draft. `draft.busy` is the one guard: a second check, save or switch is ignored.
#pragma once

#include "EditorPlace.h"
#include "ProfileEdit.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

class ConfigDraft;
struct UiContext;

class ConfigPageFlows : public QObject {
    Q_OBJECT
public:
    ConfigPageFlows(UiContext &context, ConfigDraft &draft, QObject *parent = nullptr);

    UiContext &context() const { return m_context; }
    ConfigDraft &draft() const { return m_draft; }

    // Reads the active profile into the draft (unsaved edits to the same file are kept, and only
    // the disk-change flag follows the file); an unreadable file becomes the result line. Unsaved
    // edits of a profile that is no longer the active one are never replaced: only the disk-change
    // flag follows their own file.
    void load();
    // The profile whose unsaved edits the draft holds while another profile became the active one
    // elsewhere (the tray menu, the toolbar, another page): its name. None while the draft is the
    // active profile's, or has no unsaved edits.
    std::optional<QString> detachedProfile() const;
    // That profile is gone from the profile list (deleted here or its file elsewhere): its edits
    // have nowhere to be written back to, and stay until copied, saved as a new profile or discarded.
    bool detachedProfileDeleted() const;
    // The page appears, or the application became active: the profile list, then the file
    // (not while an operation runs).
    void appeared();
    void becameActive();
    // Check (false) or save (true) the draft text as it is now. Edits of a deleted profile are
    // not saved (they are saved as a new profile through the name sheet).
    void run(bool save);
    // Replaces the draft by the file on disk; ignored while an operation runs, so a save's
    // result cannot be overtaken by older disk text. A detached draft's edits are dropped and the
    // active profile is shown.
    void restore();
    // Makes another profile active; with `copyingDraft` the draft is first written into it.
    void switchProfile(const QString &name, bool copyingDraft);
    // Deletes a stored profile; a failure goes to Core's action error.
    void deleteProfile(const QString &name);
    // The name sheet's operation; throws what the sheet shows.
    QCoro::Task<> submitName(ProfileEdit edit, QString name);

    // Where the text editor was left when the page went, for the page built at the next visit:
    // only for the file it showed then (another profile's text starts at its top).
    void keepEditorPlace(const QString &path, const EditorPlace &place) { m_editorPlace = { path, place }; }
    std::optional<EditorPlace> editorPlace(const QString &path) const
    {
        return m_editorPlace && m_editorPlace->first == path ? std::optional(m_editorPlace->second) : std::nullopt;
    }

    // The line the check's failure names, for the text editor; none for a success or no message.
    std::optional<qint64> errorLine() const;

    // The sentence of a failure thrown by Core or the store.
    static QString describe(const std::exception_ptr &failure);

private:
    // A switch made elsewhere: a draft without unsaved edits follows it at once; one with edits
    // stays with its own profile (the page says so) until it is saved, discarded or switched back to.
    void followActiveProfile();
    // The active file into the draft, replacing a draft of another file whatever its edits (after
    // a switch the user chose here, or a discard).
    void loadActive();
    // The draft's own file: the one it was read from, else the active one.
    QString draftFile() const;
    static QCoro::Task<> runTask(QPointer<ConfigPageFlows> self, bool save, QString submitted, QString expected,
        std::optional<QString> detached);
    // A detached draft's save: checked by the core, then written over its own profile only while
    // that file still holds `expected`; never over the active profile, and no reload (the core does
    // not run it).
    static QCoro::Task<std::optional<QString>> saveDetached(
        QPointer<ConfigPageFlows> self, QString name, QString path, QString text, QString expected);
    static QCoro::Task<> switchTask(QPointer<ConfigPageFlows> self, QString name, bool copyingDraft, QString text);
    // The active file's text, or the sentence of why it cannot be read.
    std::optional<QString> readDisk(const QString &path, QString &failure) const;

    UiContext &m_context;
    ConfigDraft &m_draft;
    // A rename of the draft's own profile is under way: the file moves under the draft.
    bool m_renaming = false;
    std::optional<std::pair<QString, EditorPlace>> m_editorPlace;
};
