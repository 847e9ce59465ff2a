// A short text with more than one meaning ("活动": the activity page, or the open connections):
// the English table's entry "<context>|<text>" when it holds one, else the text's own translation.
#pragma once

#include "Platform/Localization.h"

#include <QString>

namespace TextMeaning {

inline QString translateIn(const QString &context, const QString &text)
{
    if (context.isEmpty() || !Localization::isEnglish())
        return Localization::translate(text);
    const QString key = context + u'|' + text;
    const QString meant = Localization::translateKey(key);
    return meant != key ? meant : Localization::translate(text);
}

} // namespace TextMeaning
