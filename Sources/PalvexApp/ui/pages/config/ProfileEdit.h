// A pending edit of the profile list that asks for a name: duplicating a profile, renaming one,
// or creating one from the draft.
#pragma once

#include <QString>

struct ProfileEdit {
    enum class Kind { duplicate, rename, create };
    Kind kind = Kind::create;
    QString name; // the source of a duplicate, the old name of a rename; empty for create

    static ProfileEdit duplicate(QString source) { return { Kind::duplicate, std::move(source) }; }
    static ProfileEdit rename(QString old) { return { Kind::rename, std::move(old) }; }
    static ProfileEdit create() { return { Kind::create, {} }; }
    // Tells two pending edits apart: "duplicate:<name>", "rename:<name>" or "create".
    QString id() const
    {
        switch (kind) {
        case Kind::duplicate: return QStringLiteral("duplicate:") + name;
        case Kind::rename: return QStringLiteral("rename:") + name;
        case Kind::create: break;
        }
        return QStringLiteral("create");
    }
    bool operator==(const ProfileEdit &) const = default;
};
