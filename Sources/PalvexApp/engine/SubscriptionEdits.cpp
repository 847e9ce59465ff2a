// ConfigOperations' subscription edits: adding a subscription to the active profile, and changing
// an existing one's address, filter, User-Agent, interval and name; a new name is carried through
// the profile, the traffic ledger and the selections (the running core's, else its side file).
#include "engine/ConfigOperations.h"

#include "Platform/FileOps.h"
#include "api/APIError.h"
#include "api/TransportError.h"
#include "config/ConfigGroup.h"
#include "config/ConfigLines.h"
#include "config/ConfigText.h"
#include "config/EditMessages.h"
#include "config/ProfileStore.h"
#include "config/SubscriptionChanges.h"
#include "engine/CoreRun.h"
#include "engine/CoreServices.h"
#include "engine/Routing.h"
#include "engine/RunHelpers.h"
#include "engine/TakeoverOperations.h"
#include "engine/TakeoverState.h"
#include "engine/Routing.h"
#include "engine/SubscriptionEntry.h"

#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
using SubscriptionEntry::trimBlanks;

namespace {

bool hasLineBreakOrQuote(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(u'"');
}

// The entry line of `name` in `section`, as the text holds it.
std::optional<QString> sourceLine(const QString &name, const QString &section, const QString &text)
{
    for (const QString &line : ConfigText::lines(section, text)) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals >= 0 && line.left(equals).trimmed() == name)
            return line;
    }
    return std::nullopt;
}

// A profile of `line` alone under `section`: what a download check is given, so that it fetches
// that source and waits on no other.
QString sourceAlone(const QString &section, const QString &line)
{
    return u'[' + section + u"]\n"_s + line + u'\n';
}

} // namespace

