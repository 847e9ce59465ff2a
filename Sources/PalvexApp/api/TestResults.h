// Results of latency tests: of one node (POST /v1/nodes/<node>/test, the core's `probe`) and of a
// whole policy group (the end of a streamed group test).
#pragma once

#include "api/PolicyGroup.h"

#include <QList>
#include <QString>

#include <optional>

namespace Wire {
class ObjectReader;
}

struct NodeTestResult {
    QString node;
    std::optional<QString> outbound; // the leaf that carried the test
    bool ok = false;
    std::optional<quint64> connectMs;
    std::optional<qint64> latencyMs;
    std::optional<qint64> status; // HTTP status of the test request
    std::optional<QString> error;
    std::optional<QString> testURL;

    static NodeTestResult fromJson(const Wire::ObjectReader &object);
    bool operator==(const NodeTestResult &) const = default;
};

struct GroupTestResult {
    QString tested;
    QString selected; // the option in force after the test
    QList<GroupOption> results;
    std::optional<QString> testURL;

    static GroupTestResult fromJson(const Wire::ObjectReader &object);
    bool operator==(const GroupTestResult &) const = default;
};
