/*
 * Turns the core's raw catalogue message into interface sentences, one per line, and keeps the raw
 * text as detail. Each non-blank line that matches the subscription pattern is reported as
 * skipped, or as a failed or stale download, with the cause's meaning appended when a rule knows
 * it. Any other line gets a rule's headline, is shown as it stands if it holds CJK ideographs, or
 * else becomes the generic failed or warning sentence. Repeated sentences collapse, and an empty
 * result still yields the generic sentence.
 */
#include "LibraryNotice.h"

#include "GroupEditorTexts.h"

#include "api/FriendlyError.h"

#include <QRegularExpression>

#include <algorithm>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// What a known cause means, in a few words; none for a cause no rule knows.
std::optional<QString> meaning(const QString &cause)
{
    // The cause is lowered but `contains` stays case-sensitive, so a pattern matches only if it is
    // written in lower case; the first rule in `rules()` order with a matching pattern wins.
    const QString lowered = cause.toLower();
    for (const FriendlyError::Rule &rule : FriendlyError::rules())
        for (const QString &pattern : rule.patterns)
            if (lowered.contains(pattern))
                return rule.headline;
    return std::nullopt;
}

bool holdsChinese(QStringView line)
{
    // A single character in U+4E00–U+9FFF is enough for the line to be shown unchanged.
    return std::any_of(line.begin(), line.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

} // namespace

LibraryNotice LibraryNotice::of(const QString &raw, bool failed)
{
    namespace T = GroupEditorTexts;
    // As the core words a source it could not fetch or read: `subscription "<name>": <cause>`,
    // with "; using stale cache" when its earlier list is still served.
    static const QRegularExpression source(u"^(?:error: )?(?:line \\d+: )?subscription \"([^\"]*)\": (.+)$"_s);
    static const QString stale = u"; using stale cache"_s;
    QStringList shown;
    // SkipEmptyParts drops only empty pieces; a piece of spaces survives the split and is dropped
    // by the trim and the check below.
    for (const QString &piece : raw.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = piece.trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = source.match(line);
        if (!match.hasMatch()) {
            if (const std::optional<QString> known = meaning(line))
                shown.append(*known);
            else if (holdsChinese(line))
                shown.append(line);
            else
                shown.append(failed ? T::catalogFailed : T::catalogWarning);
            continue;
        }
        const QString name = match.captured(1);
        QString cause = match.captured(2).trimmed();
        // A skipped source gets its own sentence and no meaning lookup.
        if (cause.startsWith(u"skipped "_s)) {
            shown.append(T::skippedHead + name + T::skippedTail);
            continue;
        }
        // The stale suffix is cut before the lookup, so the meaning is sought in the bare cause;
        // `cached` picks the stale tail instead of the failed tail.
        const bool cached = cause.endsWith(stale);
        if (cached)
            cause.chop(stale.size());
        const std::optional<QString> known = meaning(cause);
        const QString head = T::downloadHead + name + (cached ? T::staleTail : T::failedTail);
        shown.append(known ? head + u"："_s + *known : head);
    }
    // Several unmatched lines that fall back to the same generic sentence show it once; the first
    // occurrence keeps its place.
    shown.removeDuplicates();
    if (shown.isEmpty())
        shown.append(failed ? T::catalogFailed : T::catalogWarning);
    // The detail is the whole raw text, trimmed but otherwise unchanged.
    return { shown.join(u'\n'), raw.trimmed() };
}
