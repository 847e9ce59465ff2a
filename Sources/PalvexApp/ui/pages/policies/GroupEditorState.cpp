/*
 * Keeps an editable copy of one proxy group together with the profile names, catalogue nodes and
 * library and member view state the editor needs. Every edit copies m_group, changes the copy and
 * passes it to commit(). commit() ignores results equal to the current group; otherwise it clears
 * the error, trims the member selection to current members and emits groupChanged. The library's
 * rows are built by candidates() from built-ins, profile policies and catalogue nodes, then
 * narrowed by visibleCandidates(). catalogLoaded() refreshes the nodes, their id index and the
 * group and chain sets that memberRow() and the smart rule consult.
 */
#include "GroupEditorState.h"

#include "GroupEditorTexts.h"

#include "api/NodeReference.h"
#include "config/StructuredConfig.h"

#include "Platform/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// DIRECT and REJECT are the two built-in policies; changeType also uses DIRECT as the fallback
// default exit.
const QString direct = u"DIRECT"_s;
const QString reject = u"REJECT"_s;

bool isBuiltIn(const QString &name)
{
    // An exact, case-sensitive match, so "direct" is treated as an ordinary policy name.
    return name == direct || name == reject;
}

// A parameter's key as the profile reads it: the text before "=", trimmed, lower case.
QString keyOf(const QString &parameter)
{
    // Without "=", the whole parameter is the key: " Tolerance = 50" gives "tolerance", and "
    // TOLERANCE" gives "tolerance" too.
    const qsizetype eq = parameter.indexOf(u'=');
    return Text::trimWhitespace(eq < 0 ? QStringView(parameter) : QStringView(parameter).first(eq)).toString().toLower();
}

} // namespace

const QList<GroupEditorState::Kind> &GroupEditorState::kinds()
{
    static const QList<Kind> list {
        {u"select"_s, u"手动选择"_s, u"hand.tap"_s},
        {u"url-test"_s, u"自动测速"_s, u"bolt"_s},
        {u"fallback"_s, u"故障转移"_s, u"arrow.triangle.branch"_s},
        {u"load-balance"_s, u"负载均衡"_s, u"scale.3d"_s},
        {u"smart"_s, u"智能策略"_s, u"sparkles"_s},
        {u"subnet"_s, u"网络环境"_s, u"network"_s},
    };
    return list;
}

const QStringList &GroupEditorState::subnetDroppedKeys()
{
    static const QStringList keys {
        u"url"_s, u"interval"_s, u"tolerance"_s, u"policy-priority"_s, u"policy-path"_s, u"use"_s,
        u"node-filter"_s, u"import-groups"_s, u"update-interval"_s, u"policy-regex-filter"_s, u"user-agent"_s,
    };
    return keys;
}

bool GroupEditorState::hasTestURL(const QString &type)
{
    const QString lower = type.toLower();
    // Case-insensitive; "select" and "subnet" have no test URL.
    return lower == u"url-test" || lower == u"fallback" || lower == u"load-balance" || lower == u"smart";
}

GroupEditorState::Inputs GroupEditorState::inputsFor(const StructuredConfig &profile, ConfigGroup group, bool isNew,
                                                     QList<SubscriptionNode> knownNodes)
{
    Inputs inputs;
    inputs.knownNodes = std::move(knownNodes);
    inputs.group = std::move(group);
    inputs.isNew = isNew;
    inputs.policies = profile.policies();
    inputs.sourceNames = profile.subscriptionNames();
    // Profile chains and strategy groups are collected as names only; they are used later to
    // classify candidates and member rows.
    for (const StructuredConfig::GroupEntry &chain : profile.chainNodes())
        inputs.chainNames.insert(chain.value.name);
    // Names starting with '@' are left out of the local groups, the same rule catalogLoaded
    // applies to the catalogue's groups.
    for (const StructuredConfig::GroupEntry &group : profile.strategyGroups())
        if (!group.value.name.startsWith(u'@'))
            inputs.localGroups.insert(group.value.name);
    return inputs;
}

