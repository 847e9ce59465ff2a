// The network kinds' conditions and default exit as operations on the edited group. Conditions are
// parameters of the group line: every write reads them afresh and writes the whole list back in
// canonical form where the first of them stood, so other parameters never move.
#include "GroupEditorState.h"

#include "config/StrategyValidationMessages.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The rows at `rows` (positions of `list`) moved, in their order, before `destination` of the list
// as it was; nothing when no row is inside the list or the destination is outside it.
template <typename T>
std::optional<QList<T>> moved(const QList<T> &list, QList<int> rows, int destination)
{
    const qsizetype count = list.size();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.removeIf([count](int row) { return row < 0 || row >= count; });
    if (rows.isEmpty() || destination < 0 || destination > count)
        return std::nullopt;
    QList<T> taken;
    QList<T> rest;
    int before = 0;
    for (qsizetype i = 0, r = 0; i < count; ++i) {
        if (r < rows.size() && rows[r] == i) {
            taken.append(list[i]);
            if (i < destination)
                ++before;
            ++r;
        } else {
            rest.append(list[i]);
        }
    }
    const qsizetype at = destination - before;
    return rest.first(at) + taken + rest.sliced(at);
}

} // namespace

QStringList GroupEditorState::networkPolicies() const
{
    QStringList all = m_policies;
    for (const SubscriptionNode &node : m_nodes)
        all.append(node.id);
    all += m_group.referencedPolicies();
    QStringList offered;
    QSet<QString> seen;
    for (const QString &policy : std::as_const(all)) {
        if (policy.isEmpty() || policy == m_group.name || seen.contains(policy))
            continue;
        seen.insert(policy);
        offered.append(policy);
    }
    return offered;
}

QString GroupEditorState::defaultPolicy() const
{
    return m_group.parameter(u"default").value_or(QString());
}

void GroupEditorState::setDefaultPolicy(const QString &policy)
{
    ConfigGroup next = m_group;
    next.setParameter(u"default"_s, policy);
    commit(std::move(next));
}

QString GroupEditorState::mapping(int index, MappingField field) const
{
    const QList<ConfigGroup::NetworkMapping> list = m_group.networkMappings();
    if (index < 0 || index >= list.size())
        return {};
    const ConfigGroup::NetworkMapping &mapping = list[index];
    switch (field) {
    case MappingField::kind:
        return mapping.kind;
    case MappingField::pattern:
        return mapping.pattern;
    case MappingField::policy:
        return mapping.policy;
    }
    return {};
}

void GroupEditorState::setMapping(int index, MappingField field, const QString &value)
{
    QList<ConfigGroup::NetworkMapping> list = m_group.networkMappings();
    if (index < 0 || index >= list.size())
        return;
    // The line cannot hold these in a condition: "=" and "," cut it, a quote swallows the
    // parameters after it. Writing them would change the condition's exit or its neighbours, so
    // the group keeps its last good text and the footer says why until a good one comes.
    static const QString unwritable = u"=,\"\r\n"_s;
    if (field != MappingField::kind
        && std::any_of(value.cbegin(), value.cend(), [](QChar c) { return unwritable.contains(c); })) {
        m_conditionRefused = true;
        setError(StrategyValidationMessages::invalidMapping());
        return;
    }
    if (m_conditionRefused) { // good text again, even the one the group still holds
        m_conditionRefused = false;
        setError(std::nullopt);
    }
    ConfigGroup::NetworkMapping &mapping = list[index];
    switch (field) {
    case MappingField::kind:
        mapping.kind = value.trimmed().toUpper();
        break;
    case MappingField::pattern:
        mapping.pattern = value.trimmed();
        break;
    case MappingField::policy:
        mapping.policy = value.trimmed();
        break;
    }
    ConfigGroup next = m_group;
    next.setNetworkMappings(list);
    commit(std::move(next));
}

void GroupEditorState::addCondition()
{
    QList<ConfigGroup::NetworkMapping> list = m_group.networkMappings();
    const QString fallback = defaultPolicy();
    list.append({u"SSID"_s, QString(), fallback.isEmpty() ? u"DIRECT"_s : fallback, false});
    ConfigGroup next = m_group;
    next.setNetworkMappings(list);
    commit(std::move(next));
}

void GroupEditorState::moveConditions(QList<int> rows, int destination)
{
    const std::optional<QList<ConfigGroup::NetworkMapping>> list
        = moved(m_group.networkMappings(), std::move(rows), destination);
    if (!list)
        return;
    ConfigGroup next = m_group;
    next.setNetworkMappings(*list);
    commit(std::move(next));
}

void GroupEditorState::removeCondition(int index)
{
    QList<ConfigGroup::NetworkMapping> list = m_group.networkMappings();
    if (index < 0 || index >= list.size())
        return;
    list.removeAt(index);
    ConfigGroup next = m_group;
    next.setNetworkMappings(list);
    commit(std::move(next));
}
