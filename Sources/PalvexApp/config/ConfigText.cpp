#include "config/ConfigText.h"
#include "config/ConfigLines.h"

#include "config/OneLineField.h"
#include "config/StructuredConfig.h"

#include "api/NodeReference.h"

#include "Platform/Text.h"

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace ConfigText {

namespace {

// One piece of the text between line feeds. A carriage return in front of the line feed is kept
// apart, so that headers and keys are recognised on CR LF profiles and every rewritten line keeps
// its own ending.
struct Piece {
    QString body;
    bool cr = false;
};

struct Pieces {
    std::vector<Piece> list;
    bool crlf = false; // the document's line end, taken from its first line
    bool bom = false;  // the text began with a byte-order mark, kept out of the first piece
};

constexpr QChar byteOrderMark(0xFEFF);

Pieces cut(const QString &text)
{
    Pieces out;
    // A leading byte-order mark is no part of the first line: it would hide a header there.
    out.bom = text.startsWith(byteOrderMark);
    qsizetype start = out.bom ? 1 : 0;
    for (;;) {
        const qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0) {
            out.list.push_back({text.sliced(start), false});
            break;
        }
        Piece piece{text.sliced(start, lf - start), false};
        if (piece.body.endsWith(u'\r')) {
            piece.body.chop(1);
            piece.cr = true;
        }
        out.list.push_back(std::move(piece));
        start = lf + 1;
    }
    out.crlf = out.list.size() > 1 && out.list.front().cr;
    return out;
}

// The last piece has no line feed after it, so a carriage return it was given (when the line that
// used to follow it was removed) goes with the line feed it belonged to. A byte-order mark the text
// began with goes back in front.
QString join(const std::vector<Piece> &list, bool bom)
{
    qsizetype size = 1;
    for (const Piece &piece : list)
        size += piece.body.size() + 2;
    QString out;
    out.reserve(size);
    if (bom)
        out += byteOrderMark;
    for (size_t i = 0; i < list.size(); ++i) {
        out += list[i].body;
        if (i + 1 < list.size()) {
            if (list[i].cr)
                out += u'\r';
            out += u'\n';
        }
    }
    return out;
}

QStringView trimmed(const Piece &piece)
{
    return Text::trimSpacesAndTabs(piece.body);
}

// "[name]" as the section readers of `lines`, `remove` and `replace` see it.
std::optional<QStringView> bracketSection(QStringView trimmedLine)
{
    if (trimmedLine.size() >= 2 && trimmedLine.front() == u'[' && trimmedLine.back() == u']')
        return trimmedLine.sliced(1, trimmedLine.size() - 2);
    return std::nullopt;
}

// The key of an entry line: the text before the first "=" of the trimmed line, trimmed again.
std::optional<QStringView> keyOf(QStringView trimmedLine)
{
    const qsizetype eq = trimmedLine.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    return Text::trimSpacesAndTabs(trimmedLine.first(eq));
}

bool isEntry(QStringView trimmedLine)
{
    return !trimmedLine.isEmpty() && !trimmedLine.startsWith(u'#') && !trimmedLine.startsWith(u';');
}

// Offers each line of `section` (headers excluded) to `edit` until it takes one (returns true
// after changing the piece); the whole text then, nullopt when no line was taken.
template <class Edit> std::optional<QString> editFirst(QStringView section, const QString &text, Edit edit)
{
    Pieces pieces = cut(text);
    QStringView current = u"";
    for (Piece &piece : pieces.list) {
        const QStringView line = trimmed(piece);
        if (const auto header = bracketSection(line)) {
            current = *header;
            continue;
        }
        if (current == section && edit(piece, line))
            return join(pieces.list, pieces.bom);
    }
    return std::nullopt;
}

// Puts a new line at `at`; it takes the document's ending, except as the last piece, which has none
// (the text's final line feed, or its absence, stays as it was).
void insertPiece(Pieces &pieces, size_t at, const QString &line)
{
    auto &list = pieces.list;
    if (at == list.size() && !list.empty())
        list.back().cr = pieces.crlf; // the former last line now ends like the others
    const bool last = at == list.size();
    list.insert(list.begin() + qsizetype(at), Piece{line, !last && pieces.crlf});
}

} // namespace

QStringList lines(QStringView section, const QString &text)
{
    const Pieces pieces = cut(text);
    QStringList out;
    QStringView current = u"";
    for (const Piece &piece : pieces.list) {
        const QStringView line = trimmed(piece);
        if (const auto name = bracketSection(line)) {
            current = *name;
            continue;
        }
        if (current != section || !isEntry(line))
            continue;
        out.append(line.toString());
    }
    return out;
}