GroupEditorState::GroupEditorState(Inputs inputs, QObject *parent)
    : QObject(parent),
      m_group(std::move(inputs.group)),
      m_isNew(inputs.isNew),
      m_policies(std::move(inputs.policies)),
      m_sourceNames(std::move(inputs.sourceNames)),
      m_chainNames(std::move(inputs.chainNames)),
      m_localGroups(std::move(inputs.localGroups))
{
    // Not a load: the catalogue counts as not loaded, so no member is marked missing by it.
    m_nodes = std::move(inputs.knownNodes);
    // Indexing the earlier nodes lets memberRow show their names at once; m_catalogLoaded stays
    // false, so none of them can be flagged missing.
    indexNodes();
}

// ---- Header

void GroupEditorState::setName(const QString &name)
{
    ConfigGroup next = m_group;
    // Stored untrimmed; candidate() is where the name gets trimmed.
    next.name = name;
    commit(std::move(next));
}

void GroupEditorState::changeType(const QString &type)
{
    // Both values are read before the type changes, because referencedPolicies() of the old
    // network group is what becomes the new member list.
    const bool wasNetwork = m_group.isNetworkEnvironment();
    const QStringList referenced = m_group.referencedPolicies();
    ConfigGroup next = m_group;
    next.type = type;
    const QString lower = type.toLower();
    if (lower == u"subnet") {
        // An existing default is kept; otherwise the first member becomes it, so members [HK, JP]
        // give default=HK, and an empty list gives DIRECT.
        if (next.defaultPolicy().isEmpty())
            next.setParameter(u"default"_s, next.members.isEmpty() ? direct : next.members.first());
        next.members.clear();
        // Each test and subscription parameter is written with an empty value, in the order
        // subnetDroppedKeys lists.
        for (const QString &key : subnetDroppedKeys())
            next.setParameter(key, QString());
    } else if (wasNetwork) {
        QStringList members;
        QSet<QString> seen;
        for (const QString &policy : referenced) {
            if (!seen.contains(policy)) {
                seen.insert(policy);
                members.append(policy);
            }
        }
        next.members = members;
        next.setNetworkMappings({});
        next.setParameter(u"default"_s, QString());
    }
    // Runs after the network conversion above, so members converted from conditions are filtered
    // by the smart rule as well.
    if (lower == u"smart") {
        next.members.removeIf([this](const QString &member) {
            return isBuiltIn(member) || m_localGroups.contains(member) || m_chainNames.contains(member)
                || m_catalogChains.contains(member);
        });
        // Smart always gets import-groups=false, which also matches the rule that only real nodes
        // stay as members.
        next.setParameter(u"import-groups"_s, u"false"_s);
    }
    commit(std::move(next));
}

std::optional<QString> GroupEditorState::pickedType() const
{
    const QString lower = m_group.type.toLower();
    // The older "ssid" type is shown as "subnet" in the picker.
    if (lower == u"ssid")
        return u"subnet"_s;
    // Compared in lower case, so "URL-Test" selects "url-test"; a type not in kinds() selects
    // nothing.
    for (const Kind &kind : kinds())
        if (kind.type == lower)
            return lower;
    return std::nullopt;
}

void GroupEditorState::setURL(const QString &text)
{
    ConfigGroup next = m_group;
    next.setParameter(u"url"_s, text);
    commit(std::move(next));
}

void GroupEditorState::setInterval(const QString &text)
{
    ConfigGroup next = m_group;
    next.setParameter(u"interval"_s, text);
    commit(std::move(next));
}

QString GroupEditorState::tolerance() const
{
    // An absent parameter reads as empty text.
    return m_group.parameter(u"tolerance").value_or(QString());
}

void GroupEditorState::setTolerance(const QString &text)
{
    // Always rewritten, so each edit moves the parameter to the end of the line.
    const QString value = Text::trimWhitespace(text).toString();
    ConfigGroup next = m_group;
    // Every parameter whose key reads as tolerance is removed, whatever its case or spacing, so
    // repeated entries collapse into one.
    next.parameters.removeIf([](const QString &parameter) { return keyOf(parameter) == u"tolerance"; });
    // Text that is blank after trimming leaves the group with no tolerance at all.
    if (!value.isEmpty())
        next.parameters.append(u"tolerance="_s + value);
    commit(std::move(next));
}

