// ConfigOperations' small edits of the active profile: adding a node from a proxy line or a share
// link, removing a node or a subscription, and the policies page's default exit and rule link.
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "api/APIError.h"
#include "config/ConfigText.h"
#include "config/ConfigLines.h"
#include "config/ProfileStore.h"
#include "config/StructuredConfig.h"
#include "engine/CheckLines.h"
#include "engine/CoreOutput.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/CoreTool.h"
#include "engine/NodeInput.h"
#include "engine/Routing.h"
#include "engine/SubscriptionEntry.h"

#include <QHash>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// A save refused by the check, its faults numbered by the file (the removed line still in it);
// any other message as it was. Only the check's refusal carries numbers, behind one of its two
// first lines.
QString onDiskLines(const QString &message, std::optional<qint64> removed)
{
    const qsizetype lineEnd = message.indexOf(u'\n');
    if (!removed || lineEnd < 0)
        return message;
    const QString first = message.left(lineEnd + 1);
    const QString faults = message.mid(lineEnd + 1);
    const std::optional<qint64> line = CoreOutput::errorLine(faults);
    if (first != ConfigOperations::checkFailedHeadline && !(line && first == ConfigOperations::lineErrorHeadline(*line)))
        return message;
    const CheckLines::LineMap onDisk = [removed](qint64 n) { return n >= *removed ? n + 1 : n; };
    const QString numbered = CheckLines::renumbered(faults, onDisk);
    const std::optional<qint64> mapped = CoreOutput::errorLine(numbered);
    return (mapped ? ConfigOperations::lineErrorHeadline(*mapped) : ConfigOperations::checkFailedHeadline) + numbered;
}

// The first line of a refused removal. A group line that still names the entry after its members
// were cleaned names it in a setting (a subnet condition, a default): the group is what refused,
// not a rule.
QString removalHeadline(const QString &name, const std::optional<QString> &error, const QString &text)
{
    const std::optional<qint64> line = error ? CheckLines::unknownPolicyLine(*error, name) : std::nullopt;
    const std::optional<ConfigText::EntryAt> entry = line ? ConfigText::entryAt(*line, text) : std::nullopt;
    if (entry && entry->section == u"Proxy Group")
        return u"「"_s + name + u"」没有删除，配置没有改动，策略组「"_s + entry->key
            + u"」的条件仍在使用它，请先在配置中修改这个策略组"_s;
    return u"「"_s + name + u"」没有删除，配置没有改动，如果有规则直接使用它，请先在配置中修改这些规则"_s;
}

