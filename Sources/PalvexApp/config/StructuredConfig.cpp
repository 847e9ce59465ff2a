#include "config/StructuredConfig.h"

#include "config/OneLineField.h"
#include "config/PackedStrings.h"

#include "Platform/Text.h"

#include <algorithm>
#include <cstdint>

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

// A line ended by a lone CR in front of an empty line ended by LF would read back as one line
// ended by CR LF: such a line keeps its CR and gains the LF, so the model reads back as itself.
// Looks at the pairs of lines that begin in [from, to].
void keepLinesApart(QList<StructuredConfig::Line> &lines, qsizetype from = 0, qsizetype to = -1)
{
    if (to < 0)
        to = lines.size();
    for (qsizetype i = std::max<qsizetype>(from, 0); i <= to && i + 1 < lines.size(); ++i)
        if (lines[i].ending == cr() && lines[i + 1].text.isEmpty() && lines[i + 1].ending.startsWith(u'\n'))
            lines[i].ending = crlf();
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

// The number of LF in the text. Counted in 16-bit lanes, in blocks short enough not to overflow
// them, so that the compiler vectorises the loop without widening every lane.
qsizetype lineFeeds(const char16_t *data, qsizetype size)
{
    qsizetype total = 0;
    while (size > 0) {
        const qsizetype block = std::min<qsizetype>(size, 0xffff);
        std::uint16_t count = 0;
        for (qsizetype i = 0; i < block; ++i)
            count += data[i] == u'\n';
        total += count;
        data += block;
        size -= block;
    }
    return total;
}

bool printableAscii(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() < 0x7f;
}

// Text::trimWhitespace, without the call for the usual line that begins and ends visibly.
QStringView trimmedLine(QStringView text)
{
    if (!text.isEmpty() && printableAscii(text.front()) && printableAscii(text.back()))
        return text;
    return Text::trimWhitespace(text);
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
    lines.reserve(lineFeeds(data, size) + 1);
    // The next LF and the next CR, each found with one vectorised search and looked for again only
    // once passed; a text without CR never searches for one twice.
    qsizetype nextLF = text.indexOf(QChar(u'\n'));
    qsizetype nextCR = text.indexOf(QChar(u'\r'));
    qsizetype start = 0;
    PackedStrings texts; // one allocation per block of lines, not per line
    while (nextLF >= 0 || nextCR >= 0) {
        const qsizetype i = nextCR < 0 || (nextLF >= 0 && nextLF < nextCR) ? nextLF : nextCR;
        const QStringView lineText = text.sliced(start, i - start);
        m_index.add(int(lines.size()), lineText);
        Line line{texts.add(lineText), QString()};
        if (data[i] == u'\n') {
            line.ending = lf();
            start = i + 1;
        } else if (i + 1 < size && data[i + 1] == u'\n') {
            line.ending = crlf();
            start = i + 2;
        } else {
            line.ending = cr();
            start = i + 1;
        }
        lines.append(std::move(line));
        if (nextLF >= 0 && nextLF < start)
            nextLF = text.indexOf(QChar(u'\n'), start);
        if (nextCR >= 0 && nextCR < start)
            nextCR = text.indexOf(QChar(u'\r'), start);
    }
    if (start < size) {
        m_index.add(int(lines.size()), text.sliced(start));
        lines.append(Line{texts.add(text.sliced(start)), QString()});
    }
    m_index.source = lines;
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

void StructuredConfig::SectionIndex::add(int line, QStringView text)
{
    // Lines above the first header lie in no section.
    // Most lines begin with a visible ASCII character: nothing to trim in front, and only a "["
    // may open a header.
    if (!text.isEmpty() && printableAscii(text.front()) && text.front() != u'[') {
        if (!sections.isEmpty() && text.front() != u'#' && text.front() != u';' && !text.startsWith(u"//"))
            sections.last().entries.append(line);
        return;
    }
    if (const auto name = sectionName(text)) {
        sections.append(Section{name->toString(), {}});
        return;
    }
    if (!sections.isEmpty() && isEntryText(text))
        sections.last().entries.append(line);
}

StructuredConfig::SectionIndex StructuredConfig::buildIndex(const QList<Line> &lines)
{
    SectionIndex index;
    index.source = lines;
    for (qsizetype i = 0; i < lines.size(); ++i)
        index.add(int(i), lines[i].text);
    return index;
}

bool StructuredConfig::indexCurrent() const
{
    return m_index.source.constData() == lines.constData() && m_index.source.size() == lines.size();
}

const StructuredConfig::SectionIndex &StructuredConfig::sectionIndex(SectionIndex &scratch) const
{
    if (indexCurrent())
        return m_index;
    scratch = buildIndex(lines);
    return scratch;
}

QList<int> StructuredConfig::indices(QStringView section) const
{
    SectionIndex scratch;
    QList<int> result;
    bool first = true;
    for (const SectionIndex::Section &s : sectionIndex(scratch).sections) {
        if (s.name != section)
            continue;
        if (first)
            result = s.entries; // shared, not copied, when the section appears once
        else
            result.append(s.entries);
        first = false;
    }
    return result;
}

QList<StructuredConfig::Entry<StructuredConfig::Rule>> StructuredConfig::rules() const
{
    QList<Entry<Rule>> result;
    const QList<int> at = indices(ruleSection());
    result.reserve(at.size());
    PackedStrings fields;
    for (int i : at)
        if (auto rule = Rule::fromLine(trimmedLine(lines[i].text), &fields))
            result.emplaceBack(Entry<Rule>{i, std::move(*rule)});
    return result;
}

QList<StructuredConfig::Entry<StructuredConfig::Group>> StructuredConfig::groups() const
{
    QList<Entry<Group>> result;
    const QList<int> at = indices(groupSection());
    result.reserve(at.size());
    PackedStrings fields;
    for (int i : at)
        if (auto group = Group::fromLine(Text::trimWhitespace(lines[i].text), &fields))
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
    QStringList result;
    QSet<QStringView> seen; // views of the names in `result`, whose characters never move
    PackedStrings names;
    const auto add = [&](QStringView name) {
        if (name.isEmpty() || seen.contains(name))
            return;
        result.append(names.add(name));
        seen.insert(QStringView(result.last()));
    };
    add(u"DIRECT");
    add(u"REJECT");
    const QList<int> groupLines = indices(groupSection());
    const QList<int> proxies = indices(u"Proxy");
    result.reserve(2 + groupLines.size() + proxies.size());
    seen.reserve(result.capacity());
    for (int i : groupLines)
        if (const auto name = Group::nameOf(Text::trimWhitespace(lines[i].text)))
            add(*name);
    for (int i : proxies) {
        const QString &text = lines[i].text;
        const qsizetype eq = text.indexOf(QChar(u'='));
        if (eq >= 0)
            add(Text::trimWhitespace(QStringView(text).first(eq)));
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
    m_index = {}; // lets the edits below write the lines in place instead of copying them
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
        rebuildIndex();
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
    keepLinesApart(lines, at - 1, at);
    rebuildIndex();
}

void StructuredConfig::replace(const QString &text, int index)
{
    if (index < 0 || index >= lines.size())
        return;
    OneLineField::require(text);
    // A line that stays what it was (an entry, or neither entry nor header) leaves every section
    // where it was: the index only follows the new version of the list.
    const bool current = indexCurrent();
    const auto kind = [](QStringView t) { return sectionName(t) ? 2 : isEntryText(t) ? 1 : 0; };
    // Read through a const reference: the index still shares `lines`, and a write access now
    // would copy the whole document on every call (minutes for a rename in 40,000 rules).
    const int kindBefore = kind(std::as_const(lines)[index].text);
    m_index.source = {};
    Line &line = lines[index];
    qsizetype indent = 0;
    while (indent < line.text.size() && (line.text[indent] == u' ' || line.text[indent] == u'\t'))
        ++indent;
    line.text = QStringView(line.text).first(indent) % text;
    keepLinesApart(lines, index - 1, index);
    if (current && kindBefore != 2 && kind(line.text) == kindBefore)
        m_index.source = lines;
    else
        rebuildIndex();
}

void StructuredConfig::removeEntries(const QSet<int> &indices)
{
    if (indices.isEmpty())
        return;
    m_index = {};
    QList<Line> kept;
    kept.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (!indices.contains(int(i)))
            kept.append(std::move(lines[i]));
    lines = std::move(kept);
    keepLinesApart(lines);
    rebuildIndex();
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
