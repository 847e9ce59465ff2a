// What a submit hands over and the checks it must pass first, in the order the user meets their
// messages: the name, the kind, the content, a line that survives being written and read back,
// the numbers, the strategy's own rules, the smart kind's members and the node filter.
#include "GroupEditorState.h"

#include "GroupEditorTexts.h"

#include "config/StrategyValidationMessages.h"

#include "Platform/Text.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

bool isUnsignedInteger(const QString &text)
{
    return !text.isEmpty() && text.front() != u'-' && Text::parseInteger<quint64>(text).has_value();
}

bool editableType(const QString &lowerType)
{
    for (const GroupEditorState::Kind &kind : GroupEditorState::kinds())
        if (kind.type == lowerType)
            return true;
    return false;
}

} // namespace

ConfigGroup GroupEditorState::candidate() const
{
    ConfigGroup candidate = m_group;
    candidate.name = candidate.name.trimmed();
    if (candidate.isNetworkEnvironment())
        candidate.type = u"subnet"_s;
    return candidate;
}

std::optional<QString> GroupEditorState::check(const ConfigGroup &candidate) const
{
    namespace T = GroupEditorTexts;
    // A condition field still shows text that was never written: the group would not be what the
    // user sees.
    if (m_conditionRefused)
        return StrategyValidationMessages::invalidMapping();
    const QString &name = candidate.name;
    if (name.isEmpty())
        return T::invalidName;
    for (QChar c : name)
        if (c == u',' || c == u'=' || c == u'\r' || c == u'\n')
            return T::invalidName;
    for (const QString &start : {u"#"_s, u";"_s, u"//"_s, u"["_s})
        if (name.startsWith(start))
            return T::invalidName;

    const QString lowerType = candidate.type.toLower();
    if (!editableType(lowerType))
        return T::invalidType;
    if (lowerType != u"subnet" && candidate.members.isEmpty() && candidate.sources().isEmpty()
        && !candidate.parameter(u"policy-path"))
        return T::noContent;

    const QString line = candidate.serialised();
    if (line.contains(u'\r') || line.contains(u'\n'))
        return T::unsavableLine;
    if (candidate.parameter(u"url").value_or(QString()).contains(u','))
        return T::unsavableLine;
    if (candidate.members.contains(name))
        return T::unsavableLine;
    const std::optional<ConfigGroup> reread = ConfigGroup::fromLine(line);
    if (!reread || reread->name != candidate.name || reread->type != candidate.type
        || reread->members != candidate.members || reread->parameters != candidate.parameters)
        return T::unsavableLine;

    if (const QString interval = candidate.parameter(u"interval").value_or(QString());
        !interval.isEmpty() && !isUnsignedInteger(interval))
        return T::invalidInterval;
    if (const std::optional<QString> tolerance = candidate.parameter(u"tolerance");
        tolerance && !isUnsignedInteger(*tolerance))
        return T::invalidTolerance;
    if (std::optional<QString> strategy = candidate.strategyValidationError())
        return strategy;
    if (lowerType == u"smart") {
        for (const QString &member : candidate.members)
            if (m_localGroups.contains(member) || m_chainNames.contains(member) || m_catalogChains.contains(member))
                return T::smartNodesOnly;
    }
    if (const QString filter = candidate.parameter(u"node-filter").value_or(QString());
        !filter.isEmpty() && !QRegularExpression(filter).isValid())
        return T::invalidFilter;
    return std::nullopt;
}
