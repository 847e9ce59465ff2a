#include "engine/Pane.h"

#include <array>

using namespace Qt::StringLiterals;

namespace {
constexpr std::array allPanes { Pane::activity, Pane::overview, Pane::requests, Pane::policy, Pane::subscriptions,
    Pane::nodes, Pane::rule, Pane::logs, Pane::dns, Pane::profile };
}

namespace Panes {

QString toString(Pane pane)
{
    switch (pane) {
    case Pane::activity:
        return u"activity"_s;
    case Pane::overview:
        return u"overview"_s;
    case Pane::requests:
        return u"requests"_s;
    case Pane::policy:
        return u"policy"_s;
    case Pane::subscriptions:
        return u"subscriptions"_s;
    case Pane::nodes:
        return u"nodes"_s;
    case Pane::rule:
        return u"rule"_s;
    case Pane::logs:
        return u"logs"_s;
    case Pane::dns:
        return u"dns"_s;
    case Pane::profile:
        return u"profile"_s;
    }
    return {};
}

std::optional<Pane> fromString(const QString &text)
{
    for (Pane pane : allPanes)
        if (toString(pane) == text)
            return pane;
    return std::nullopt;
}

} // namespace Panes
