// Latency test commands recorded instead of run: "testAll", "testGroup <group>", "testNode <node>",
// "testNodes <nodes joined by ,>", "schedule forced|due", "enableAutomatic", into a list of the
// fake's own or one it shares with other fakes.
#pragma once

#include "engine/LatencyCommands.h"

#include <QStringList>

class ScriptedLatency final : public LatencyCommands {
    QStringList m_own;

public:
    ScriptedLatency() : calls(m_own) { }
    explicit ScriptedLatency(QStringList &shared) : calls(shared) { }
    ScriptedLatency(const ScriptedLatency &) = delete;
    ScriptedLatency &operator=(const ScriptedLatency &) = delete;

    QStringList &calls;

    void testAll() override { calls << QStringLiteral("testAll"); }
    void testGroup(const QString &group) override { calls << QStringLiteral("testGroup ") + group; }
    void testNode(const QString &node) override { calls << QStringLiteral("testNode ") + node; }
    void testNodes(const QStringList &nodes) override { calls << QStringLiteral("testNodes ") + nodes.join(u','); }
    void scheduleAutomaticTests(bool force) override
    {
        calls << QStringLiteral("schedule ") + (force ? QStringLiteral("forced") : QStringLiteral("due"));
    }
    void enableAutomaticTests() override { calls << QStringLiteral("enableAutomatic"); }
};
