#include "config/StructuredConfig.h"

#include "config/OneLineField.h"

#include "Platform/Text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Shared terminators: every parsed line refers to one of these instead of owning a copy.
const QString &lf()
{
    static const QString s = u"\n"_s;
    return s;
}
const QString &crlf()
{
    static const QString s = u"\r\n"_s;
    return s;
}
const QString &cr()
{
    static const QString s = u"\r"_s;
    return s;
}

const QString &ruleSection()
{
    static const QString s = u"Rule"_s;
    return s;
}
const QString &groupSection()
{
    static const QString s = u"Proxy Group"_s;
    return s;
}

} // namespace

StructuredConfig::StructuredConfig(QStringView text)
{
    if (text.startsWith(QChar(0xFEFF))) {
        byteOrderMark = true;
        text = text.sliced(1);
    }
    // Only LF and CR end a line; a CR directly followed by LF is one terminator.
    const qsizetype size = text.size();
    const char16_t *data = text.utf16();
    lines.reserve(text.count(u'\n') + 1);
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = data[i];
        if (c != u'\n' && c != u'\r') {
            ++i;
            continue;
        }
        Line line{text.sliced(start, i - start).toString(), QString()};
        if (c == u'\n') {
            line.ending = lf();
            i += 1;
        } else if (i + 1 < size && data[i + 1] == u'\n') {
            line.ending = crlf();
            i += 2;
        } else {
            line.ending = cr();
            i += 1;
        }
        lines.append(std::move(line));
        start = i;
    }
    if (start < size)
        lines.append(Line{text.sliced(start).toString(), QString()});
}

QString StructuredConfig::serialise() const
{
    qsizetype total = byteOrderMark ? 1 : 0;
    for (const Line &line : lines)
        total += line.text.size() + line.ending.size();
    QString text;
    text.reserve(total);
    if (byteOrderMark)
        text.append(QChar(0xFEFF));
    for (const Line &line : lines) {
        text.append(line.text);
        text.append(line.ending);
    }
    return text;
}

QString StructuredConfig::lineTerminator() const
{
    for (const Line &line : lines)
        if (!line.ending.isEmpty())
            return line.ending;
    return lf();
}

std::optional<QStringView> StructuredConfig::sectionName(QStringView lineText)
{
    const QStringView t = Text::trimWhitespace(lineText);
    if (t.size() < 2 || t.front() != u'[' || t.back() != u']')
        return std::nullopt;
    return Text::trimWhitespace(t.sliced(1, t.size() - 2));
}

bool StructuredConfig::isEntryText(QStringView lineText)
{
    const QStringView t = Text::trimWhitespace(lineText);
    return !t.isEmpty() && !t.startsWith(u'#') && !t.startsWith(u';') && !t.startsWith(u"//");
}

QList<int> StructuredConfig::indices(QStringView section) const
{
    QList<int> result;
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &text = lines[i].text;
        if (const auto name = sectionName(text)) {
            inSection = *name == section;
            continue;
        }
        if (inSection && isEntryText(text))
            result.append(int(i));
    }
    return result;
}

QList<StructuredConfig::Entry<StructuredConfig::Rule>> StructuredConfig::rules() const
{
    QList<Entry<Rule>> result;
    for (int i : indices(ruleSection()))
        if (auto rule = Rule::fromLine(Text::trimWhitespace(lines[i].text)))
            result.append(Entry<Rule>{i, std::move(*rule)});
    return result;
}

QList<StructuredConfig::Entry<StructuredConfig::Group>> StructuredConfig::groups() const
{
    QList<Entry<Group>> result;
    for (int i : indices(groupSection()))
        if (auto group = Group::fromLine(Text::trimWhitespace(lines[i].text)))
            result.append(Entry<Group>{i, std::move(*group)});
    return result;
}

QList<StructuredConfig::Entry<StructuredConfig::Group>> StructuredConfig::strategyGroups() const
{
    QList<Entry<Group>> result = groups();
    result.removeIf([](const Entry<Group> &e) { return e.value.isRelay(); });
    return result;
}

QList<StructuredConfig::Entry<StructuredConfig::Group>> StructuredConfig::chainNodes() const
{
    QList<Entry<Group>> result = groups();
    result.removeIf([](const Entry<Group> &e) { return !e.value.isRelay(); });
    return result;
}