QString insert(const QString &line, QStringView section, const QString &text)
{
    OneLineField::require(line);
    OneLineField::require(section);
    Pieces pieces = cut(text);
    auto &list = pieces.list;
    const QString header = u"["_s + section + u"]"_s;

    size_t headerAt = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        if (trimmed(list[i]) == header) {
            headerAt = i;
            break;
        }
    }
    if (headerAt == list.size()) {
        // The lines above come back as they were: only a missing final line end and one blank
        // line in front of the new header are added.
        const QString ending = pieces.crlf ? u"\r\n"_s : u"\n"_s;
        QString out = text;
        const Piece *last = list.size() > 1 ? &list[list.size() - 2] : nullptr; // the last line ended
        if (!list.back().body.isEmpty()) {
            out += ending;
            last = &list.back();
        }
        if (last && !trimmed(*last).isEmpty())
            out += ending;
        return out + header + ending + line + ending;
    }

    size_t end = headerAt + 1;
    while (end < list.size() && !trimmed(list[end]).startsWith(u'['))
        ++end;
    size_t at = end;
    while (at > headerAt + 1 && trimmed(list[at - 1]).isEmpty())
        --at;
    insertPiece(pieces, at, line);
    return join(list, pieces.bom);
}

QString setGeneral(QStringView key, QStringView value, const QString &text)
{
    OneLineField::require(key);
    OneLineField::require(value);
    Pieces pieces = cut(text);
    bool inGeneral = false; // whether the last line beginning with "[" was "[General]"
    for (Piece &piece : pieces.list) {
        const QStringView line = trimmed(piece);
        if (line.startsWith(u'[')) {
            inGeneral = line == u"[General]";
            continue;
        }
        if (!inGeneral)
            continue;
        const qsizetype eq = piece.body.indexOf(u'=');
        if (eq < 0 || Text::trimSpacesAndTabs(QStringView(piece.body).first(eq)) != key)
            continue;
        piece.body = key + u" = "_s + value;
        return join(pieces.list, pieces.bom);
    }
    return insert(key + u" = "_s + value, u"General", text);
}

QSet<QString> names(const QString &text)
{
    const Pieces pieces = cut(text);
    QSet<QString> out;
    bool counted = false;
    for (const Piece &piece : pieces.list) {
        const QStringView line = trimmed(piece);
        if (line.startsWith(u'[')) {
            counted = line == u"[Proxy]" || line == u"[Proxy Group]" || line == u"[Subscription]";
            continue;
        }
        if (!counted || line.startsWith(u'#'))
            continue;
        if (const auto key = keyOf(line))
            out.insert(key->toString());
    }
    return out;
}

QString addToFinalGroup(QStringView member, const QString &text)
{
    OneLineField::require(member);
    const QStringList rules = lines(u"Rule", text);
    const auto finalRule = std::find_if(rules.crbegin(), rules.crend(), [](const QString &rule) {
        return rule.toUpper().startsWith(u"FINAL");
    });
    if (finalRule == rules.crend())
        return text;
    const QStringList parts = finalRule->split(u',', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return text;
    const QStringView groupName = Text::trimSpacesAndTabs(parts[1]);

    // Only a real select group takes the member: a proxy line that merely begins with the group's
    // name or mentions "select" somewhere must never be extended.
    const auto edited = editFirst(u"Proxy Group", text, [&](Piece &piece, QStringView line) {
        if (!isEntry(line))
            return false;
        const auto group = ConfigGroup::fromLine(line);
        if (!group || group->name != groupName || group->type.toLower() != u"select")
            return false;
        piece.body += u", "_s + member;
        return true;
    });
    return edited.value_or(text);
}

QString addSourceToFinalGroup(QStringView source, const QString &text)
{
    OneLineField::require(source);
    StructuredConfig document(text);
    const auto rules = document.rules();
    const auto finalRule = std::find_if(rules.crbegin(), rules.crend(), [](const auto &entry) {
        return entry.value.type.toUpper() == u"FINAL";
    });
    if (finalRule == rules.crend())
        return text;
    for (const auto &entry : document.groups()) {
        if (entry.value.name != finalRule->value.policy || entry.value.type.toLower() != u"select")
            continue;
        QStringList sources = entry.value.sources();
        if (sources.contains(source))
            return text;
        sources.append(source.toString());
        ConfigGroup group = entry.value;
        group.setParameter(u"use"_s, sources.join(u'|'));
        document.setGroup(group, entry.id);
        return document.serialise();
    }
    return text;
}

namespace {

// Takes a removed subscription out of a group line parsed whole; false when that changes nothing
// (or the line is no group), so that the plain member cleaning runs instead.
bool dropSubscription(Piece &piece, QStringView name, const QString &referencePrefix)
{
    const auto group = ConfigGroup::fromLine(trimmed(piece));
    if (!group)
        return false;
    ConfigGroup updated = *group;
    QStringList sources = updated.sources();
    sources.removeAll(name.toString());
    updated.setParameter(u"use"_s, sources.join(u'|'));
    updated.members.removeIf([&](const QString &member) {
        return member == name || member.startsWith(referencePrefix);
    });
    if (updated.members == group->members && updated.parameters == group->parameters)
        return false;
    // A group left with nothing to choose from would break the profile.
    if (updated.members.isEmpty() && updated.sources().isEmpty() && !updated.parameter(u"policy-path"))
        updated.members = QStringList{u"REJECT"_s};
    piece.body = updated.serialised(); // the line end stays with the line
    return true;
}

// Drops every member piece equal to the name; the group type, the first piece, always stays and
// every other piece keeps its own spacing.
void dropMember(Piece &piece, QStringView name)
{
    const QStringView body = piece.body;
    const qsizetype eq = body.indexOf(u'=');
    if (eq < 0)
        return;
    const QList<QStringView> parts = body.sliced(eq + 1).split(u',');
    QList<QStringView> kept;
    kept.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0 && Text::trimSpacesAndTabs(parts[i]) == name)
            continue;
        kept.append(parts[i]);
    }
    if (kept.size() == parts.size())
        return;
    QString rebuilt = body.first(eq + 1).toString();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0)
            rebuilt += u',';
        rebuilt += kept[i];
    }
    piece.body = rebuilt;
}

} // namespace