std::optional<QString> ConfigOperations::downloadFailure(const QString &message, const QString &name)
{
    // The core names a subscription that it could not fetch as `subscription "<name>": <cause>`.
    const QString marker = u"subscription \""_s + name + u"\": "_s;
    for (QStringView line : QStringView(message).split(u'\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            continue;
        const QString cause = line.sliced(at + marker.size()).trimmed().toString();
        if (!cause.isEmpty())
            return cause;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ConfigOperations::addSubscription(
    QString name, QString url, QString filter, QString userAgent, qint64 intervalHours)
{
    url = trimBlanks(url);
    if (!SubscriptionEntry::isSubscriptionURL(url))
        co_return badSubscriptionURLMessage;
    QString readError;
    const std::optional<QString> text = ProfileStore::readTextForEdit(*m_services->files, m_configPath, readError);
    if (!text)
        co_return readError;
    // Only the name the sheet offers by default is numbered when taken; a name the user typed is
    // never changed behind their back.
    const QString typed = trimBlanks(name);
    const QString finalName = typed.isEmpty() ? SubscriptionEntry::uniqueName(u"Subscription"_s, *text) : typed;
    if (finalName.contains(u'|') || finalName.contains(u',') || finalName.contains(u'=') || hasLineBreakOrQuote(finalName))
        co_return u"订阅名称不能包含 |、逗号、等号、双引号或换行"_s;
    // "#x", "//x" and the like would turn the entry into a comment or another kind of line.
    try {
        SubscriptionChanges::validateName(finalName);
    } catch (const APIError &error) {
        co_return error.message;
    }
    if (!typed.isEmpty() && ConfigText::names(*text).contains(typed))
        co_return EditMessages::nameInUse(typed);
    if (hasLineBreakOrQuote(url) || hasLineBreakOrQuote(filter))
        co_return u"订阅地址和过滤规则不能包含换行或双引号"_s;
    const QString agent = userAgent.trimmed();
    if (hasLineBreakOrQuote(agent))
        co_return u"User-Agent 不能包含换行或双引号"_s;
    const QString entry = SubscriptionEntry::line(finalName, url, filter, agent, intervalHours);
    const QString changed = ConfigText::addSourceToFinalGroup(finalName, ConfigText::insert(entry, u"Subscription", *text));
    const QString headline = u"订阅没有添加，配置没有改动，请确认地址可以访问，且内容是节点列表"_s;
    // The one check that downloads: the new source must prove it can be fetched. It is given the
    // new line alone, so that it waits on no other source without a copy (one that never answers
    // would hold the add for the check's whole budget); the save checks the rest, downloading
    // nothing.
    if (m_takeover->busy())
        co_return explain(takeoverBusyMessage, headline);
    QPointer<ConfigOperations> self(this);
    const std::optional<QString> fetched = co_await checkText(sourceAlone(u"Subscription"_s, entry), true);
    if (!self)
        co_return std::nullopt;
    // A failed download is no fault of the profile: its cause is what the user needs to see.
    if (const std::optional<QString> cause = fetched ? downloadFailure(*fetched, finalName) : std::nullopt)
        co_return headline + u'\n' + *cause;
    if (fetched)
        co_return explain(fetched, headline);
    // Saved over the text read here only: another writer's change meanwhile is refused, not lost.
    const std::optional<QString> result = co_await saveConfig(changed, *text);
    if (result || !self)
        co_return explain(result, headline);
    // The reloaded core took the new source from the copy the check fetched: its status is read
    // now, so that its card follows the add rather than the next poll a minute on.
    if (const std::optional<APIClient> api = runningAPI()) {
        std::optional<QList<SubscriptionStatus>> statuses;
        try {
            QList<SubscriptionStatus> read = co_await api->subscriptions();
            statuses = std::move(read);
        } catch (...) {
            // The next poll brings them; the add itself succeeded.
        }
        if (self && statuses)
            receiveSubscriptions(std::move(*statuses));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ConfigOperations::editSubscription(SubscriptionSource source, QString url,
    QString filter, QString userAgent, qint64 intervalHours, std::optional<QString> name,
    std::optional<QString> expectedPath)
{
    if (!canChangeProfile())
        co_return profileBusyForSubscriptionMessage;
    if (expectedPath && *expectedPath != m_configPath)
        co_return u"当前配置已切换，请关闭表单并重新打开"_s;
    url = trimBlanks(url);
    filter = trimBlanks(filter);
    userAgent = trimBlanks(userAgent);
    if (!SubscriptionEntry::isSubscriptionURL(url))
        co_return badSubscriptionURLMessage;
    if (hasLineBreakOrQuote(url) || hasLineBreakOrQuote(filter) || hasLineBreakOrQuote(userAgent))
        co_return u"地址、过滤规则和 User-Agent 不能包含换行或双引号"_s;
    if (!filter.isEmpty() && !QRegularExpression(filter).isValid())
        co_return u"节点过滤不是有效的正则表达式"_s;

    const QString text = readConfig();
    const QString path = m_configPath;
    const QString current = source.name;
    const QString newName = name.value_or(current);
    const QString section = source.isLegacy ? u"Proxy Group"_s : u"Subscription"_s;
    const QString changedOnDisk = u"订阅已被修改，请关闭表单并重新打开"_s;

    std::optional<SubscriptionSource> stored;
    for (const SubscriptionSource &candidate : SubscriptionSource::all(text, {})) {
        if (candidate.name == current) {
            stored = candidate;
            break;
        }
    }
    if (!stored || stored->url != source.url || stored->filter != source.filter || stored->userAgent != source.userAgent
        || stored->intervalSeconds != source.intervalSeconds)
        co_return changedOnDisk;
    const std::optional<QString> entryLine = sourceLine(current, section, text);
    if (!entryLine)
        co_return changedOnDisk;
    const QString rest = entryLine->mid(entryLine->indexOf(u'=') + 1);
    std::optional<ConfigGroup> group = ConfigGroup::fromLine(source.isLegacy ? *entryLine : current + u" = select,"_s + rest);
    if (!group)
        co_return changedOnDisk;

    const bool urlChanged = url != source.url;
    const bool filterChanged = filter != source.filter;
    const bool agentChanged = userAgent != source.userAgent;
    const qint64 storedHours = source.intervalSeconds < 3600 ? 1 : source.intervalSeconds / 3600;
    const bool intervalChanged = intervalHours != storedHours;
    if (urlChanged)
        group->setParameter(u"policy-path"_s, u'"' + url + u'"');
    if (filterChanged)
        group->setParameter(u"policy-regex-filter"_s, filter.isEmpty() ? QString() : u'"' + filter + u'"');
    if (agentChanged)
        group->setParameter(u"user-agent"_s, userAgent.isEmpty() ? QString() : u'"' + userAgent + u'"');
    if (intervalChanged)
        group->setParameter(u"update-interval"_s, QString::number(std::max<qint64>(intervalHours, 1) * 3600));
    const QString newLine = source.isLegacy ? group->serialised() : current + u" = "_s + group->parameters.join(u", "_s);
    const std::optional<QString> replaced = ConfigText::replace(current, section, newLine, text);
    if (!replaced)
        co_return changedOnDisk;
    QString renamed;
    try {
        renamed = SubscriptionChanges::rename(current, newName, *replaced);
    } catch (const APIError &error) {
        co_return error.message;
    }

    // The core's choices in its select groups, before the save's reload replaces the groups.
    QList<std::pair<QString, QString>> selections;
    for (const PolicyGroup &candidate : m_routing->groups())
        if (candidate.type == u"select"_s)
            selections.append({ candidate.group, candidate.selected });

    // The edited source's line as it will be written, for the checks that concern it alone.
    const std::optional<QString> renamedLine = sourceLine(newName, section, renamed);
    if (!renamedLine)
        co_return changedOnDisk;
    const QString alone = sourceAlone(section, *renamedLine);

    QPointer<ConfigOperations> self(this);
    const bool nameChanged = newName != current;
    const bool onlyName = nameChanged && !urlChanged && !filterChanged && !agentChanged && !intervalChanged;
    // A new address is a new source to the core (its copy is kept per name and address): it is
    // downloaded before anything is written, as an add's is, so that an address that cannot be
    // fetched is refused with its cause and the nodes, groups and cache stay as they were. The
    // download check is given the source's line alone: a check of the whole profile would also
    // wait on every other source without a copy, up to the check's whole budget for one that never
    // answers. The rest of the profile is checked by the save, which downloads nothing.
    if (urlChanged) {
        if (m_takeover->busy())
            co_return explain(takeoverBusyMessage, subscriptionNotSavedHeadline);
        const std::optional<QString> fetched = co_await checkText(alone, true);
        if (!self)
            co_return std::nullopt;
        // Named as the core names it, `line <N>: subscription "<name>": <cause>`, by the line the
        // entry has in the profile.
        if (const std::optional<QString> cause = fetched ? downloadFailure(*fetched, newName) : std::nullopt) {
            const std::optional<qint64> at = ConfigText::removedLine(newName, section, renamed);
            co_return subscriptionNotSavedHeadline + u"\nline "_s + QString::number(at.value_or(1))
                + u": subscription \""_s + newName + u"\": "_s + *cause;
        }
        if (fetched)
            co_return explain(fetched, subscriptionNotSavedHeadline);
    }
    std::optional<QString> result;
    if (onlyName)
        result = co_await saveSubscriptionRename(current, newName, text);
    else
        result = co_await saveConfig(renamed, text);
    if (!self)
        co_return std::nullopt;
    if (result) {
        // Written but not applied: the counted traffic and the side file follow the name on disk,
        // so the traffic never splits across two names.
        if (nameChanged && result->startsWith(u"配置已保存"_s)) {
            renameSubscriptionTraffic(current, newName);
            if (!runningAPI())
                renameSideFile(path, current, newName, source.isLegacy);
        }
        co_return explain(result, subscriptionNotSavedHeadline);
    }
    if (m_configPath != path)
        co_return u"当前配置已切换，请检查订阅名称"_s;

    std::exception_ptr failure;
    std::optional<QList<SubscriptionStatus>> reported;
    try {
        if (nameChanged) {
            renameSubscriptionTraffic(current, newName);
            mapPendingSelections(current, newName, source.isLegacy);
            if (const std::optional<APIClient> api = runningAPI())
                co_await restoreSelections(*api, selections, current, newName, source.isLegacy, path);
            else
                renameSideFile(path, current, newName, source.isLegacy);
        }
        if (!self)
            co_return std::nullopt;
        if (const std::optional<APIClient> api = runningAPI()) {
            QList<SubscriptionStatus> statuses = co_await api->subscriptions();
            reported = statuses;
            if (self)
                receiveSubscriptions(std::move(statuses));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (failure) {
        const bool saved = readConfig() != text;
        const QString reason = errorMessage(failure);
        co_return saved ? u"订阅已保存，但部分选择未能恢复\n"_s + reason : reason;
    }
    // A new filter or address may leave the source without a node, and the groups it alone feeds
    // then reject every connection: the save said nothing of it, so the user is told which.
    if (urlChanged || filterChanged) {
        const bool empty = co_await leftWithoutNodes(newName, alone, std::move(reported));
        if (!self)
            co_return std::nullopt;
        if (empty && m_configPath == path) {
            const QStringList groups = SubscriptionEntry::groupsFedOnlyBy(renamed, newName);
            if (!groups.isEmpty())
                Q_EMIT subscriptionLeftWithoutNodes(newName, groups);
        }
    }
    [](QPointer<ConfigOperations> core) -> QCoro::Task<> {
        if (core)
            co_await core->loadNodeCatalog(false);
    }(QPointer<ConfigOperations>(this));
    co_return std::nullopt;
}

QCoro::Task<bool> ConfigOperations::leftWithoutNodes(
    QString name, QString alone, std::optional<QList<SubscriptionStatus>> reported)
{
    // A list that was never downloaded is "not downloaded yet", not an empty one.
    const auto emptyIn = [&name](const QList<SubscriptionStatus> &statuses, const auto &nodesOf) {
        for (const SubscriptionStatus &status : statuses)
            if (status.group == name)
                return status.lastFetch.has_value() && nodesOf(status) == 0;
        return false;
    };
    if (reported)
        co_return emptyIn(*reported, [](const SubscriptionStatus &status) { return status.nodeCount; });
    // Else the catalogue of the source's line alone, which downloads nothing the source already
    // has a copy of and waits on no other.
    SubscriptionCatalog catalog;
    try {
        catalog = co_await subscriptionCatalog(std::move(alone));
    } catch (...) {
        co_return false; // unknown: nothing is said
    }
    const auto nodes = std::count_if(catalog.nodes.cbegin(), catalog.nodes.cend(),
        [&name](const SubscriptionNode &node) { return node.source == name; });
    co_return catalog.subscriptions
        && emptyIn(*catalog.subscriptions, [nodes](const SubscriptionStatus &) { return nodes; });
}

QCoro::Task<std::optional<QString>> ConfigOperations::saveSubscriptionRename(QString from, QString to, QString expected)
{
    if (!canChangeProfile())
        co_return profileBusyForSubscriptionMessage;
    QString text;
    try {
        text = SubscriptionChanges::rename(from, to, expected);
    } catch (const APIError &error) {
        co_return error.message;
    }
    co_return co_await persistConfig(std::move(text), m_configPath, std::move(expected), true, subscriptionNotSavedHeadline);
}

std::optional<APIClient> ConfigOperations::runningAPI() const
{
    return m_run->state().kind() == CoreState::Kind::running ? m_core.api() : std::nullopt;
}

void ConfigOperations::renameSideFile(const QString &profile, const QString &from, const QString &to, bool legacy)
{
    FileOps &files = *m_services->files;
    const QString side = ProfileStore::sideFile(profile);
    QByteArray bytes;
    try {
        bytes = files.read(side);
    } catch (const FileError &) {
        return; // none, or unreadable: left alone
    }
    const std::optional<QByteArray> renamed = SubscriptionEntry::renamedSelections(bytes, from, to, legacy);
    if (!renamed || *renamed == bytes)
        return;
    try {
        files.writeAtomically(side, *renamed);
    } catch (const FileError &) {
        // The core rewrites its side file on its next selection; nothing to report here.
    }
}
