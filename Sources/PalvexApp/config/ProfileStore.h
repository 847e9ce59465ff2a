// The profiles directory: one <name>.conf per profile, each with an optional side file
// <name>.conf.selections.json written by the core, and <name>.conf.previous where a copied draft
// replaced the profile (never listed; a rename moves and a delete removes both with their
// profile, a duplicate copies only the side file). Lists, reads, creates, duplicates, renames and
// deletes profiles, replaces a profile's text only while it still holds what the caller expects,
// and keeps the active profile's name under `activeProfileName`. Holds no cache: every call looks
// at the directory afresh. Main thread only.
//
// Failures are thrown: ProfileStore::StoreError for the four refusals, APIError for a guarded
// write that found other text, FileError (Platform/FileOps.h) for the file system.
#pragma once

#include "Platform/FileOps.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class Defaults;

class ProfileStore : public QObject {
    Q_OBJECT
public:
    struct StoreError {
        enum Kind { invalidName, duplicateName, missingProfile, activeProfile };
        Kind kind;

        QString message() const; // the fixed sentence shown to the user
        bool operator==(const StoreError &) const = default;
    };

    static inline const QString activeProfileKey = QStringLiteral("activeProfileName");
    // NAME_MAX is 255 bytes and the side file adds ".conf.selections.json" (21 bytes).
    static constexpr qsizetype maxNameBytes = 234;

    // Creates the directory if needed; when it holds no profile, copies the legacy single profile
    // (`migratingFrom`, else "palvex.conf" beside the directory) in as "Default"; then picks the
    // active profile: the stored name when it is listed, else the first name. Throws when the
    // directory cannot be made, the migration fails or no profile is left.
    ProfileStore(QString baseDirectory, Defaults *defaults, std::optional<QString> migratingFrom = std::nullopt,
                 std::shared_ptr<FileOps> files = nullptr, QObject *parent = nullptr);

    QString baseDirectory() const { return m_baseDirectory; }
    QString activeName() const { return m_activeName; }

    // Throws StoreError::invalidName for an empty name, surrounding white space, a leading or
    // trailing ".", a ".conf" ending (any case), more than 234 UTF-8 bytes, a path or wildcard
    // character (slash, backslash, colon, angle brackets, double quote, bar, question mark, star),
    // or a control, format or unpaired surrogate character.
    static void validateName(const QString &name);
    static bool isValidName(const QString &name);
    // validateName, then no directory entry may be named <name>.conf in any letter case.
    void validateAvailableName(const QString &name);
    // Whether two names are one name (equal, or canonically equivalent).
    static bool sameName(const QString &a, const QString &b);

    // Unique, ordered as a file manager orders names (case-insensitive, digit runs by value).
    QStringList names();
    // The profile's file (keeping its own extension's case), or <base>/<name>.conf. Never throws.
    QString url(const QString &name);
    // The side file of a profile file.
    static QString sideFile(const QString &profileFile) { return profileFile + QStringLiteral(".selections.json"); }
    // Where a profile file's text is kept when another text replaces it whole.
    static QString previousFile(const QString &profileFile) { return profileFile + QStringLiteral(".previous"); }

    QString read(const QString &name);
    void replace(const QString &name, const QString &contents, const QString &expected);
    // As replace, after copying the file's bytes to its previousFile (over an earlier copy);
    // answers that path. Nothing is replaced when the copy cannot be written.
    QString replaceKeepingPrevious(const QString &name, const QString &contents, const QString &expected);
    void create(const QString &name, const QString &contents);
    void duplicate(const QString &name, const QString &as);
    // With its side file and previous copy; when one of them cannot move (an entry in the way under
    // the new name), whatever moved goes back and the failure is thrown.
    void rename(const QString &name, const QString &to);
    // With its side file and previous copy; refuses the active profile. When anything cannot be
    // removed, the profile stays and the companions already removed are written back.
    void remove(const QString &name);
    void activate(const QString &name);

    // The message of a failure thrown by the store (or nothing for a foreign exception).
    static std::optional<QString> messageOf(const std::exception_ptr &failure);

    // A profile file's text, decoded as strict UTF-8; throws FileError for a failed read or
    // undecodable bytes.
    static QString readText(FileOps &files, const QString &path);
    // The text for an edit that writes a whole new text: a missing file is the empty text; an
    // unreadable one is nothing, with `error` set (it must never be replaced by a text made of the
    // new entry alone).
    static std::optional<QString> readTextForEdit(FileOps &files, const QString &path, QString &error);

private:
    struct ProfileFile {
        QString fileName;
        QString baseName;
    };
    QList<ProfileFile> profileFiles();
    QString checkListed(const QString &name); // returns the listed form of the name
    QString readText(const QString &path) { return readText(*m_files, path); }

    QString m_baseDirectory;
    Defaults *m_defaults;
    std::shared_ptr<FileOps> m_files;
    QString m_activeName;
};
