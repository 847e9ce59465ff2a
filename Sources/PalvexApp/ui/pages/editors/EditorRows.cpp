/*
 * Turns the parsed draft into table rows: each rule gives its four fields, and each policy group
 * gives its name, its type and a multi-line summary. The summary is built in a fixed order, and
 * memberPreview and subscriptionSourceLabel shorten the member lists and addresses it contains.
 */
#include "EditorRows.h"

#include "api/NodeReference.h"
#include "ui/kit/FilledText.h"

#include "Platform/Localization.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace EditorRows {

QList<EditorRow> rules(const StructuredConfig &document)
{
    const QList<StructuredConfig::RuleEntry> entries = document.rules();
    QList<EditorRow> rows;
    rows.reserve(entries.size());
    for (const StructuredConfig::RuleEntry &entry : entries) {
        const ConfigRule &rule = entry.value;
        // The row keeps the entry's id; the cells are in column order: type, value, policy,
        // options.
        rows.append({entry.id, {rule.type, rule.value, rule.policy, rule.options}});
    }
    return rows;
}

QList<EditorRow> groups(const StructuredConfig &document)
{
    const QList<StructuredConfig::GroupEntry> entries = document.strategyGroups();
    QList<EditorRow> rows;
    rows.reserve(entries.size());
    for (const StructuredConfig::GroupEntry &entry : entries)
        rows.append({entry.id, {entry.value.name, entry.value.type, groupSummary(entry.value)}});
    return rows;
}

QString groupSummary(const ConfigGroup &group)
{
    using FilledText::filled;
    QString text;
    const QString kind = group.type.toLower();
    // The type is compared in lower case, so "SSID" also takes this branch, which shows the
    // default policy and the number of network mappings instead of members.
    if (kind == u"subnet" || kind == u"ssid")
        text = filled(u"默认：%@"_s, group.defaultPolicy()) + u" · "_s
            + Localization::translate(QString::number(group.networkMappings().size()) + u" 个有序条件"_s);
    else
        text = memberPreview(group.members);

    const QStringList sources = group.sources();
    if (!sources.isEmpty()) {
        // A line break is added here only between two texts, so a group with no members starts
        // directly with its sources.
        if (!text.isEmpty())
            text += u'\n';
        text += filled(u"订阅节点：%@"_s, FilledText::joined(sources));
    }
    // From here on a line break comes first even when nothing stands before it.
    if (const std::optional<QString> filter = group.parameter(u"node-filter"); filter && !filter->isEmpty())
        text += u'\n' + filled(u"节点过滤：%@"_s, *filter);
    if (const std::optional<QString> path = group.parameter(u"policy-path")) {
        const QString subscription = filled(u"订阅 · %@"_s, subscriptionSourceLabel(*path));
        // The subscription line goes above everything built so far, while its regex-filter line is
        // appended at the very end.
        text = text.isEmpty() ? subscription : subscription + u'\n' + text;
        if (const std::optional<QString> filter = group.parameter(u"policy-regex-filter"))
            text += u'\n' + filled(u"过滤：%@"_s, *filter);
    }
    if (const QString url = group.url(); !url.isEmpty())
        text += u'\n' + url;
    if (const QString interval = group.interval(); !interval.isEmpty())
        text += u'\n' + filled(u"每 %@ 秒测试"_s, interval);
    return text;
}

QString memberPreview(const QStringList &members)
{
    QStringList shown;
    // At most the first three members are shown.
    for (qsizetype i = 0; i < members.size() && i < 3; ++i) {
        const QString &member = members[i];
        shown << (NodeReference::split(member) ? subscriptionShortLabel(member) : member);
    }
    QString text = FilledText::joined(shown);
    // For five members this shows three names, then " · " and the translated "另 2 个成员".
    if (members.size() > 3)
        text += u" · "_s + Localization::translate(u"另 "_s + QString::number(members.size() - 3) + u" 个成员"_s);
    return text;
}

QString subscriptionSourceLabel(const QString &source)
{
    const QUrl url(source, QUrl::StrictMode);
    // Text that strict parsing rejects is returned unchanged.
    if (!url.isValid())
        return source;
    if (url.isLocalFile()) {
        const QString name = url.fileName();
        return name.isEmpty() ? source : name;
    }
    const QString host = url.host();
    // A valid URL without a host, such as a relative path, also falls back to the text itself.
    return host.isEmpty() ? source : host;
}

} // namespace EditorRows
