// What opens the chain editor: the chain (an existing one, or a new one with two empty hops) with
// the profile path and text of the moment it was made. The editor saves against that text, so a
// save fails cleanly when the profile changed in between. Never updated once made.
#pragma once

#include "config/ConfigGroup.h"

#include <QString>
#include <QUuid>

#include <optional>

class Core;

struct ChainEditorRequest {
    QUuid id = QUuid::createUuid(); // the sheet is presented for, and keyed by, this id
    ConfigGroup group;
    QString path;
    QString text;
    std::optional<QString> originalName; // absent for a new chain

    // Reads the active profile now. A profile that cannot be read opens no editor: its read error
    // goes to Core's lastActionError and nothing comes back (an empty snapshot would let the save
    // replace the whole profile with one chain).
    static std::optional<ChainEditorRequest> make(Core &core, const std::optional<ConfigGroup> &group);
};
