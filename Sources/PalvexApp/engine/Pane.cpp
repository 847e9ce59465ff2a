/*
 * Maps each Pane to its text value, title and symbol name, and builds the sidebar and navigation
 * order from fixed tables. The three switch mappings do not depend on each other, and fromString
 * reverses toString by scanning all(). ordered() flattens sections() and then appends overview,
 * and number() reads positions from that list. Adding a pane to a section therefore shifts the
 * number of every pane after it.
 */
#include "engine/Pane.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Panes {

const std::vector<Pane> &all()
{
    // The function-local static is built once, on first call, and every later call returns the
    // same vector. Its order is the enum's declaration order.
    static const std::vector<Pane> panes{Pane::activity, Pane::overview, Pane::requests, Pane::policy,
                                         Pane::subscriptions, Pane::nodes, Pane::rule, Pane::logs, Pane::dns,
                                         Pane::profile};
    return panes;
}

QString toString(Pane pane)
{
    switch (pane) {
    case Pane::activity: return u"activity"_s;
    case Pane::overview: return u"overview"_s;
    case Pane::requests: return u"requests"_s;
    case Pane::policy: return u"policy"_s;
    case Pane::subscriptions: return u"subscriptions"_s;
    case Pane::nodes: return u"nodes"_s;
    case Pane::rule: return u"rule"_s;
    case Pane::logs: return u"logs"_s;
    case Pane::dns: return u"dns"_s;
    case Pane::profile: return u"profile"_s;
    }
    // Reached only for a value that is none of the enumerators, such as an integer cast to Pane.
    // It yields an empty string, and fromString never matches that.
    return {};
}

std::optional<Pane> fromString(const QString &text)
{
    // A linear scan over the ten panes. An empty, unknown or differently cased text yields none.
    for (Pane pane : all())
        if (toString(pane) == text)
            return pane;
    return std::nullopt;
}

QString title(Pane pane)
{
    switch (pane) {
    case Pane::activity: return PaneTexts::activity;
    case Pane::overview: return PaneTexts::overview;
    case Pane::requests: return PaneTexts::requests;
    case Pane::policy: return PaneTexts::policy;
    case Pane::subscriptions: return PaneTexts::subscriptions;
    case Pane::nodes: return PaneTexts::nodes;
    case Pane::rule: return PaneTexts::rule;
    case Pane::logs: return PaneTexts::logs;
    case Pane::dns: return PaneTexts::dns;
    case Pane::profile: return PaneTexts::profile;
    }
    return {};
}

QString symbol(Pane pane)
{
    switch (pane) {
    case Pane::activity: return u"gauge.with.needle"_s;
    case Pane::overview: return u"gearshape"_s;
    case Pane::requests: return u"arrow.up.arrow.down.circle"_s;
    case Pane::policy: return u"signpost.right"_s;
    case Pane::subscriptions: return u"link"_s;
    case Pane::nodes: return u"globe.asia.australia"_s;
    case Pane::rule: return u"line.3.horizontal.decrease.circle"_s;
    case Pane::logs: return u"doc.text"_s;
    case Pane::dns: return u"network"_s;
    case Pane::profile: return u"curlybraces.square"_s;
    }
    return {};
}

const std::vector<Section> &sections()
{
    // The first section has no title, so activity shows without a heading. No section lists
    // overview.
    static const std::vector<Section> s{
        {std::nullopt, {Pane::activity}},
        {PaneTexts::proxySection, {Pane::requests, Pane::policy, Pane::subscriptions, Pane::nodes, Pane::rule}},
        {PaneTexts::toolsSection, {Pane::logs, Pane::dns, Pane::profile}},
    };
    return s;
}

const std::vector<Pane> &ordered()
{
    static const std::vector<Pane> o = [] {
        std::vector<Pane> list;
        for (const Section &section : sections())
            list.insert(list.end(), section.panes.begin(), section.panes.end());
        // Overview sits in no section, so it is appended here and always ends the list.
        list.push_back(Pane::overview);
        return list;
    }();
    return o;
}

std::optional<int> number(Pane pane)
{
    const auto &o = ordered();
    const auto it = std::find(o.begin(), o.end(), pane);
    // Computed before the end check. For a missing pane it equals o.size(), and the check then
    // rejects it.
    const int position = int(it - o.begin());
    // ordered is activity, requests, policy, subscriptions, nodes, rule, logs, dns, profile,
    // overview. Profile sits at index 8 and gets 9; overview sits at index 9 and gets none.
    if (it == o.end() || position >= 9)
        return std::nullopt;
    return position + 1;
}

} // namespace Panes