QString GroupEditorState::priority() const
{
    return m_group.parameter(u"policy-priority").value_or(QString());
}

void GroupEditorState::setPriority(const QString &text)
{
    ConfigGroup next = m_group;
    // The value is stored wrapped in double quotes, so HK:0.9;JP:1.2 is written as "HK:0.9;JP:1.2"
    // with the quotes; empty text clears it.
    next.setParameter(u"policy-priority"_s, text.isEmpty() ? QString() : u'"' + text + u'"');
    commit(std::move(next));
}

QString GroupEditorState::summary() const
{
    // Network kinds count only their conditions; their members and sources are not shown.
    if (m_group.isNetworkEnvironment())
        return GroupEditorTexts::conditionsCount.arg(m_group.networkMappings().size());
    const QString members = GroupEditorTexts::membersCount.arg(m_group.members.size());
    const qsizetype sources = m_group.sources().size();
    // For 3 members and 2 subscriptions, the source suffix is appended after the member count;
    // with no subscriptions only the member count is shown.
    return sources > 0 ? members + GroupEditorTexts::sourcesCount.arg(sources) : members;
}

// ---- Node catalogue

void GroupEditorState::setLoadingNodes(bool on)
{
    // Repeating the current state emits nothing.
    if (m_loadingNodes == on)
        return;
    m_loadingNodes = on;
    Q_EMIT catalogChanged();
}

void GroupEditorState::catalogLoaded(const SubscriptionCatalog &catalog)
{
    m_nodes = catalog.nodes;
    indexNodes();
    // The catalogue's groups replace the profile's local groups taken from Inputs, and "relay"
    // groups become catalogue chains.
    m_localGroups.clear();
    m_catalogChains.clear();
    for (const PolicyGroup &group : catalog.groups) {
        if (group.type == u"relay")
            m_catalogChains.insert(group.group);
        else if (!group.group.startsWith(u'@'))
            m_localGroups.insert(group.group);
    }
    m_catalogLoaded = true;
    // Warnings from a successful read are joined one per line into nodesError while nodesFailed
    // stays false; nodesFailed is how a failure is told apart from these warnings.
    if (catalog.warnings && !catalog.warnings->isEmpty())
        m_nodesError = catalog.warnings->join(u'\n');
    else
        m_nodesError.reset();
    m_nodesFailed = false;
    // Loading is switched off here without going through setLoadingNodes, so the change is
    // announced by the single catalogChanged below.
    m_loadingNodes = false;
    Q_EMIT catalogChanged();
}

void GroupEditorState::indexNodes()
{
    m_nodeIndex.clear();
    m_nodeIndex.reserve(m_nodes.size());
    for (qsizetype i = 0; i < m_nodes.size(); ++i)
        if (!m_nodeIndex.contains(m_nodes[i].id))
            m_nodeIndex.insert(m_nodes[i].id, i); // the first record of an id
}

void GroupEditorState::catalogFailed(const QString &message)
{
    // Earlier nodes and m_catalogLoaded are kept, so after a failure the library still lists what
    // it had.
    m_nodesError = message;
    m_nodesFailed = true;
    m_loadingNodes = false;
    Q_EMIT catalogChanged();
}

// ---- Library

void GroupEditorState::setSource(const Library &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // The node selection is cleared because its ids may not be listed under the new source.
    setSelection(m_nodeSelection, {});
    Q_EMIT libraryChanged();
}

void GroupEditorState::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    // m_search is already updated, so only selected ids that stay visible under the new query are
    // kept.
    QSet<QString> kept;
    for (const Candidate &candidate : visibleCandidates())
        if (m_nodeSelection.contains(candidate.id))
            kept.insert(candidate.id);
    setSelection(m_nodeSelection, kept);
    Q_EMIT libraryChanged();
}

