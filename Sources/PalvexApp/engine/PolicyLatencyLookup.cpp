/*
 * Resolves policy names through one snapshot of the groups to what they finally lead to, and picks
 * a latency for them. The constructor indexes the first group of each name and keeps the first
 * core-reported latency per option name. It also fixes which names count as explicitly tested.
 * leaf and latency follow each group's selected name one step at a time. onlyDirect instead
 * explores every option of every group it reaches.
 */
#include "engine/PolicyLatencyLookup.h"

#include <limits>

namespace {

std::optional<int> toInt(const std::optional<qint64> &value)
{
    // A reported value that does not fit in int is dropped rather than wrapped. For example,
    // 3,000,000,000 yields none.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

} // namespace

PolicyLatencyLookup::PolicyLatencyLookup(
    const QList<PolicyGroup> &groups, QHash<QString, int> measurements, std::optional<QSet<QString>> explicitTests)
    : m_storage(groups)
    , m_measurements(std::move(measurements))
{
    m_groups.reserve(m_storage.size());
    for (qsizetype i = 0; i < m_storage.size(); ++i) {
        const PolicyGroup &group = m_storage.at(i);
        if (!m_groups.contains(group.group))
            m_groups.insert(group.group, i);
        for (const GroupOption &option : group.options) {
            const std::optional<int> reported = toInt(option.latencyMs);
            // When several groups list the same option, only the first usable report is kept.
            if (reported && !m_optionMeasurements.contains(option.name))
                m_optionMeasurements.insert(option.name, *reported);
        }
    }
    if (explicitTests) {
        m_explicitTests = std::move(*explicitTests);
    } else {
        // Without an explicit set, every measured name counts as tested, including names whose
        // measurement is -1.
        m_explicitTests.reserve(m_measurements.size());
        for (auto it = m_measurements.cbegin(); it != m_measurements.cend(); ++it)
            m_explicitTests.insert(it.key());
    }
}

const PolicyGroup *PolicyLatencyLookup::group(const QString &name) const
{
    const auto found = m_groups.constFind(name);
    // Points into m_storage, which the lookup never modifies after construction.
    return found == m_groups.cend() ? nullptr : &m_storage.at(*found);
}

std::optional<QString> PolicyLatencyLookup::leaf(const QString &name) const
{
    QSet<QString> visited;
    QString current = name;
    for (;;) {
        // A repeat means a selection cycle. For example, if A selects B and B selects A, the walk
        // meets A again and returns none.
        if (visited.contains(current))
            return std::nullopt;
        visited.insert(current);
        const PolicyGroup *found = group(current);
        // A relay group is an endpoint: its selection is not followed.
        if (!found || found->type == relayType)
            return current;
        current = found->selected;
    }
}

std::optional<int> PolicyLatencyLookup::latency(const QString &name) const
{
    const std::optional<QString> end = leaf(name);
    if (!end)
        return std::nullopt;
    // When the name is already its own leaf, there is no chain to walk.
    if (name != *end) {
        // The leaf was reached without a cycle, so this walk ends before it.
        QString current = name;
        for (;;) {
            // A name needs both an explicit test and a stored measurement. Being in the set alone
            // is not enough.
            if (m_explicitTests.contains(current)) {
                const auto measured = m_measurements.constFind(current);
                if (measured != m_measurements.cend())
                    return *measured;
            }
            const PolicyGroup *found = group(current);
            if (!found)
                break;
            current = found->selected;
            // Stops before the leaf, so the leaf's measurement is taken only by the fallbacks
            // below.
            if (current == *end)
                break;
        }
    }
    // Fallback order is the leaf's measurement, then the name's own, then the reported value for
    // the name, then for the leaf. For example, if P selects node N, has no explicit test, and N
    // measured 120, the result is 120.
    if (const auto it = m_measurements.constFind(*end); it != m_measurements.cend())
        return *it;
    if (const auto it = m_measurements.constFind(name); it != m_measurements.cend())
        return *it;
    if (const auto it = m_optionMeasurements.constFind(name); it != m_optionMeasurements.cend())
        return *it;
    if (const auto it = m_optionMeasurements.constFind(*end); it != m_optionMeasurements.cend())
        return *it;
    return std::nullopt;
}

bool PolicyLatencyLookup::onlyDirect(const QString &name) const
{
    QList<QString> stack { name };
    QSet<QString> seen;
    bool answer = false;
    while (!stack.isEmpty()) {
        // Depth-first, taking the most recently pushed option first.
        const QString current = stack.takeLast();
        // The seen set ends cycles and visits a group shared by several paths only once.
        if (seen.contains(current))
            continue;
        seen.insert(current);
        if (current == direct) {
            answer = true;
        } else if (current == reject) {
            // leads nowhere, allowed
        } else if (const PolicyGroup *found = group(current)) {
            for (const GroupOption &option : found->options)
                stack.append(option.name);
        } else {
            // Any name that is neither DIRECT, REJECT nor a group, such as a node, ends the search
            // with false at once.
            return false;
        }
    }
    // True only if DIRECT was met. A policy that reaches only REJECT, or only groups with no
    // options, yields false.
    return answer;
}
