// One row of the rules page, as the rule-page loader makes it from the profile's rule sections.
#pragma once

#include <QString>

struct RuleRow {
    int id = 0;      // position among the entries of the rule sections, from 1
    QString type;    // as written in the profile
    QString value;   // empty for FINAL
    QString policy;  // the target policy
    QString options; // the remaining parts joined with ","

    // The rule as the core names it in a route answer: the type in upper case, then "," and the
    // value as written when there is one ("FINAL" alone).
    QString matchKey() const;

    bool operator==(const RuleRow &) const = default;
};