QList<GroupEditorState::Candidate> GroupEditorState::candidates() const
{
    QList<Candidate> list;
    const auto builtIns = [&] {
        // A built-in's id and detail are both its raw name, and only its title is localized.
        list.append({direct, GroupEditorTexts::direct, direct, u"arrow.right"_s});
        list.append({reject, GroupEditorTexts::reject, reject, u"nosign"_s});
    };
    const auto locals = [&] {
        // Follows profile order and skips built-ins and the group's own name; a chain match is
        // checked before a group match, and anything else is shown as a local node.
        for (const QString &policy : m_policies) {
            if (isBuiltIn(policy) || policy == m_group.name)
                continue;
            if (m_catalogChains.contains(policy) || m_chainNames.contains(policy))
                list.append({policy, policy, GroupEditorTexts::chainNode, u"link"_s});
            else if (m_localGroups.contains(policy))
                list.append({policy, policy, GroupEditorTexts::policyGroup, u"square.stack.3d.up"_s});
            else
                list.append({policy, policy, GroupEditorTexts::localNode, u"server.rack"_s});
        }
    };
    // A null pointer lists every node; otherwise only nodes whose source equals the given
    // subscription name.
    const auto nodes = [&](const QString *only) {
        for (const SubscriptionNode &node : m_nodes)
            if (!only || node.source == *only)
                list.append({node.id, node.name, node.source, u"globe"_s});
    };
    switch (m_source.kind) {
    case Library::Kind::all:
        list.reserve(2 + m_policies.size() + m_nodes.size());
        builtIns();
        locals();
        nodes(nullptr);
        break;
    case Library::Kind::builtIn:
        builtIns();
        break;
    case Library::Kind::local:
        locals();
        break;
    case Library::Kind::subscription:
        nodes(&m_source.name);
        break;
    }
    return list;
}

QList<GroupEditorState::Candidate> GroupEditorState::visibleCandidates() const
{
    QList<Candidate> list = candidates();
    // In smart groups, hides the same kinds of entries that changeType removes from smart members.
    if (m_group.type.toLower() == u"smart") {
        list.removeIf([this](const Candidate &c) {
            return isBuiltIn(c.id) || m_localGroups.contains(c.id) || m_chainNames.contains(c.id)
                || m_catalogChains.contains(c.id);
        });
    }
    const QStringView query = Text::trimSpacesAndTabs(m_search);
    if (!query.isEmpty()) {
        // Matches title or detail case-insensitively, so typing a subscription name finds all its
        // nodes through their detail.
        list.removeIf([query](const Candidate &c) {
            return !c.title.contains(query, Qt::CaseInsensitive) && !c.detail.contains(query, Qt::CaseInsensitive);
        });
    }
    return list;
}

std::optional<QString> GroupEditorState::emptyLibraryText() const
{
    // While loading, no empty-list text is returned even if the list is empty.
    if (m_loadingNodes || !visibleCandidates().isEmpty())
        return std::nullopt;
    return m_search.isEmpty() ? GroupEditorTexts::noCandidates : GroupEditorTexts::noMatches;
}

void GroupEditorState::pick(const QString &id)
{
    if (m_choosingNodes)
        setNodeSelected(id, !m_nodeSelection.contains(id));
    else if (m_group.members.contains(id))
        remove(id);
    else
        add({id});
}

void GroupEditorState::add(const QStringList &names)
{
    QSet<QString> present(m_group.members.cbegin(), m_group.members.cend());
    QStringList taken;
    for (const QString &name : names) {
        // A name repeated within `names` is taken once as well, so add([A, A, B]) with A already a
        // member appends only B.
        if (name == m_group.name || present.contains(name))
            continue;
        present.insert(name);
        taken.append(name);
    }
    if (taken.isEmpty())
        return;
    ConfigGroup next = m_group;
    next.members.append(taken);
    commit(std::move(next));
}

bool GroupEditorState::canAddAll() const
{
    const QSet<QString> present(m_group.members.cbegin(), m_group.members.cend());
    const QList<Candidate> visible = visibleCandidates();
    // True while at least one visible id is not yet a member.
    return std::any_of(visible.cbegin(), visible.cend(), [&](const Candidate &c) { return !present.contains(c.id); });
}

