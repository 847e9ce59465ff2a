/*
 * Pure functions behind the rules page's widgets: search filtering, the count title, hit matching,
 * the test button's state and help, and the offline route answer. They read only their arguments.
 */
#include "RulePageRules.h"

#include "RulesTexts.h"

#include "config/RuleMatcher.h"

#include "Platform/Text.h"

namespace RulePageRules {

QList<RuleRow> shownRows(const QList<RuleRow> &rules, const QString &filter)
{
    // An empty search returns the list unchanged.
    if (filter.isEmpty())
        return rules;
    QList<RuleRow> shown;
    for (const RuleRow &row : rules) {
        if (row.value.contains(filter, Qt::CaseInsensitive) || row.policy.contains(filter, Qt::CaseInsensitive)
            || row.type.contains(filter, Qt::CaseInsensitive))
            shown.append(row);
    }
    return shown;
}

QString countText(qsizetype shown, qsizetype total, bool searching)
{
    if (!searching)
        return RulesTexts::countPrefix + QString::number(total) + RulesTexts::countSuffix;
    return RulesTexts::countPrefix + QString::number(shown) + RulesTexts::countSeparator + QString::number(total)
        + RulesTexts::countSuffix;
}

bool isHit(const RuleRow &row, const QString &rule)
{
    // Case is ignored, so a rule text "Example.COM" marks a row whose match key is "example.com".
    return row.matchKey().compare(rule, Qt::CaseInsensitive) == 0;
}

QString testedTarget(const QString &target)
{
    return Text::trimWhitespace(target).toString();
}

bool canTest(const QString &target, bool testing)
{
    // A target of "  \n" trims to empty and cannot be tested.
    return !testing && !testedTarget(target).isEmpty();
}

QString testHelp(const QString &target)
{
    // The raw target is checked here, so "  " gets the general help even though canTest rejects
    // it.
    return target.isEmpty() ? RulesTexts::enterTarget : RulesTexts::testHelp;
}

std::variant<RouteResult, QString> offlineAnswer(const QString &target, const QList<RuleRow> &rules)
{
    const std::optional<RuleRow> row = RuleMatcher::match(target, rules);
    if (!row)
        return RulesTexts::noRuleMatched;
    // Which member a group would pick only a running core knows: the policy stands for it.
    return RouteResult { target, row->matchKey(), row->policy, row->policy };
}

} // namespace RulePageRules
