#include "config/ConfigRule.h"

#include "config/PackedStrings.h"

#include "Platform/Text.h"

#include <QVarLengthArray>

#include <algorithm>

using namespace Qt::StringLiterals;

const QStringList &ConfigRule::types()
{
    static const QStringList list{
        u"DOMAIN"_s,   u"DOMAIN-SUFFIX"_s, u"DOMAIN-KEYWORD"_s, u"GEOSITE"_s,  u"IP-CIDR"_s,      u"IP-CIDR6"_s,
        u"GEOIP"_s,    u"IP-ASN"_s,        u"RULE-SET"_s,       u"DOMAIN-SET"_s, u"DST-PORT"_s,   u"DEST-PORT"_s,
        u"IN-PORT"_s,  u"SRC-IP"_s,        u"PROTOCOL"_s,       u"NETWORK"_s,  u"PROCESS-NAME"_s, u"URL-REGEX"_s,
        u"AND"_s,      u"OR"_s,            u"NOT"_s,            u"FINAL"_s,
    };
    return list;
}

QStringList ConfigRule::split(QStringView line)
{
    // The core's reading: an unmatched ")" is ignored rather than keeping later commas unsplit.
    QStringList parts;
    qsizetype depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c == u'(')
            ++depth;
        else if (c == u')' && depth > 0)
            --depth;
        else if (c == u',' && depth == 0) {
            parts.append(Text::trimWhitespace(line.sliced(start, i - start)).toString());
            start = i + 1;
        }
    }
    parts.append(Text::trimWhitespace(line.sliced(start)).toString());
    return parts;
}

namespace {

// split()'s parts as views into the line, so that a line is checked before anything is copied.
using PartViews = QVarLengthArray<QStringView, 8>;

// Text::trimWhitespace, without the call where both ends are visible ASCII characters.
QStringView trimmed(QStringView part)
{
    const auto visible = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; };
    if (!part.isEmpty() && visible(part.front()) && visible(part.back()))
        return part;
    return Text::trimWhitespace(part);
}

PartViews splitViews(QStringView line)
{
    PartViews parts;
    const char16_t *text = line.utf16();
    qsizetype depth = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char16_t c = text[i];
        if (c > u',') // past "(", ")" and ",": the one test most characters need
            continue;
        if (c == u'(')
            ++depth;
        else if (c == u')' && depth > 0)
            --depth;
        else if (c == u',' && depth == 0) {
            parts.append(trimmed(line.sliced(start, i - start)));
            start = i + 1;
        }
    }
    parts.append(trimmed(line.sliced(start)));
    return parts;
}

char16_t asciiUpper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - (u'a' - u'A')) : c;
}

// The entry of types() the type names in upper case, or none. Only a type outside ASCII needs a
// real case conversion (some letters, such as U+017F, become ASCII ones).
const QString *knownType(QStringView type)
{
    const QStringList &known = ConfigRule::types();
    const bool ascii = std::all_of(type.begin(), type.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        const qsizetype at = known.indexOf(type.toString().toUpper());
        return at < 0 ? nullptr : &known[at];
    }
    for (const QString &candidate : known) {
        if (candidate.size() != type.size())
            continue;
        qsizetype i = 0;
        while (i < type.size() && asciiUpper(type[i].unicode()) == candidate[i].unicode())
            ++i;
        if (i == type.size())
            return &candidate;
    }
    return nullptr;
}

} // namespace

std::optional<ConfigRule> ConfigRule::fromLine(QStringView line, PackedStrings *strings)
{
    const auto copy = [strings](QStringView part) { return strings ? strings->add(part) : part.toString(); };
    const PartViews parts = splitViews(line);
    const QString *upperType = knownType(parts.first());
    if (!upperType)
        return std::nullopt;
    const bool final = upperType->size() == 5 && *upperType == u"FINAL";
    const qsizetype policyAt = final ? 1 : 2;
    if (parts.size() <= policyAt || parts[policyAt].isEmpty() || (!final && parts[1].isEmpty()))
        return std::nullopt;
    ConfigRule rule;
    // Written as listed: the rule shares the listed text instead of a copy of its own.
    rule.type = parts[0] == *upperType ? *upperType : parts[0].toString();
    if (!final)
        rule.value = copy(parts[1]);
    rule.policy = copy(parts[policyAt]);
    if (parts.size() == policyAt + 2) {
        rule.options = copy(parts[policyAt + 1]);
    } else if (parts.size() > policyAt + 2) {
        QString options;
        for (qsizetype i = policyAt + 1; i < parts.size(); ++i) {
            if (i > policyAt + 1)
                options += u',';
            options += parts[i];
        }
        rule.options = std::move(options);
    }
    return rule;
}

bool ConfigRule::isFinal() const
{
    return type.toUpper() == u"FINAL";
}

QString ConfigRule::serialised() const
{
    QString line = isFinal() ? QString(type % u',' % policy) : QString(type % u',' % value % u',' % policy);
    if (!options.isEmpty())
        line += u',' % options;
    return line;
}

void ConfigRule::normalise()
{
    type = Text::trimWhitespace(type).toString();
    policy = Text::trimWhitespace(policy).toString();
    options = Text::trimWhitespace(options).toString();
    if (type.toUpper() == u"FINAL")
        value.clear();
    else
        value = Text::trimWhitespace(value).toString();
}
