// The rules page's decisions, kept out of its widgets: which rows show under a search, the section
// title, which rows a route answer marks, the test button's state and the offline answer.
#pragma once

#include "api/RouteModels.h"
#include "config/RuleRow.h"

#include <QList>
#include <QString>

#include <variant>

namespace RulePageRules {

// The column shares of the table when none are stored.
inline const QList<double> defaultShares { 0.06, 0.2, 0.5, 0.24 };

// The rows whose value, policy or type holds `filter` in any letter case (the id and the options
// are not searched; the search text is used as typed), in profile order; all rows for "".
QList<RuleRow> shownRows(const QList<RuleRow> &rules, const QString &filter);
// "规则 (N)"; while searching "规则 (shown / N)".
QString countText(qsizetype shown, qsizetype total, bool searching);
// Whether a route answer's rule text names this row (its match key, in any letter case).
bool isHit(const RuleRow &row, const QString &rule);

// The route tester's target as tested: trimmed of white space and line breaks.
QString testedTarget(const QString &target);
bool canTest(const QString &target, bool testing);
// The button's help text (translateKey): it asks for a host only while the field is truly empty.
QString testHelp(const QString &target);

// The offline answer for a trimmed, non-empty target: the first row that takes it, as a route
// result whose policy stands for the outbound too, or the message that none does.
std::variant<RouteResult, QString> offlineAnswer(const QString &target, const QList<RuleRow> &rules);

} // namespace RulePageRules
