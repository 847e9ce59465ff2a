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
    // Starts a pass of automatic tests when one may start and a name is due.
    virtual void scheduleAutomaticTests(bool force) = 0;
    // Lets the automatic tests run from now on: loads the catalog, then asks for a pass.
    virtual void enableAutomaticTests() = 0;
};
