/*
 * Answers questions about a profile's policies and checks edits to its policy groups.
 * PolicyOrganization indexes, once in its constructor, the document's rules by policy and the
 * core's live groups by name and by the groups that offer each name. From those indexes it builds
 * usage texts, the path a connection follows (chain, outboundPath) and owned copies of groups.
 * PolicyChanges holds no state: upsert validates a group, renames references, writes its line,
 * rejects cycles and then applies the chosen use. Every step parses the text anew and returns
 * serialised text; refusals are thrown as APIError with a fixed sentence and no status.
 */
#include "config/PolicyOrganization.h"

#include "api/APIError.h"
#include "api/NodeReference.h"
#include "config/ConfigText.h"
#include "config/PolicyMessages.h"

#include "Platform/Text.h"

#include <QStringBuilder>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// More names than this on the way to a name make its walk a cycle.
constexpr qsizetype maxChainDepth = 15;
// Relays of relays multiply: a walk names at most this many policies in all, then ends its path
// with "循环引用" like a walk that went too deep.
constexpr qsizetype maxChainNames = 256;

[[noreturn]] void refuse(const QString &message)
{
    // Declared noreturn, so the checks that call it need no return of their own afterwards.
    throw APIError { message, std::nullopt };
}

} // namespace

// MARK: PolicyGroupUse

const QList<PolicyGroupUse::Mode> &PolicyGroupUse::allModes()
{
    // This order is also the order in which modeFromRawValue tries the raw values.
    static const QList<Mode> modes { Mode::available, Mode::defaultExit, Mode::rule };
    return modes;
}