QStringList StructuredConfig::policies() const
{
    QStringList names{u"DIRECT"_s, u"REJECT"_s};
    for (const Entry<Group> &entry : groups())
        names.append(entry.value.name);
    for (int i : indices(u"Proxy")) {
        const QString &text = lines[i].text;
        const qsizetype eq = text.indexOf(u'=');
        if (eq >= 0)
            names.append(Text::trimWhitespace(QStringView(text).first(eq)).toString());
    }
    QStringList result;
    QSet<QString> seen;
    for (const QString &name : std::as_const(names)) {
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        result.append(name);
    }
    return result;
}

QStringList StructuredConfig::subscriptionNames() const
{
    // The same plain line rules as the line-level edits: lines cut at LF (a CR before it belongs to
    // the line end), trimmed of spaces and tabs, headers taken as written between the brackets.
    QStringList names;
    const QString text = serialise();
    QStringView current; // lines above the first header lie in the section with the empty name
    for (QStringView raw : QStringView(text).sliced(byteOrderMark ? 1 : 0).split(u'\n')) {
        if (raw.endsWith(u'\r') && raw.data() + raw.size() < text.constData() + text.size())
            raw.chop(1);
        const QStringView line = Text::trimSpacesAndTabs(raw);
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
            current = line.sliced(1, line.size() - 2);
            continue;
        }
        if (current != u"Subscription" || line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // Split once at "=", empty pieces dropped: the name is the text up to the first "=" that
        // follows something other than "=".
        qsizetype begin = 0;
        while (begin < line.size() && line[begin] == u'=')
            ++begin;
        if (begin == line.size())
            continue;
        qsizetype end = line.indexOf(u'=', begin);
        if (end < 0)
            end = line.size();
        names.append(Text::trimWhitespace(line.sliced(begin, end - begin)).toString());
    }
    for (const Entry<Group> &entry : groups())
        if (entry.value.parameter(u"policy-path"))
            names.append(entry.value.name);
    return names;
}

void StructuredConfig::insert(const QString &text, QStringView section, std::optional<int> before)
{
    OneLineField::require(text);
    OneLineField::require(section);
    const QString terminator = lineTerminator();
    qsizetype lastHeader = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (const auto name = sectionName(lines[i].text); name && *name == section)
            lastHeader = i;

    if (lastHeader < 0) {
        if (!lines.isEmpty() && lines.last().ending.isEmpty())
            lines.last().ending = terminator;
        lines.append(Line{u'[' % section % u']', terminator});
        lines.append(Line{text, terminator});
        return;
    }

    qsizetype sectionEnd = lines.size();
    for (qsizetype i = lastHeader + 1; i < lines.size(); ++i) {
        if (sectionName(lines[i].text)) {
            sectionEnd = i;
            break;
        }
    }
    // An index outside the document would corrupt it; such a call falls back to the section's end.
    const qsizetype at = before && *before >= 0 && *before <= lines.size() ? *before : sectionEnd;
    if (at >= 1 && lines[at - 1].ending.isEmpty())
        lines[at - 1].ending = terminator;
    lines.insert(at, Line{text, terminator});
}

void StructuredConfig::replace(const QString &text, int index)
{
    if (index < 0 || index >= lines.size())
        return;
    OneLineField::require(text);
    Line &line = lines[index];
    qsizetype indent = 0;
    while (indent < line.text.size() && (line.text[indent] == u' ' || line.text[indent] == u'\t'))
        ++indent;
    line.text = QStringView(line.text).first(indent) % text;
}

void StructuredConfig::removeEntries(const QSet<int> &indices)
{
    if (indices.isEmpty())
        return;
    QList<Line> kept;
    kept.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!indices.contains(int(i)))
            kept.append(std::move(lines[i]));
    lines = std::move(kept);
}

void StructuredConfig::setRule(const Rule &rule, std::optional<int> index)
{
    const QList<Entry<Rule>> current = rules();
    if (!index) {
        const auto final = std::find_if(current.cbegin(), current.cend(),
                                        [](const Entry<Rule> &e) { return e.value.isFinal(); });
        insert(rule.serialised(), ruleSection(),
               final == current.cend() ? std::nullopt : std::optional<int>(final->id));
        return;
    }
    const auto it = std::find_if(current.cbegin(), current.cend(), [&](const Entry<Rule> &e) { return e.id == *index; });
    if (it == current.cend() || it->value == rule)
        return;
    replace(rule.serialised(), *index);
}

void StructuredConfig::setGroup(const Group &group, std::optional<int> index)
{
    if (!index) {
        insert(group.serialised(), groupSection());
        return;
    }
    const QList<Entry<Group>> current = groups();
    const auto it = std::find_if(current.cbegin(), current.cend(), [&](const Entry<Group> &e) { return e.id == *index; });
    if (it == current.cend() || it->value == group)
        return;
    replace(group.serialised(), *index);
}