namespace {

struct EntryMatch {
    std::optional<size_t> piece; // the `occurrence`-th entry line of that name in the section
    int namesakes = 0;           // entry lines of that name in the section
};

EntryMatch findEntry(const Pieces &pieces, QStringView name, QStringView section, int occurrence)
{
    EntryMatch match;
    QString current;
    for (size_t i = 0; i < pieces.list.size(); ++i) {
        const QStringView line = trimmed(pieces.list[i]);
        if (const auto header = bracketSection(line)) {
            current = header->toString();
            continue;
        }
        const auto key = keyOf(line);
        if (!key || line.startsWith(u'#') || current != section || *key != name)
            continue;
        if (match.namesakes++ == occurrence)
            match.piece = i;
    }
    return match;
}

} // namespace

std::optional<qint64> removedLine(QStringView name, QStringView section, const QString &text, int occurrence)
{
    const std::optional<size_t> piece = findEntry(cut(text), name, section, occurrence).piece;
    if (!piece)
        return std::nullopt;
    return qint64(*piece) + 1;
}

std::optional<EntryAt> entryAt(qint64 line, const QString &text)
{
    const Pieces pieces = cut(text);
    if (line < 1 || line > qint64(pieces.list.size()))
        return std::nullopt;
    QString current;
    for (qint64 i = 0; i < line - 1; ++i) {
        if (const auto header = bracketSection(trimmed(pieces.list[size_t(i)])))
            current = header->toString();
    }
    const QStringView entry = trimmed(pieces.list[size_t(line - 1)]);
    const auto key = keyOf(entry);
    if (!key || bracketSection(entry) || entry.startsWith(u'#'))
        return std::nullopt;
    return EntryAt{current, key->toString()};
}

QString remove(QStringView name, QStringView section, const QString &text, int occurrence)
{
    bool subscription = section == u"Subscription";
    if (section == u"Proxy Group") {
        const auto groups = StructuredConfig(text).groups();
        subscription = std::any_of(groups.cbegin(), groups.cend(), [&](const auto &entry) {
            return entry.value.name == name && entry.value.parameter(u"policy-path").has_value();
        });
    }
    const QString referencePrefix = subscriptionNodeReference(name, u"");

    Pieces pieces = cut(text);
    const EntryMatch found = findEntry(pieces, name, section, occurrence);
    const std::optional<size_t> removed = found.piece;
    if (!removed)
        return text;
    const bool references = found.namesakes == 1;

    std::vector<Piece> kept;
    kept.reserve(pieces.list.size());
    QString current;
    for (size_t i = 0; i < pieces.list.size(); ++i) {
        Piece &piece = pieces.list[i];
        if (i == *removed)
            continue;
        const QStringView line = trimmed(piece);
        if (const auto header = bracketSection(line)) {
            current = header->toString();
            kept.push_back(piece);
            continue;
        }
        const auto key = keyOf(line);
        if (!key || line.startsWith(u'#')) {
            kept.push_back(piece);
            continue;
        }
        if (references && current == u"Proxy Group") {
            if (!subscription || !dropSubscription(piece, name, referencePrefix))
                dropMember(piece, name);
        }
        kept.push_back(piece);
    }
    return join(kept, pieces.bom);
}

std::optional<QString> replace(QStringView name, QStringView section, const QString &newLine,
                               const QString &text)
{
    OneLineField::require(newLine);
    return editFirst(section, text, [&](Piece &piece, QStringView line) {
        if (line.startsWith(u'#'))
            return false;
        const auto key = keyOf(line);
        if (!key || *key != name)
            return false;
        piece.body = newLine;
        return true;
    });
}

} // namespace ConfigText
