/*
 * Builds a rule row's key and finds the first row a connection target matches. match reduces the
 * target to a lower-cased host, parses it once as IPv4 and tests the rows in order. Only DOMAIN,
 * DOMAIN-SUFFIX, DOMAIN-KEYWORD, IP-CIDR and FINAL rows can hit; rows of any other type are passed
 * over.
 */
#include "RuleMatcher.h"

#include "Platform/Text.h"

using namespace Qt::StringLiterals;

QString RuleRow::matchKey() const
{
    // The type is upper-cased but the value keeps its case. "domain" with "Example.com" gives
    // "DOMAIN,Example.com", and an empty value gives the type alone.
    QString key = type.toUpper();
    if (!value.isEmpty())
        key += u',' + value;
    return key;
}

namespace RuleMatcher {

namespace {

// Decimal digits after an optional "+" (or the strict helper's own "-", which only "-0" passes
// for unsigned types); a sign after the "+" is refused.
template <typename T>
std::optional<T> decimal(QStringView text)
{
    if (text.startsWith(u'+')) {
        text = text.sliced(1);
        if (text.startsWith(u'-'))
            return std::nullopt;
    }
    return Text::parseInteger<T>(text);
}

} // namespace

QString hostPart(QStringView target)
{
    QStringView text = Text::trimSpacesAndTabs(target);
    // "[::1]:443" yields "::1", and whatever follows the bracket is dropped. "[]" yields an empty
    // host. With no closing bracket, the text falls through unchanged.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0)
            return text.sliced(1, close - 1).toString();
    }
    // Only a single colon marks a port: "example.com:443" becomes "example.com". A bare IPv6
    // address keeps all its colons, and "host:abc" stays whole.
    if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        const QStringView port = text.sliced(colon + 1);
        if (!port.isEmpty() && decimal<qint64>(port))
            text = text.first(colon);
    }
    qsizetype start = 0;
    qsizetype end = text.size();
    // Dots are stripped at both ends, so "example.com." becomes "example.com".
    while (start < end && text[start] == u'.')
        ++start;
    while (end > start && text[end - 1] == u'.')
        --end;
    return text.sliced(start, end - start).toString();
}

std::optional<quint32> ipv4(QStringView text)
{
    quint32 numbers[4] = {};
    int count = 0;
    for (const QStringView piece : text.split(u'.')) {
        // A fifth piece refuses the text, as in "1.2.3.4.5".
        if (count == 4)
            return std::nullopt;
        // An empty piece such as in "1..2.3" is refused; "+1" passes through decimal.
        const std::optional<quint32> number = piece.isEmpty() ? std::nullopt : decimal<quint32>(piece);
        if (!number || *number > 255)
            return std::nullopt;
        numbers[count++] = *number;
    }
    if (count != 4)
        return std::nullopt;
    return numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
}

std::optional<std::pair<quint32, quint32>> cidr(QStringView text)
{
    const QList<QStringView> pieces = text.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    const std::optional<quint32> network = ipv4(pieces.at(0));
    const std::optional<quint32> prefix = decimal<quint32>(pieces.at(1));
    if (!network || !prefix)
        return std::nullopt;
    return std::pair { *network, *prefix };
}

std::optional<RuleRow> match(QStringView target, const QList<RuleRow> &rows)
{
    // Lower-casing the host and each value makes every domain comparison case-insensitive.
    const QString host = hostPart(target).toLower();
    const std::optional<quint32> address = ipv4(host);
    for (const RuleRow &row : rows) {
        const QString type = row.type.toUpper();
        const QString value = row.value.toLower();
        bool hit = false;
        if (type == u"DOMAIN"_s) {
            hit = host == value;
        } else if (type == u"DOMAIN-SUFFIX"_s) {
            // The suffix "example.com" hits "example.com" and "a.example.com" but not
            // "badexample.com".
            hit = host == value || host.endsWith(u'.' + value);
        } else if (type == u"DOMAIN-KEYWORD"_s) {
            // contains("") is true: an empty keyword matches nothing.
            hit = !value.isEmpty() && host.contains(value);
        } else if (type == u"IP-CIDR"_s) {
            const auto network = cidr(value);
            if (address && network && network->second <= 32) {
                const quint32 prefix = network->second;
                // A shift by 32 is undefined: prefix 0 takes every address before any shift.
                hit = prefix == 0 || ((*address ^ network->first) >> (32 - prefix)) == 0;
            }
        } else if (type == u"FINAL"_s) {
            hit = true;
        }
        if (hit)
            return row;
    }
    return std::nullopt;
}

} // namespace RuleMatcher