// The first proxy chain that the removal takes below two hops: the check accepts a chain of one
// (it rejects every connection), the chain editor refuses to open it.
std::optional<QString> chainLeftShort(const QString &before, const QString &after)
{
    QHash<QString, qsizetype> hops;
    for (const StructuredConfig::GroupEntry &entry : StructuredConfig(before).chainNodes())
        hops.insert(entry.value.name, entry.value.members.size());
    for (const StructuredConfig::GroupEntry &entry : StructuredConfig(after).chainNodes()) {
        const qsizetype left = entry.value.members.size();
        if (left < 2 && left < hops.value(entry.value.name, left))
            return entry.value.name;
    }
    return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<QString>> ConfigOperations::addNode(QString input)
{
    const QString trimmed = input.trimmed();
    if (trimmed.isEmpty())
        co_return NodeInput::emptyInputMessage;
    QString line = trimmed;
    if (NodeInput::isShareLink(trimmed)) {
        const std::optional<QString> binary = m_core.binary();
        if (!binary)
            co_return noCheckCoreMessage;
        const std::shared_ptr<ToolRunner> tools = m_services->tools;
        const auto timeout = m_services->durations.toolConvert;
        QPointer<ConfigOperations> self(this);
        // The link holds the node's password: it goes on standard input, never on the command line.
        const ToolResult result = co_await tools->run(*binary, CoreTool::convert(), {}, timeout, trimmed.toUtf8());
        if (!self)
            co_return std::nullopt;
        if (result.status != 0)
            co_return NodeInput::unrecognisedLinkHeadline + CoreTool::failureText(result.output, true);
        line = result.standardOutput.trimmed();
    }
    if (!line.contains(u'='))
        co_return NodeInput::formatMessage;

    QString readError;
    const std::optional<QString> text = ProfileStore::readTextForEdit(*m_services->files, m_configPath, readError);
    if (!text)
        co_return NodeInput::notAddedHeadline + u'\n' + readError;
    const std::optional<NodeInput::NamedLine> entry = NodeInput::uniqueLine(line, *text);
    QString changed;
    try {
        changed = ConfigText::addToFinalGroup(entry->name, ConfigText::insert(entry->line, u"Proxy", *text));
    } catch (const APIError &error) {
        co_return NodeInput::notAddedHeadline + u'\n' + error.message;
    }
    // Over the text read here only: another writer's change during the check is refused, not lost.
    const std::optional<QString> result = co_await saveConfig(changed, *text);
    co_return explain(result, NodeInput::notAddedHeadline);
}

QCoro::Task<std::optional<QString>> ConfigOperations::removeEntry(QString name, bool isSubscription)
{
    QString readError;
    const std::optional<QString> text = ProfileStore::readTextForEdit(*m_services->files, m_configPath, readError);
    if (!text)
        co_return removalHeadline(name, std::nullopt, QString()) + u'\n' + readError;

    QString section = u"Proxy"_s;
    if (isSubscription) {
        section = u"Proxy Group"_s;
        if (StructuredConfig(*text).subscriptionNames().contains(name)) {
            for (const QString &line : ConfigText::lines(u"Subscription", *text)) {
                const qsizetype equals = line.indexOf(u'=');
                if (equals >= 0 && SubscriptionEntry::trimBlanks(line.left(equals)) == name) {
                    section = u"Subscription"_s;
                    break;
                }
            }
        }
    }
    const QString changed = ConfigText::remove(name, section, *text);
    if (changed == *text)
        co_return u"配置里找不到「"_s + name + u"」"_s;
    if (const std::optional<QString> chain = chainLeftShort(*text, changed))
        co_return u"「"_s + name + u"」没有删除，配置没有改动，链路「"_s + *chain
            + u"」至少需要两跳，请先在首页或节点页修改或删除这条链路"_s;
    const std::optional<QString> result = co_await saveConfig(changed, *text);
    // The check numbered the text without the entry's line, which the user never saw: its faults
    // are told by the lines of the file, where that line still is.
    const std::optional<qint64> removed = ConfigText::removedLine(name, section, *text);
    const std::optional<QString> numbered = result ? std::optional(onDiskLines(*result, removed)) : std::nullopt;
    co_return explain(numbered, removalHeadline(name, numbered, *text));
}

QCoro::Task<std::optional<QString>> ConfigOperations::makeDefaultPolicy(QString group, QString path, QString expected)
{
    return editPolicy(std::move(group), std::nullopt, std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> ConfigOperations::linkPolicyRule(
    QString group, PolicyGroupUse usage, QString path, QString expected)
{
    return editPolicy(std::move(group), std::move(usage), std::move(path), std::move(expected));
}

QCoro::Task<std::optional<QString>> ConfigOperations::editPolicy(
    QString group, std::optional<PolicyGroupUse> rule, QString path, QString expected)
{
    const QList<PolicyGroup> groups = m_routing->policyGroups();
    const bool known = std::any_of(groups.cbegin(), groups.cend(), [&](const PolicyGroup &g) { return g.group == group; });
    if (!canChangeProfile() || path != m_configPath || !known)
        co_return policyChangedMessage;
    QString changed;
    try {
        changed = rule ? PolicyChanges::associate(group, *rule, expected) : PolicyChanges::setDefault(group, expected);
    } catch (const APIError &error) {
        co_return error.message;
    }
    QPointer<ConfigOperations> self(this);
    const std::optional<QString> result = co_await saveConfig(changed, expected);
    if (result || !self)
        co_return result;
    co_await loadNodeCatalog(rule.has_value());
    co_return std::nullopt;
}
