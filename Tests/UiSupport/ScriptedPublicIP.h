// Exit address commands recorded instead of run: "refreshIPInfo forced|due", into a list of the
// fake's own or one it shares with other fakes.
#pragma once

#include "engine/PublicIPCommands.h"

#include <QStringList>

class ScriptedPublicIP final : public PublicIPCommands {
    QStringList m_own;

public:
    ScriptedPublicIP() : calls(m_own) { }
    explicit ScriptedPublicIP(QStringList &shared) : calls(shared) { }
    ScriptedPublicIP(const ScriptedPublicIP &) = delete;
    ScriptedPublicIP &operator=(const ScriptedPublicIP &) = delete;

    QStringList &calls;

    void refreshIPInfo(bool force) override
    {
        calls << QStringLiteral("refreshIPInfo ") + (force ? QStringLiteral("forced") : QStringLiteral("due"));
    }
};
