/*
 * Decodes policy groups and their options from the core's JSON. It hashes them over the same
 * fields operator== compares, so equal groups hash equal and can key hash containers.
 */
#include "api/PolicyGroup.h"

#include "api/HashSupport.h"
#include "api/NodeReference.h"
#include "api/WireDecoding.h"

using namespace Qt::StringLiterals;

GroupOption GroupOption::fromJson(const Wire::ObjectReader &o)
{
    return {
        .name = o.required<QString>("name"),
        .latencyMs = o.optional<qint64>("latency_ms"),
        .error = o.optional<QString>("error"),
    };
}

size_t qHash(const GroupOption &option, size_t seed)
{
    seed = qHash(option.name, seed);
    seed = Wire::hashOptional(option.latencyMs, seed);
    return Wire::hashOptional(option.error, seed);
}

PolicyGroup PolicyGroup::fromJson(const Wire::ObjectReader &o)
{
    return {
        .group = o.required<QString>("group"),
        .type = o.required<QString>("type"),
        .selected = o.required<QString>("selected"),
        .options = o.required<QList<GroupOption>>("options"),
        .url = o.optional<QString>("url"),
        .interval = o.optional<quint64>("interval"),
        .tolerance = o.optional<quint64>("tolerance"),
        .parameters = o.optional<QStringList>("parameters"),
    };
}

QString PolicyGroup::selectionDescription() const
{
    // The selected name is shortened: "@sub/HK" and "@sub/group/HK" both show as "HK", while a
    // plain group or node name stays unchanged.
    const QString label = subscriptionShortLabel(selected);
    // Only type "smart" gets the other wording; every other type, known or not, gets the plain
    // prefix.
    if (type == u"smart")
        return u"按站点自动选择 · 参考出口："_s + label;
    return u"当前："_s + label;
}

size_t qHash(const PolicyGroup &group, size_t seed)
{
    // The fields are hashed in struct order, and options go through qHash(GroupOption) above,
    // element by element.
    seed = qHashMulti(seed, group.group, group.type, group.selected, group.options);
    seed = Wire::hashOptional(group.url, seed);
    seed = Wire::hashOptional(group.interval, seed);
    seed = Wire::hashOptional(group.tolerance, seed);
    return Wire::hashOptional(group.parameters, seed);
}
