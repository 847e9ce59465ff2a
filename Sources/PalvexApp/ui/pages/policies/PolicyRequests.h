// What the policies page opens its two sheets with: the profile path and the exact text read from
// it when the user chose the action. Every write the sheets make expects that text on disk, so an
// edit made elsewhere in the meantime is refused, never overwritten. Never updated once made.
#pragma once

#include "api/PolicyGroup.h"
#include "config/ConfigGroup.h"
#include "config/PolicyOrganization.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class Core;

// Creating, editing or copying one policy group (PolicyGroupSaveSheet).
struct PolicyEditRequest {
    QUuid id = QUuid::createUuid();
    QString path;
    QString text;
    ConfigGroup group;
    std::optional<QString> originalName; // absent for a new group and for a copy
    QList<PolicyGroup> knownGroups;      // Core's live groups at that moment

    // Reads the active profile now. A profile that cannot be read opens no sheet: its read error
    // goes to Core's lastActionError and nothing comes back.
    static std::optional<PolicyEditRequest> make(Core &core, ConfigGroup group, std::optional<QString> originalName);
};

// A group's references and execution chain, or the form linking a dedicated rule to it
// (PolicyReferencesSheet).
struct PolicyReferenceRequest {
    QUuid id = QUuid::createUuid();
    QString name;
    PolicyOrganization organization; // the page's, as built from its snapshot of the profile
    bool linkRule = false;           // the rule form, else the references view
    QString path;
    QString text;

    // Reads the active profile now; nothing (and Core's lastActionError set) when it cannot be read.
    static std::optional<PolicyReferenceRequest> make(Core &core, QString name, PolicyOrganization organization,
                                                      bool linkRule);
};
