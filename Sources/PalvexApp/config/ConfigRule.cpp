#include "config/ConfigRule.h"

#include "Platform/Text.h"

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

std::optional<ConfigRule> ConfigRule::fromLine(QStringView line)
{
    const QStringList parts = split(line);
    const QString upperType = parts.first().toUpper();
    if (!types().contains(upperType))
        return std::nullopt;
    ConfigRule rule;
    rule.type = parts[0];
    if (upperType == u"FINAL") {
        if (parts.size() < 2 || parts[1].isEmpty())
            return std::nullopt;
        rule.value.clear();
        rule.policy = parts[1];
        rule.options = parts.mid(2).join(u',');
    } else {
        if (parts.size() < 3 || parts[1].isEmpty() || parts[2].isEmpty())
            return std::nullopt;
        rule.value = parts[1];
        rule.policy = parts[2];
        rule.options = parts.mid(3).join(u',');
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