void GroupEditorState::addAll()
{
    QStringList ids;
    for (const Candidate &candidate : visibleCandidates())
        ids.append(candidate.id);
    add(ids);
}

void GroupEditorState::setChoosingNodes(bool on)
{
    // The selection is cleared even when the mode does not change.
    setSelection(m_nodeSelection, {});
    if (m_choosingNodes == on)
        return;
    m_choosingNodes = on;
    Q_EMIT libraryChanged();
}

void GroupEditorState::setNodeSelected(const QString &id, bool on)
{
    // The id is not checked against the visible list.
    QSet<QString> next = m_nodeSelection;
    if (on)
        next.insert(id);
    else
        next.remove(id);
    setSelection(m_nodeSelection, next);
}

bool GroupEditorState::allNodesSelected() const
{
    QSet<QString> ids;
    for (const Candidate &candidate : visibleCandidates())
        ids.insert(candidate.id);
    // Counted by distinct id: two rows of one id are one selection.
    return !ids.isEmpty() && m_nodeSelection.size() == ids.size();
}

void GroupEditorState::toggleAllNodes()
{
    QSet<QString> ids;
    for (const Candidate &candidate : visibleCandidates())
        ids.insert(candidate.id);
    // Compares counts only; if the counts match it clears the selection, otherwise it selects
    // every visible id.
    setSelection(m_nodeSelection, m_nodeSelection.size() == ids.size() ? QSet<QString>() : ids);
}

void GroupEditorState::addSelectedNodes()
{
    QStringList ids;
    // Ids are added in the library's order, not in the order they were selected.
    for (const Candidate &candidate : visibleCandidates())
        if (m_nodeSelection.contains(candidate.id))
            ids.append(candidate.id);
    add(ids);
    setSelection(m_nodeSelection, {});
}

bool GroupEditorState::includesSource(const QString &name) const
{
    return m_group.sources().contains(name);
}

void GroupEditorState::setSourceIncluded(const QString &name, bool on)
{
    QStringList sources = m_group.sources();
    if (on) {
        // A subscription already included changes nothing; removal drops every repeat of the name.
        if (sources.contains(name))
            return;
        sources.append(name);
    } else {
        sources.removeAll(name);
    }
    writeSources(sources);
}

void GroupEditorState::writeSources(const QStringList &sources)
{
    ConfigGroup next = m_group;
    // Sources are joined by '|', so [A, B] are stored as A|B, and an empty list writes an empty
    // "use" value.
    next.setParameter(u"use"_s, sources.join(u'|'));
    commit(std::move(next));
}

// ---- Members

GroupEditorState::MemberRow GroupEditorState::memberRow(const QString &member) const
{
    const auto found = m_nodeIndex.constFind(member);
    // The pointer refers into m_nodes and is used only within this const call.
    const SubscriptionNode *node = found == m_nodeIndex.cend() ? nullptr : &m_nodes[*found];
    MemberRow row;
    if (node)
        row.title = node->name;
    else if (member == direct)
        row.title = GroupEditorTexts::direct;
    else if (member == reject)
        row.title = GroupEditorTexts::reject;
    else
        row.title = subscriptionNodeLabel(member);
    if (node)
        row.detail = node->source;
    else if (m_chainNames.contains(member) || m_catalogChains.contains(member))
        row.detail = GroupEditorTexts::chainNode;
    else if (m_localGroups.contains(member))
        row.detail = GroupEditorTexts::policyGroup;
    else if (isBuiltIn(member))
        row.detail = GroupEditorTexts::builtIn;
    else
        row.detail = GroupEditorTexts::localNode;
    // A member is flagged missing only after this profile's catalogue has loaded, only if it
    // starts with '@', and only if no node has that id.
    row.missing = m_catalogLoaded && member.startsWith(u'@') && !node;
    row.fromCatalog = node != nullptr;
    return row;
}

void GroupEditorState::remove(const QString &member)
{
    ConfigGroup next = m_group;
    // Every occurrence of the member is removed.
    next.members.removeAll(member);
    commit(std::move(next));
}

