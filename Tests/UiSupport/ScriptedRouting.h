// Routing commands recorded instead of run: "select <group> <option>", "setMode <mode>",
// "selectGlobal <option>", into a list of the fake's own or one it shares with other fakes, so a
// test reads every call of a view in order.
#pragma once

#include "engine/RoutingCommands.h"

#include <QStringList>

class ScriptedRouting final : public RoutingCommands {
    QStringList m_own;

public:
    ScriptedRouting() : calls(m_own) { }
    explicit ScriptedRouting(QStringList &shared) : calls(shared) { }
    ScriptedRouting(const ScriptedRouting &) = delete;
    ScriptedRouting &operator=(const ScriptedRouting &) = delete;

    QStringList &calls;

    void selectOption(const QString &group, const QString &option) override
    {
        calls << QStringLiteral("select ") + group + u' ' + option;
    }
    void changeMode(const QString &mode) override { calls << QStringLiteral("setMode ") + mode; }
    void selectGlobal(const QString &option) override { calls << QStringLiteral("selectGlobal ") + option; }
};
