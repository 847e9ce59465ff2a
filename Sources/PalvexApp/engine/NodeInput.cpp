/*
 * Decides whether pasted input is a share link by its scheme prefix. It also renames a proxy line
 * to a name no entry of the profile bears yet, keeping everything after the first "=" exactly as
 * typed.
 */
#include "engine/NodeInput.h"

#include "engine/SubscriptionEntry.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace NodeInput {

bool isShareLink(const QString &trimmed)
{
    // Anchored at the start: a letter, then letters, digits, "+", "." or "-" up to "://". A space
    // or "=" before "://" therefore rules a line out.
    static const QRegularExpression scheme(u"\\A[A-Za-z][A-Za-z0-9+.\\-]*://"_s);
    return scheme.match(trimmed).hasMatch();
}

std::optional<NamedLine> uniqueLine(const QString &line, const QString &profile)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    const QString name = SubscriptionEntry::uniqueName(SubscriptionEntry::trimBlanks(line.left(equals)), profile);
    // For example, "  A\t=vmess, h, 1" with A free gives the name "A" and the line "A =vmess, h,
    // 1".
    return NamedLine { name, name + u" ="_s + line.mid(equals + 1) };
}

} // namespace NodeInput
