// Interface words translated, data as it is: the pattern (with "%@" where the value goes) is
// translated first and the value put in afterwards, so that a node's name, a group's name or a
// core's error message is never taken for a word of the interface.
#pragma once

#include "api/NodeReference.h"

#include "Platform/Localization.h"

#include <QString>
#include <QStringList>

namespace FilledText {

inline QString filled(const QString &pattern, const QString &value)
{
    QString shown = Localization::translate(pattern);
    return shown.replace(QStringLiteral("%@"), value);
}

// The same with a value per "%@", in order; the values themselves are never searched for "%@".
inline QString filled(const QString &pattern, const QStringList &values)
{
    const QString shown = Localization::translate(pattern);
    const QString mark = QStringLiteral("%@");
    QString result;
    qsizetype at = 0;
    for (const QString &value : values) {
        const qsizetype next = shown.indexOf(mark, at);
        if (next < 0)
            break;
        result += QStringView(shown).mid(at, next - at);
        result += value;
        at = next + mark.size();
    }
    result += QStringView(shown).mid(at);
    return result;
}

// Names joined as a list in the interface language ("A、B" in Chinese, "A, B" in English).
inline QString joined(const QStringList &names)
{
    QString text = names.value(0);
    for (qsizetype i = 1; i < names.size(); ++i)
        text = filled(QStringLiteral("%@、%@"), QStringList{text, names[i]});
    return text;
}

// A policy's label as shown: subscriptionNodeLabel, the mark of a subscription's group
// (" · 策略组") in the interface language, the names as written.
inline QString policyLabel(const QString &reference)
{
    static const QString mark = QStringLiteral(" · 策略组");
    const QString label = subscriptionNodeLabel(reference);
    const std::optional<NodeReference::Parts> parts = NodeReference::split(reference);
    if (!parts || !parts->isGroup || label == reference || !label.endsWith(mark))
        return label;
    return filled(QStringLiteral("%@") + mark, label.chopped(mark.size()));
}

} // namespace FilledText
