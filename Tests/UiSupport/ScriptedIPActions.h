// Operations the IP information card starts, recorded instead of run; setIPv6 answers from a script.
#pragma once

#include "IdleUiParts.h"
#include "ScriptedPublicIP.h"

#include <QStringList>

#include <optional>

struct ScriptedIPActions : IdleCoreActions, NoConfigCommands {
    ScriptedIPActions() { config = this; }
    // In order: "refreshIPInfo forced|due", "setIPv6 on|off".
    QStringList calls;
    ScriptedPublicIP publicIP { calls };
    // What setIPv6 answers: none, or the message of a failure.
    std::optional<QString> ipv6Failure;

    PublicIPCommands &publicIPCommands() override { return publicIP; }
    QCoro::Task<std::optional<QString>> setIPv6(bool on) override
    {
        calls << QStringLiteral("setIPv6 ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
        // A copy: QCoro 0.8 moves from an lvalue given to co_return, which would empty the script.
        co_return std::optional<QString>(ipv6Failure);
    }
};
