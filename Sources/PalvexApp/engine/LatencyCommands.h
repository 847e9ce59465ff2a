// What a view may ask of the latency tests.
#pragma once

#include <QString>
#include <QStringList>

class LatencyCommands {
public:
    virtual ~LatencyCommands() = default;
    virtual void testAll() = 0;
    virtual void testGroup(const QString &group) = 0;
    virtual void testNode(const QString &node) = 0;
    virtual void testNodes(const QStringList &nodes) = 0;
    virtual void scheduleAutomaticLatencyTests(bool force) = 0;
    virtual void enableAutomaticLatencyTesting() = 0;
};
