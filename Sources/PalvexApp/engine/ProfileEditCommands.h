// Edits of the active profile by the policies and nodes pages; each answers none on success, else
// the message to show. The guarded ones write only over `expected`, the text read from `path`
// when the edit began.
#pragma once

#include "config/ConfigGroup.h"
#include "config/PolicyOrganization.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class ProfileEditCommands {
public:
    virtual ~ProfileEditCommands() = default;
    // A proxy line, or a share link, added under a free name.
    virtual QCoro::Task<std::optional<QString>> addNode(QString input) = 0;
    virtual QCoro::Task<std::optional<QString>> removeEntry(QString name, bool isSubscription) = 0;
    virtual QCoro::Task<std::optional<QString>> makeDefaultPolicy(QString group, QString path, QString expected) = 0;
    virtual QCoro::Task<std::optional<QString>> linkPolicyRule(
        QString group, PolicyGroupUse usage, QString path, QString expected) = 0;
    // Writes a proxy chain over the text its editor started from (a new one without originalName).
    virtual QCoro::Task<std::optional<QString>> saveProxyChain(
        ConfigGroup chain, std::optional<QString> originalName, QString path, QString expected) = 0;
    virtual QCoro::Task<std::optional<QString>> deleteProxyChain(QString name, QString path, QString expected) = 0;
};
