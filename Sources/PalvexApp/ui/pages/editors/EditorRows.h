// What the rule and policy-group tables of the configuration editor list: one row per entry of the
// draft, keyed by its line index, with the texts of its cells. Pure functions of the parsed draft.
#pragma once

#include "config/StructuredConfig.h"

#include <QList>
#include <QString>
#include <QStringList>

struct EditorRow {
    int id = 0;        // the entry's line index in the draft
    QStringList cells; // one text per column, as shown

    bool operator==(const EditorRow &) const = default;
};

namespace EditorRows {

// Every rule, the final one included: type, value, policy, options.
QList<EditorRow> rules(const StructuredConfig &document);
// Every policy group but the proxy chains: name, kind, summary.
QList<EditorRow> groups(const StructuredConfig &document);

// The third cell of a group row: members or network conditions, then its sources, node filter,
// subscription, test address and interval, one per line. The words are in the interface language;
// names, filters and addresses stay as written.
QString groupSummary(const ConfigGroup &group);
// The first three members joined by "、" (subscription references by their node name), then
// " · 另 n 个成员" for the rest; in the interface language, the names as written.
QString memberPreview(const QStringList &members);
// A subscription address as one word: a file's name, a URL's host, else the text itself.
QString subscriptionSourceLabel(const QString &source);

} // namespace EditorRows
