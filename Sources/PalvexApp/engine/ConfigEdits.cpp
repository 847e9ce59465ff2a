// ConfigOperations' small edits of the active profile: adding a node from a proxy line or a share
// link, removing a node or a subscription, and the policies page's default exit and rule link.
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "api/APIError.h"
#include "config/ConfigText.h"
#include "config/ProfileStore.h"
#include "config/StructuredConfig.h"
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

#include <QPointer>

using namespace Qt::StringLiterals;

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
    const QString headline = u"「"_s + name + u"」没有删除，配置没有改动，如果有规则直接使用它，请先在配置中修改这些规则"_s;
    QString readError;
    const std::optional<QString> text = ProfileStore::readTextForEdit(*m_services->files, m_configPath, readError);
    if (!text)
        co_return headline + u'\n' + readError;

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
    const std::optional<QString> result = co_await saveConfig(changed, *text);
    co_return explain(result, headline);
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
