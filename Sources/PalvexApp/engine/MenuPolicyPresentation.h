// Pure functions over the policy groups and the node catalog for menus and latency tests: which
// names to measure, with which test URL, and how a group's selection reads in a menu.
#pragma once

#include "api/PolicyGroup.h"
#include "api/SubscriptionModels.h"
#include "engine/PolicyLatencyLookup.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace MenuPolicyPresentation {

inline const QString rejectLabel = QStringLiteral("拒绝连接");
inline const QString onlyDirectLabel = QStringLiteral("仅直连");
inline const QString directLabel = QStringLiteral("本机直连");
inline const QString relaySeparator = QStringLiteral(" → ");

// The names latency tests measure: the leaves of `preferred` first, then every node, relay group
// and option in ascending scalar order, each once under its catalog id; groups other than relays
// and REJECT are never measured themselves.
QStringList testCandidates(const QList<PolicyGroup> &groups, const QList<SubscriptionNode> &nodes, const QStringList &preferred);

// The test URL per name: the first group with a URL that lists it decides; a catalog node takes the
// URL of the first of its names that has one, for its id and every alias.
QHash<QString, QString> probeURLs(const QList<PolicyGroup> &groups, const QList<SubscriptionNode> &nodes);

// What a group's entry in the menu says about its selection.
QString selectionLabel(const PolicyGroup &group, const PolicyLatencyLookup &lookup);

} // namespace MenuPolicyPresentation

// A latency for display: "未测试", "失败" for a failed test, else "<n> ms".
QString latencyText(std::optional<int> ms);
