// The application's profile model: StructuredConfig, ConfigText, rule and group lines, batch moves
// and the policy edits (rename, associate), read back with the core's own splitting.
//
// Input: the profile text, then optionally NUL and a policy name, NUL and a rule value.
#include "FuzzCheck.h"

#include "Text.h" // the reference core's splitters

#include "api/APIError.h"
#include "config/BatchEdits.h"
#include "config/ConfigSummary.h"
#include "config/ConfigText.h"
#include "config/PolicyOrganization.h"
#include "config/StructuredConfig.h"

#include "Platform/Text.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>

using namespace Qt::StringLiterals;

namespace {

// Line breaks in edited fields are refused by the editors before these functions see them.
QString oneLine(QString s)
{
    s.remove(u'\r');
    s.remove(u'\n');
    return s;
}

bool readsBack(const StructuredConfig &model)
{
    return StructuredConfig(model.serialise()) == model;
}

// Every line but the one at `index` is as it was.
void onlyLineChanged(const StructuredConfig &before, const StructuredConfig &after, int index)
{
    FUZZ_CHECK(before.lines.size() == after.lines.size());
    for (qsizetype i = 0; i < before.lines.size(); ++i)
        if (i != index)
            FUZZ_CHECK(before.lines[i].text == after.lines[i].text);
}

std::vector<std::string> coreRuleFields(const QString &line)
{
    return refcore::splitOutsideParens(line.toStdString());
}

// A name as every reader reads it back: spaces around it are not part of it.
QString readName(const QString &name)
{
    return Text::trimWhitespace(name).toString();
}

void checkRename(const StructuredConfig &doc, const QString &text, const QString &written)
{
    const QString newName = readName(written);
    const auto groups = doc.groups();
    if (groups.isEmpty())
        return;
    const auto &old = groups.first();
    ConfigGroup renamed = old.value;
    renamed.name = written;
    QString out;
    try {
        out = PolicyChanges::upsert(renamed, old.value.name, {}, text, {});
    } catch (const APIError &) {
        return; // refused: nothing was returned
    }
    const StructuredConfig after(out);
    FUZZ_CHECK(readsBack(after));
    if (written == old.value.name)
        return;
    // The group reads back under its new name with its members and parameters.
    const auto line = ConfigGroup::fromLine(after.lines.at(old.id).text);
    FUZZ_CHECK(line.has_value());
    FUZZ_CHECK(line->name == newName);
    FUZZ_CHECK(line->members.size() == old.value.members.size());
    FUZZ_CHECK(line->parameters.size() == old.value.parameters.size());
    // Rules that named the old name name the new one and keep their options, for the core too.
    const auto rulesBefore = doc.rules();
    const auto rulesAfter = after.rules();
    FUZZ_CHECK(rulesBefore.size() == rulesAfter.size());
    for (qsizetype i = 0; i < rulesBefore.size(); ++i) {
        const ConfigRule &b = rulesBefore[i].value;
        const ConfigRule &a = rulesAfter[i].value;
        FUZZ_CHECK(a.options == b.options && a.value == b.value && a.type == b.type);
        FUZZ_CHECK(a.policy == (b.policy == old.value.name ? newName : b.policy));
        if (b.policy == old.value.name) {
            const auto fields = coreRuleFields(after.lines.at(rulesAfter[i].id).text.trimmed());
            const std::size_t at = a.isFinal() ? 1 : 2;
            FUZZ_CHECK(fields.size() > at && fields[at] == newName.toStdString());
        }
    }
}

void checkAssociate(const QString &text, const QString &written, const QString &value)
{
    const QString policy = readName(written);
    PolicyGroupUse use;
    use.mode = PolicyGroupUse::Mode::rule;
    use.ruleType = u"DOMAIN-SUFFIX"_s;
    use.value = value;
    ConfigGroup group;
    group.name = written;
    group.type = u"select"_s;
    group.members = {u"DIRECT"_s};
    QString out;
    try {
        out = PolicyChanges::upsert(group, std::nullopt, use, text, {});
    } catch (const APIError &) {
        return;
    }
    const StructuredConfig after(out);
    FUZZ_CHECK(readsBack(after));
    // The new rule reads back, in the model and in the core, as what was associated.
    bool found = false;
    for (const auto &entry : after.rules()) {
        if (entry.value.type != use.ruleType || entry.value.policy != policy || !entry.value.options.isEmpty()
            || entry.value.value != Text::trimWhitespace(value))
            continue;
        const auto fields = coreRuleFields(after.lines.at(entry.id).text.trimmed());
        FUZZ_CHECK(fields.size() == 3 && fields[1] == entry.value.value.toStdString()
                   && fields[2] == policy.toStdString());
        found = true;
    }
    FUZZ_CHECK(found);
    // So does the new group, under its name.
    const auto groups = after.groups();
    FUZZ_CHECK(std::any_of(groups.cbegin(), groups.cend(), [&](const auto &g) { return g.value.name == policy; }));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> parts = bytes.split('\0');
    const QString text = QString::fromUtf8(parts.value(0));
    const QString name = parts.size() > 1 ? oneLine(QString::fromUtf8(parts[1])) : u"Proxy"_s;
    const QString value = parts.size() > 2 ? oneLine(QString::fromUtf8(parts[2])) : u"example.com"_s;

    const StructuredConfig doc(text);
    FUZZ_CHECK(doc.serialise() == text);
    (void)ConfigSummary::fromText(text);

    // Rewriting a rule changes its line only.
    const auto rules = doc.rules();
    for (qsizetype i = 0; i < rules.size() && i < 4; ++i) {
        StructuredConfig edited = doc;
        ConfigRule rule = rules[i].value;
        rule.policy = name;
        edited.setRule(rule, rules[i].id);
        onlyLineChanged(doc, edited, rules[i].id);
        FUZZ_CHECK(readsBack(edited));
    }
    // Removing a line leaves the others, in order, and a model that reads back as itself.
    for (qsizetype i = 0; i < doc.lines.size() && i < 8; ++i) {
        StructuredConfig removed = doc;
        removed.removeEntries({int(i)});
        FUZZ_CHECK(removed.lines.size() == doc.lines.size() - 1);
        for (qsizetype k = 0; k < removed.lines.size(); ++k)
            FUZZ_CHECK(removed.lines[k].text == doc.lines[k < i ? k : k + 1].text);
        FUZZ_CHECK(readsBack(removed));
    }
    // Moving rows only reorders lines.
    if (!rules.isEmpty()) {
        for (int offset : {-1, 1}) {
            StructuredConfig moved = doc;
            BatchEdits::move(moved, {rules.first().id}, offset, u"Rule");
            QStringList before, after;
            for (const auto &l : doc.lines)
                before.append(l.text);
            for (const auto &l : moved.lines)
                after.append(l.text);
            before.sort();
            after.sort();
            FUZZ_CHECK(before == after);
        }
    }
    // A line put into a missing section leaves the text above it as it was.
    if (!text.contains(u"[Fuzz]"))
        FUZZ_CHECK(ConfigText::insert(u"X = 1"_s, u"Fuzz", text).startsWith(text));

    checkRename(doc, text, name);
    checkAssociate(text, name, value);
    return 0;
}
