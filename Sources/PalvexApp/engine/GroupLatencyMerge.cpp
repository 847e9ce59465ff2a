/*
 * Combines the core's reported groups with the application's own measurements. A first pass takes
 * the core's latencies, skipping every name a local test owns. A second pass copies the merged
 * latencies and the local errors onto a copy of the reported groups.
 */
#include "engine/GroupLatencyMerge.h"

#include <limits>

MergedGroups mergeGroupLatencies(const QList<PolicyGroup> &reported, const QHash<QString, int> &latencies,
    const QHash<QString, NodeTestResult> &tests, const QSet<QString> &testingGroups,
    const QSet<QString> &testingNodes, bool preferTestResults)
{
    MergedGroups merged { latencies, {} };

    if (!preferTestResults) {
        // Every option of a group under a group test is protected, even where the same name also
        // appears in a group that is not under test.
        QSet<QString> protectedNames;
        for (const PolicyGroup &group : reported) {
            if (testingGroups.contains(group.group)) {
                for (const GroupOption &option : group.options)
                    protectedNames.insert(option.name);
            }
        }
        for (const PolicyGroup &group : reported) {
            for (const GroupOption &option : group.options) {
                // A latency beyond int is no usable latency; it is skipped like a missing one.
                if (!option.latencyMs || *option.latencyMs < std::numeric_limits<int>::min()
                    || *option.latencyMs > std::numeric_limits<int>::max())
                    continue;
                if (testingNodes.contains(option.name) || protectedNames.contains(option.name)
                    || tests.contains(option.name))
                    continue;
                merged.latencies.insert(option.name, int(*option.latencyMs));
            }
        }
    }

    merged.groups = reported;
    for (PolicyGroup &group : merged.groups) {
        for (GroupOption &option : group.options) {
            if (const auto latency = merged.latencies.constFind(option.name); latency != merged.latencies.cend()) {
                if (option.latencyMs != *latency)
                    option.latencyMs = *latency;
            }
            // A local result's error replaces the reported one whether or not preferTestResults is
            // set.
            if (const auto test = tests.constFind(option.name); test != tests.cend()) {
                if (option.error != test->error)
                    option.error = test->error;
            }
        }
    }
    return merged;
}