QString PolicyGroupUse::rawValue(Mode mode)
{
    switch (mode) {
    case Mode::available:
        return u"available"_s;
    case Mode::defaultExit:
        return u"defaultExit"_s;
    case Mode::rule:
        return u"rule"_s;
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

std::optional<PolicyGroupUse::Mode> PolicyGroupUse::modeFromRawValue(QStringView rawValue)
{
    // The match is exact: "defaultExit" maps to Mode::defaultExit, while "DefaultExit" gives
    // nullopt.
    for (Mode m : allModes())
        if (PolicyGroupUse::rawValue(m) == rawValue)
            return m;
    return std::nullopt;
}

// MARK: PolicyOrganization

PolicyOrganization::PolicyOrganization(StructuredConfig document, QList<PolicyGroup> groups,
                                       QList<SubscriptionNode> nodes)
    : m_document(std::move(document))
    , m_groups(std::move(groups))
    , m_nodes(std::move(nodes))
{
    for (const StructuredConfig::RuleEntry &entry : m_document.rules()) {
        // The first FINAL rule decides the default exit. Every rule, FINAL or not, is still filed
        // under its policy.
        if (!m_defaultPolicy && entry.value.isFinal())
            m_defaultPolicy = entry.value.policy;
        m_rulesByPolicy[entry.value.policy].append(entry.value);
    }
    for (const PolicyGroup &group : m_groups) {
        // When the core lists a group name twice, the first entry is kept for lookups.
        if (!m_byName.contains(group.group))
            m_byName.insert(group.group, group);
        QSet<QString> offered;
        for (const GroupOption &option : group.options) {
            // A name a group offers twice counts once, and each parent group is listed once per
            // policy.
            if (offered.contains(option.name))
                continue;
            offered.insert(option.name);
            QStringList &parents = m_parentsByPolicy[option.name];
            // A group listed twice by the core still counts once per name.
            if (!parents.contains(group.group))
                parents.append(group.group);
        }
    }
    for (const StructuredConfig::GroupEntry &entry : m_document.groups())
        if (entry.value.parameter(u"policy-path"))
            m_legacySources.insert(entry.value.name);
}

QString PolicyOrganization::usage(const QString &policy) const
{
    namespace M = PolicyMessages;
    QStringList parts;
    if (m_defaultPolicy == policy)
        parts.append(M::usageDefaultExit);
    // FINAL rules are left out of the count because the default exit already reports them. A
    // default exit with 3 other rules and 2 parent groups reads "默认出口 · 规则引用 3 · 组引用 2".
    const QList<ConfigRule> rules = m_rulesByPolicy.value(policy);
    const auto ruleCount = std::count_if(rules.cbegin(), rules.cend(), [](const ConfigRule &r) { return !r.isFinal(); });
    if (ruleCount > 0)
        parts.append(M::usageRulesPrefix % QString::number(ruleCount));
    if (const qsizetype parents = m_parentsByPolicy.value(policy).size(); parents > 0)
        parts.append(M::usageGroupsPrefix % QString::number(parents));
    return parts.isEmpty() ? M::usageNone : parts.join(M::usageSeparator);
}

QStringList PolicyOrganization::chain(const QString &policy) const
{
    // One budget is shared by every branch of the walk, relay members included.
    qsizetype budget = maxChainNames;
    return walk(policy, {}, budget);
}

QStringList PolicyOrganization::outboundPath(const QString &mode, const QString &globalSelection) const
{
    static const QString direct = QStringLiteral("DIRECT");
    // "direct" gives ["DIRECT"] and "global" walks the selection. Any other mode walks the default
    // exit, or just "DIRECT" when there is no FINAL rule.
    if (mode == u"direct")
        return { direct };
    if (mode == u"global")
        return chain(globalSelection);
    return chain(m_defaultPolicy.value_or(direct));
}

QStringList PolicyOrganization::walk(const QString &name, const QStringList &seen, qsizetype &budget) const
{
    namespace M = PolicyMessages;
    // The path ends in the cycle text when the name is already on the path, when more than 15
    // names precede it, or when the name budget is spent.
    if (seen.contains(name) || seen.size() > maxChainDepth || budget <= 0)
        return { M::chainCycle };
    --budget;
    const auto found = m_byName.constFind(name);
    // Names that are not live groups (nodes, DIRECT) end the path as themselves; they still cost
    // one name of the budget.
    if (found == m_byName.cend())
        return { name };
    const PolicyGroup &group = *found;
    // Load-balance and smart groups pick per connection, so the path stops at a label instead of a
    // member.
    if (group.type == u"load-balance")
        return { name, M::chainLoadBalance };
    if (group.type == u"smart")
        return { name, M::chainSmart };

    QStringList path { name };
    QStringList inner = seen;
    inner.append(name);
    // Every relay member is walked in order and the results are appended flat: relay R of nodes A
    // and B gives ["R", "A", "B"].
    if (group.type == u"relay") {
        for (const GroupOption &option : group.options) {
            path.append(walk(option.name, inner, budget));
            if (budget <= 0 && path.last() == M::chainCycle)
                break; // out of names: the walks of the options left would end the same way
        }
        return path;
    }
    if (group.options.isEmpty())
        return path;
    // The selected option is followed; when the selection is not among the options, the first one
    // is. For options X and Y with "Z" selected, the walk follows X.
    auto chosen = std::find_if(group.options.cbegin(), group.options.cend(),
                               [&](const GroupOption &option) { return option.name == group.selected; });
    if (chosen == group.options.cend())
        chosen = group.options.cbegin();
    path.append(walk(chosen->name, inner, budget));
    return path;
}

std::optional<QString> PolicyOrganization::importedSource(QStringView name)
{
    const std::optional<NodeReference::Parts> parts = NodeReference::split(name);
    if (!parts)
        return std::nullopt;
    return NodeReference::decodePart(parts->source);
}

ConfigGroup PolicyOrganization::ownedCopy(const PolicyGroup &live, const QString &newName) const
{
    std::optional<ConfigGroup> written;
    // The first line written under the live group's name is used.
    for (const StructuredConfig::GroupEntry &entry : m_document.groups()) {
        if (entry.value.name == live.group) {
            written = entry.value;
            break;
        }
    }
    // A written group without policy-path is copied whole, parameters included, under the new
    // name.
    if (written && !written->parameter(u"policy-path")) {
        ConfigGroup copy = *written;
        copy.name = newName;
        return copy;
    }

    ConfigGroup copy;
    copy.name = newName;
    copy.type = live.type;
    if (written) {
        // A written subscription group keeps its members and draws from its own sources plus its
        // own name: sources ["A"] under the name "S" give use=A|S.
        copy.members = written->members;
        QStringList sources = written->sources();
        if (!sources.contains(written->name))
            sources.append(written->name);
        copy.setParameter(u"use"_s, sources.join(u'|'));
    } else {
        // For a group that is not written in the text, each option becomes the id of the first
        // catalogue node whose aliases contain it, limited to the source decoded from the group's
        // name when there is one. Otherwise the option name stays.
        const std::optional<QString> source = importedSource(live.group);
        for (const GroupOption &option : live.options) {
            QString member = option.name;
            for (const SubscriptionNode &node : m_nodes) {
                if (!node.aliases || !node.aliases->contains(option.name))
                    continue;
                if (source && node.source != *source)
                    continue;
                member = node.id;
                break;
            }
            copy.members.append(member);
        }
    }
    // The live url and interval are set through setParameter, while the tolerance and the extra
    // parameters are appended as given.
    if (live.url)
        copy.setParameter(u"url"_s, *live.url);
    if (live.interval)
        copy.setParameter(u"interval"_s, QString::number(*live.interval));
    if (live.tolerance)
        copy.parameters.append(u"tolerance="_s % QString::number(*live.tolerance));
    if (live.parameters)
        copy.parameters.append(*live.parameters);
    if (copy.isNetworkEnvironment())
        copy.members.clear();
    return copy;
}

// MARK: PolicyChanges

void PolicyChanges::validateName(const QString &name)
{
    static const QStringList reservedPrefixes { u"@"_s, u"#"_s, u";"_s, u"//"_s, u"["_s };
    // A name must read back as itself wherever it is written. The core trims only spaces and
    // tabs, so other white space at either end, or nothing but white space, cannot; nor can an
    // unbalanced parenthesis or quote, which changes how the rest of a rule or group line is split.
    QStringView core = name;
    // Only spaces and tabs are stripped, mirroring the core. Other white space left at either end
    // is refused, as are names that are empty after trimming and " DIRECT ".
    while (!core.isEmpty() && (core.front() == u' ' || core.front() == u'\t'))
        core = core.sliced(1);
    while (!core.isEmpty() && (core.back() == u' ' || core.back() == u'\t'))
        core.chop(1);
    // Balance is checked on the whole name, not just the trimmed core.
    bool refused = core == u"DIRECT" || core == u"REJECT" || core.isEmpty() || Text::isWhitespace(core.front())
        || Text::isWhitespace(core.back()) || !Text::isBalanced(name);
    for (const QString &prefix : reservedPrefixes)
        refused = refused || core.startsWith(prefix); // " #x" is read as a comment all the same
    // These characters are refused anywhere in the name, not only at its ends.
    for (QChar c : { u',', u'=', u'\r', u'\n', u'"' })
        refused = refused || name.contains(c);
    if (refused)
        refuse(PolicyMessages::invalidGroupName);
}

QString PolicyChanges::upsert(const ConfigGroup &group, const std::optional<QString> &originalName,
                              const PolicyGroupUse &use, const QString &text, const QList<PolicyGroup> &knownGroups)
{
    // Both validations come before the text is parsed, so a refused group never touches the
    // document.
    validateName(group.name);
    if (const std::optional<QString> problem = group.strategyValidationError())
        refuse(*problem);

    StructuredConfig document(text);
    std::optional<int> line;
    if (originalName) {
        for (const StructuredConfig::GroupEntry &entry : document.groups()) {
            if (entry.value.name == *originalName) {
                line = entry.id;
                break;
            }
        }
        // The original name no longer names any group line in the text.
        if (!line)
            refuse(PolicyMessages::groupDeleted);
    }

    const bool renamed = originalName && *originalName != group.name;
    // A new name or a changed name must be free among the live groups and among the entry keys of
    // the text. Keeping its own name skips this check.
    if (!originalName || renamed) {
        const bool liveName = std::any_of(knownGroups.cbegin(), knownGroups.cend(),
                                          [&](const PolicyGroup &live) { return live.group == group.name; });
        if (liveName || ConfigText::names(text).contains(group.name))
            refuse(PolicyMessages::nameTaken);
    }
    // References are renamed before the group is written. The group's own line is excluded because
    // setGroup replaces it.
    if (renamed)
        renameReferences(*originalName, group.name, document, line);

    document.setGroup(group, line);
    // On a rename the old name's live entry is dropped, so it is not counted next to the renamed
    // line when cycles are checked.
    rejectCycles(group.name, document, knownGroups, renamed ? originalName : std::nullopt);

    const QString saved = document.serialise();
    // The chosen use is applied to the saved text, which each of setDefault and associate parses
    // again.
    switch (use.mode) {
    case PolicyGroupUse::Mode::available:
        return saved;
    case PolicyGroupUse::Mode::defaultExit:
        return setDefault(group.name, saved);
    case PolicyGroupUse::Mode::rule:
        return associate(group.name, use, saved);
    }
    return saved;
}

void PolicyChanges::renameReferences(const QString &from, const QString &to, StructuredConfig &document,
                                     std::optional<int> exceptLine)
{
    // Rewriting a line in place keeps every other line's index, so the listed ids stay valid. The
    // lines are replaced directly: setGroup and setRule list the whole section again on every call,
    // which made renaming a policy used by thousands of rules take minutes.
    for (const StructuredConfig::GroupEntry &entry : document.groups()) {
        // With no line given, exceptLine is nullopt, which matches no entry id, so every group is
        // visited.
        if (entry.id == exceptLine)
            continue;
        ConfigGroup group = entry.value;
        group.renamePolicy(from, to);
        // Only lines that the rename actually changes are rewritten.
        if (group != entry.value)
            document.replace(group.serialised(), entry.id);
    }
    for (const StructuredConfig::RuleEntry &entry : document.rules()) {
        // Only rules whose policy is exactly the old name change; their values are left untouched.
        if (entry.value.policy != from)
            continue;
        ConfigRule rule = entry.value;
        rule.policy = to;
        document.replace(rule.serialised(), entry.id);
    }
}

void PolicyChanges::rejectCycles(const QString &start, const StructuredConfig &document,
                                 const QList<PolicyGroup> &knownGroups, const std::optional<QString> &removed)
{
    QHash<QString, QStringList> references;
    for (const PolicyGroup &live : knownGroups) {
        // Live groups are entered first, the first of each name winning. Groups written in the
        // document then overwrite them, so the text's version of a group decides, while groups
        // known only to the core keep their live options.
        if (references.contains(live.group))
            continue;
        QStringList names;
        names.reserve(live.options.size());
        for (const GroupOption &option : live.options)
            names.append(option.name);
        references.insert(live.group, names);
    }
    if (removed)
        references.remove(*removed);
    for (const StructuredConfig::GroupEntry &entry : document.groups())
        references.insert(entry.value.name, entry.value.referencedPolicies());

    // Depth-first with an explicit stack, so that a long chain of groups cannot exhaust the call stack.
    struct Frame {
        QString name;
        QStringList next;
        qsizetype position = 0;
    };
    QSet<QString> onPath;
    QSet<QString> finished;
    QList<Frame> stack;
    auto enter = [&](const QString &name) {
        // Names without references, such as nodes, and names already finished are leaves. Meeting
        // a name that is still on the current path is a cycle: for A→B→A, entering A a second time
        // from B refuses.
        const auto found = references.constFind(name);
        if (found == references.cend() || finished.contains(name))
            return;
        if (onPath.contains(name))
            refuse(PolicyMessages::groupCycle);
        onPath.insert(name);
        stack.append(Frame { name, *found, 0 });
    };
    enter(start);
    while (!stack.isEmpty()) {
        Frame &top = stack.last();
        if (top.position < top.next.size()) {
            // next is copied before enter, because appending a frame may move the stack's storage
            // and leave top dangling.
            const QString next = top.next.at(top.position++);
            enter(next);
            continue;
        }
        onPath.remove(top.name);
        // A finished group is never walked again, so a subgroup shared by many groups is checked
        // once.
        finished.insert(top.name);
        stack.removeLast();
    }
}

QString PolicyChanges::setDefault(const QString &policy, const QString &text)
{
    StructuredConfig document(text);
    bool found = false;
    for (const StructuredConfig::RuleEntry &entry : document.rules()) {
        // Every FINAL rule is pointed at the new policy, not only the first one.
        if (!entry.value.isFinal())
            continue;
        found = true;
        ConfigRule rule = entry.value;
        rule.policy = policy;
        document.setRule(rule, entry.id);
    }
    // Without any FINAL rule, one with an empty value and no options is added.
    if (!found) {
        ConfigRule rule;
        rule.type = u"FINAL"_s;
        rule.value.clear();
        rule.policy = policy;
        rule.options.clear();
        document.setRule(rule);
    }
    return document.serialise();
}

QString PolicyChanges::associate(const QString &policy, const PolicyGroupUse &use, const QString &text)
{
    const QString value = Text::trimWhitespace(use.value).toString();
    // The value is trimmed of white space, then refused when it is empty, holds a comma or a line
    // break, or is unbalanced.
    if (value.isEmpty() || value.contains(u',') || value.contains(u'\r') || value.contains(u'\n')
        || !Text::isBalanced(value))
        refuse(PolicyMessages::invalidRuleValue);
    const bool domain = use.ruleType == u"DOMAIN" || use.ruleType == u"DOMAIN-SUFFIX";
    // Only DOMAIN, DOMAIN-SUFFIX and PROCESS-NAME are accepted, compared exactly.
    if (!domain && use.ruleType != u"PROCESS-NAME")
        refuse(PolicyMessages::invalidRuleValue);
    if (domain) {
        for (QChar c : { u'/', u':', u' ', u'#' })
            if (value.contains(c))
                refuse(PolicyMessages::invalidDomain);
    }

    StructuredConfig document(text);
    ConfigRule rule;
    rule.type = use.ruleType;
    rule.value = value;
    rule.policy = policy;
    rule.options.clear();
    document.setRule(rule);
    return document.serialise();
}