void GroupEditorState::clearMembers()
{
    ConfigGroup next = m_group;
    next.members.clear();
    commit(std::move(next));
}

// For [A,B,C,D,E] with rows {3,1} and destination 4, moved=[B,D], rest=[A,C,E] and before=2, so
// at=2 gives A,C,B,D,E. A destination equal to the count appends at the end.
void GroupEditorState::moveMembers(QList<int> rows, int destination)
{
    const qsizetype count = m_group.members.size();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Out-of-range rows are dropped silently; if none remain, or the destination is outside
    // 0..count, nothing changes.
    rows.removeIf([count](int row) { return row < 0 || row >= count; });
    if (rows.isEmpty() || destination < 0 || destination > count)
        return;
    QStringList moved;
    QStringList rest;
    int before = 0; // moved rows above the destination
    for (qsizetype i = 0, r = 0; i < count; ++i) {
        if (r < rows.size() && rows[r] == i) {
            moved.append(m_group.members[i]);
            if (i < destination)
                ++before;
            ++r;
        } else {
            rest.append(m_group.members[i]);
        }
    }
    const qsizetype at = destination - before;
    ConfigGroup next = m_group;
    next.members = rest.first(at) + moved + rest.sliced(at);
    commit(std::move(next));
}

void GroupEditorState::setChoosingMembers(bool on)
{
    setSelection(m_memberSelection, {});
    if (m_choosingMembers == on)
        return;
    m_choosingMembers = on;
    Q_EMIT selectionChanged();
}

void GroupEditorState::setMemberSelected(const QString &member, bool on)
{
    QSet<QString> next = m_memberSelection;
    // Only current members can be selected; any other name is removed from the selection.
    if (on && m_group.members.contains(member))
        next.insert(member);
    else
        next.remove(member);
    setSelection(m_memberSelection, next);
}

bool GroupEditorState::allMembersSelected() const
{
    // Counted by distinct member: a member named twice is one selection.
    const QSet<QString> all(m_group.members.cbegin(), m_group.members.cend());
    return !all.isEmpty() && m_memberSelection.size() == all.size();
}

void GroupEditorState::toggleAllMembers()
{
    const QSet<QString> all(m_group.members.cbegin(), m_group.members.cend());
    // If the counts match, the selection is cleared; otherwise every distinct member is selected.
    setSelection(m_memberSelection, m_memberSelection.size() == all.size() ? QSet<QString>() : all);
}

void GroupEditorState::removeSelectedMembers()
{
    // commit() already trims the selection to the members that remain; the final clear also covers
    // the case where nothing was removed and commit returned early.
    const QSet<QString> selected = m_memberSelection;
    ConfigGroup next = m_group;
    next.members.removeIf([&](const QString &member) { return selected.contains(member); });
    commit(std::move(next));
    setSelection(m_memberSelection, {});
}

void GroupEditorState::setNodeFilter(const QString &text)
{
    ConfigGroup next = m_group;
    next.setNodeFilter(text);
    commit(std::move(next));
}

// ---- Footer

void GroupEditorState::setError(const std::optional<QString> &error)
{
    // An unchanged error emits nothing.
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void GroupEditorState::commit(ConfigGroup next)
{
    // The equality check keeps no-op edits from clearing the error or emitting groupChanged.
    if (next == m_group)
        return;
    m_group = std::move(next);
    m_conditionRefused = false;
    setError(std::nullopt);
    // Selected names no longer among the members are dropped, and selectionChanged is emitted
    // before groupChanged.
    QSet<QString> kept;
    for (const QString &member : m_group.members)
        if (m_memberSelection.contains(member))
            kept.insert(member);
    setSelection(m_memberSelection, kept);
    Q_EMIT groupChanged();
}

void GroupEditorState::setSelection(QSet<QString> &selection, QSet<QString> next)
{
    // Both selections go through this, so selectionChanged fires only on a real change.
    if (selection == next)
        return;
    selection = std::move(next);
    Q_EMIT selectionChanged();
}
