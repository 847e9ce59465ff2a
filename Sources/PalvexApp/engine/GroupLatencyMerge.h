// Merging a group list from the core with the application's own latency measurements.
#pragma once

#include "api/PolicyGroup.h"
#include "api/TestResults.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

struct MergedGroups {
    QHash<QString, int> latencies; // the measurements with the core's latencies taken in
    QList<PolicyGroup> groups; // the groups as published: options show the merged latencies
};

// Takes the latencies the core reports into `latencies`, except for names under test, options of
// groups under a group test, names with a local test result and options without a latency (the
// last reported occurrence wins); with `preferTestResults` it takes none. Each option then shows
// the merged latency (else the reported one) and the local result's error (else the reported one).
MergedGroups mergeGroupLatencies(const QList<PolicyGroup> &reported, const QHash<QString, int> &latencies,
    const QHash<QString, NodeTestResult> &tests, const QSet<QString> &testingGroups,
    const QSet<QString> &testingNodes, bool preferTestResults);
