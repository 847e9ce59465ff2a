/*
 * Reads and writes group lines of the form "name = type, member, ..., key=value, ...". fromLine
 * and nameOf cut the text after the first "=" with forEachPart, which splits at commas outside
 * double quotes. fromLine sorts parts holding "=" into parameters and the rest into members, so
 * serialised writes them back as type, then members, then parameters. Parameters are read and
 * changed by key, with the last occurrence winning. Network mappings are the parameters that
 * fromParameter accepts as conditions, and strategyValidationError checks a group's fields against
 * its type.
 */
#include "config/ConfigGroup.h"

#include "config/PackedStrings.h"
#include "config/StrategyValidationMessages.h"

#include "Platform/Text.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

QStringView trimmed(QStringView s)
{
    return Text::trimWhitespace(s);
}

// The key of a "key=value" parameter as compared: the text before the first "=", trimmed, lower case.
QString parameterKey(QStringView parameter)
{
    const qsizetype eq = parameter.indexOf(u'=');
    return trimmed(eq < 0 ? parameter : parameter.first(eq)).toString().toLower();
}

// A value loses one pair of enclosing double quotes; inner quotes stay, nothing is unescaped.
QString unquoted(QStringView value)
{
    // A value quoted at both ends such as "a"b" keeps its inner quote and becomes a"b; a lone
    // quote of size one stays as it is.
    if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
        return value.sliced(1, value.size() - 2).toString();
    return value.toString();
}

// A positive, finite number written in full: an optional sign, decimal or "0x" hexadecimal digits
// with an optional exponent; no spaces.
bool isPositiveNumber(QStringView text)
{
    // Parsed as UTF-8 bytes for from_chars. One leading plus is allowed, and "0x" is taken off
    // only when digits follow, because from_chars in hex form accepts no prefix. A sign after that
    // fails, so "+-1" and "0x-1" do not pass.
    const QByteArray bytes = text.toUtf8();
    const char *begin = bytes.constData();
    const char *end = begin + bytes.size();
    if (begin != end && *begin == '+')
        ++begin;
    auto format = std::chars_format::general;
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        format = std::chars_format::hex;
    }
    if (begin == end || *begin == '+' || *begin == '-')
        return false;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, format);
    // The whole text must be consumed and the value must be finite and above zero: "1.5" and
    // "0x10" (16) pass; "0", "1e400" (out of range), "inf" and "1 " fail.
    return ec == std::errc() && ptr == end && std::isfinite(value) && value > 0;
}

bool isValidPriorityList(QStringView list)
{
    // Each item between semicolons is "pattern:weight", cut at the last colon so the pattern may
    // itself hold colons. An item fails when its colon is missing or leading, when it is empty (as
    // from a trailing ";"), or when QRegularExpression rejects the pattern or isPositiveNumber
    // rejects the weight. Example: "^HK:2;a:b:0.5" passes, the second pattern being "a:b".
    for (QStringView item : list.split(u';')) {
        const qsizetype colon = item.lastIndexOf(u':');
        if (colon <= 0)
            return false;
        if (!QRegularExpression(item.first(colon).toString()).isValid())
            return false;
        if (!isPositiveNumber(item.sliced(colon + 1)))
            return false;
    }
    return true;
}

bool isValidMappingText(QStringView s)
{
    // The text must be non-empty and must hold none of the characters that would end the part, the
    // key or the quoting once written back as "kind:pattern=policy".
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'=' || u == u'"' || u == u'\r' || u == u'\n')
            return false;
    }
    return true;
}

} // namespace

// MARK: - Network mappings

const QStringList &ConfigGroup::NetworkMapping::kinds()
{
    // Kinds are kept in upper case; fromParameter upper-cases the written kind before looking it
    // up.
    static const QStringList list{u"SSID"_s, u"BSSID"_s, u"ROUTER"_s, u"TYPE"_s, u"IP-CIDR"_s};
    return list;
}

const QStringList &ConfigGroup::NetworkMapping::networkTypes()
{
    static const QStringList list{u"WIFI"_s, u"WIRED"_s, u"CELLULAR"_s};
    return list;
}

std::optional<ConfigGroup::NetworkMapping> ConfigGroup::NetworkMapping::fromParameter(QStringView parameter)
{
    // A parameter without "=" is never a mapping.
    const qsizetype eq = parameter.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    const QStringView left = trimmed(parameter.first(eq));
    NetworkMapping mapping;
    // With a colon on the left, the kind must be one of kinds(), case-insensitively, and is stored
    // upper-cased: "ssid: Home = Proxy" gives kind SSID, pattern Home, policy Proxy.
    if (const qsizetype colon = left.indexOf(u':'); colon >= 0) {
        const QString kind = left.first(colon).toString().toUpper();
        if (!kinds().contains(kind))
            return std::nullopt;
        mapping.kind = kind;
        mapping.pattern = trimmed(left.sliced(colon + 1)).toString();
    } else {
        // Without a colon, the left side is a short-form SSID pattern unless it is a known
        // parameter key. So "url=..." stays a parameter, while any unknown "key=value" counts as a
        // mapping; the pattern keeps its case.
        if (knownParameterKeys().contains(left.toString().toLower()))
            return std::nullopt;
        mapping.kind = u"SSID"_s;
        mapping.pattern = left.toString();
        mapping.legacySSID = true;
    }
    // The policy is trimmed and loses one pair of enclosing quotes.
    mapping.policy = unquoted(trimmed(parameter.sliced(eq + 1)));
    return mapping;
}

QString ConfigGroup::NetworkMapping::serialised() const
{
    // The short form only while it reads back as this condition: a pattern with ":" or "=", or one
    // named like a parameter key, would become another kind, another policy or a parameter.
    if (legacySSID && kind == u"SSID" && !pattern.contains(u':') && !pattern.contains(u'=')
        && !knownParameterKeys().contains(pattern.toLower()))
        return pattern % u'=' % policy;
    // Written without spaces and without quoting the policy, e.g. "SSID:Home=Proxy".
    return kind % u':' % pattern % u'=' % policy;
}

// MARK: - Groups

const QStringList &ConfigGroup::types()
{
    // Lower case; isGroupType compares lower-cased text and also accepts "ssid", which this list
    // lacks.
    static const QStringList list{u"select"_s, u"url-test"_s, u"fallback"_s, u"load-balance"_s,
                                  u"smart"_s,  u"subnet"_s,   u"relay"_s};
    return list;
}

const QStringList &ConfigGroup::knownParameterKeys()
{
    static const QStringList list{u"default"_s,      u"url"_s,         u"interval"_s,        u"tolerance"_s,
                                  u"policy-priority"_s, u"policy-path"_s, u"use"_s,          u"node-filter"_s,
                                  u"import-groups"_s, u"update-interval"_s, u"policy-regex-filter"_s,
                                  u"user-agent"_s};
    return list;
}

namespace {

// splitParts()'s cut as views: calls `take` with every non-empty trimmed part, in order, until it
// returns false.
template <typename Take>
void forEachPart(QStringView rest, Take take)
{
    // Parts are trimmed, and empty ones are skipped without calling take, so "a, , b" yields two
    // parts; quotes stay inside the part.
    qsizetype start = 0;
    const auto part = [&](qsizetype end) {
        const QStringView p = trimmed(rest.sliced(start, end - start));
        return p.isEmpty() || take(p);
    };
    // Without quotes every comma cuts: found with the vectorised search, not char by char.
    if (!rest.contains(QChar(u'"'))) {
        for (qsizetype comma; (comma = rest.indexOf(QChar(u','), start)) >= 0; start = comma + 1)
            if (!part(comma))
                return;
        part(rest.size());
        return;
    }
    // With quotes present, a comma between a quote and the next one does not cut: a, "b,c", d
    // gives a, "b,c" and d.
    bool inQuotes = false;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        if (c == u'"') {
            inQuotes = !inQuotes;
        } else if (c == u',' && !inQuotes) {
            if (!part(i))
                return;
            start = i + 1;
        }
    }
    // The last part runs to the end, and take's answer is not needed there.
    part(rest.size());
}

bool isGroupType(QStringView type)
{
    const QString lowerType = type.toString().toLower();
    return ConfigGroup::types().contains(lowerType) || lowerType == u"ssid";
}

// The line's name and the text after its "=", when the line may be a group line.
std::optional<std::pair<QStringView, QStringView>> nameAndRest(QStringView line)
{
    // The first "=" splits the line, so the name never contains one.
    const qsizetype eq = line.indexOf(QChar(u'='));
    if (eq < 0)
        return std::nullopt;
    // An unpaired quote would swallow whatever follows it once members and parameters are
    // rewritten in their own order: such a line is left as it is, not edited as a group. Only the
    // text after the "=" counts: a quote in the name pairs with nothing there, and a rename would
    // otherwise turn the group into an unreadable line.
    const QStringView rest = line.sliced(eq + 1);
    if (rest.count(QChar(u'"')) % 2 != 0)
        return std::nullopt;
    // A line with nothing but spaces before its "=" is not a group.
    const QStringView name = trimmed(line.first(eq));
    if (name.isEmpty())
        return std::nullopt;
    return std::pair{name, rest};
}

} // namespace

QStringList ConfigGroup::splitParts(QStringView rest)
{
    QStringList parts;
    forEachPart(rest, [&](QStringView part) {
        parts.append(part.toString());
        return true;
    });
    return parts;
}

std::optional<ConfigGroup> ConfigGroup::fromLine(QStringView line, PackedStrings *strings)
{
    const auto cut = nameAndRest(line);
    if (!cut)
        return std::nullopt;
    // With a PackedStrings, each stored text comes from strings->add; without one, each part is
    // copied into its own QString.
    const auto copy = [strings](QStringView part) { return strings ? strings->add(part) : part.toString(); };
    ConfigGroup group;
    bool known = true;
    // The first non-empty part decides: if it is not a group type, the walk stops and the line is
    // no group. Later parts go to parameters when they contain "=" and to members otherwise, each
    // list keeping its order.
    forEachPart(cut->second, [&](QStringView part) {
        if (group.type.isNull()) {
            known = isGroupType(part);
            if (known)
                group.type = copy(part);
            return known;
        }
        (part.contains(QChar(u'=')) ? group.parameters : group.members).append(copy(part));
        return true;
    });
    // type stays null when nothing follows the "=" but spaces and commas, as in "Name =", and such
    // a line is refused too.
    if (!known || group.type.isNull())
        return std::nullopt;
    group.name = copy(cut->first);
    return group;
}

std::optional<QStringView> ConfigGroup::nameOf(QStringView line)
{
    // Checks only the first part and builds nothing, returning a view into line; an empty
    // remainder leaves known false.
    const auto cut = nameAndRest(line);
    if (!cut)
        return std::nullopt;
    bool known = false;
    forEachPart(cut->second, [&](QStringView part) {
        known = isGroupType(part);
        return false;
    });
    return known ? std::optional(cut->first) : std::nullopt;
}

QString ConfigGroup::serialised() const
{
    QStringList parts;
    parts.reserve(1 + members.size() + parameters.size());
    parts.append(type);
    parts.append(members);
    parts.append(parameters);
    // Example: name G, type select, members A and B, and parameter url=x give "G = select, A, B,
    // url=x"; parameters follow members whatever their order on the source line.
    return name % u" = " % parts.join(u", ");
}

std::optional<QString> ConfigGroup::parameter(QStringView key) const
{
    // Scans from the end, so with a key written twice the last one wins. key must be lower case,
    // since parameterKey lower-cases the stored key; the value is trimmed and loses one pair of
    // enclosing quotes.
    for (qsizetype i = parameters.size() - 1; i >= 0; --i) {
        const QString &p = parameters[i];
        if (parameterKey(p) != key)
            continue;
        const qsizetype eq = p.indexOf(u'=');
        return unquoted(trimmed(QStringView(p).sliced(eq + 1)));
    }
    return std::nullopt;
}

void ConfigGroup::setParameter(const QString &key, const QString &value)
{
    const std::optional<QString> current = parameter(key);
    // No change when an empty value meets a missing key, or when the new value equals the current
    // one as parameter() reads it, trimmed and unquoted.
    if (value.isEmpty() ? !current.has_value() : current == value)
        return;
    if (value.isEmpty()) {
        // An empty value removes every parameter with that key, duplicates included.
        parameters.removeIf([&](const QString &p) { return parameterKey(p) == key; });
        return;
    }
    // Otherwise the last parameter with the key, which is the one parameter() reads, is replaced
    // in place and earlier duplicates stay; a new key goes at the end. The value is written as
    // given after "key=", with no spaces and no added quotes.
    const QString written = key % u'=' % value;
    for (qsizetype i = parameters.size() - 1; i >= 0; --i) {
        if (parameterKey(parameters[i]) == key) {
            parameters[i] = written;
            return;
        }
    }
    parameters.append(written);
}

QString ConfigGroup::url() const
{
    return parameter(u"url").value_or(QString());
}

QString ConfigGroup::interval() const
{
    return parameter(u"interval").value_or(QString());
}

QString ConfigGroup::defaultPolicy() const
{
    return parameter(u"default").value_or(QString());
}

QString ConfigGroup::nodeFilter() const
{
    return parameter(u"node-filter").value_or(QString());
}

void ConfigGroup::setNodeFilter(const QString &pattern)
{
    // The pattern is wrapped in quotes, so a comma inside it stays within one part when the line
    // is read again; an empty pattern removes the parameter.
    setParameter(u"node-filter"_s, pattern.isEmpty() ? QString() : u'"' % pattern % u'"');
}

QStringList ConfigGroup::sources() const
{
    // The "use" value is split at "|" and trimmed, with empty pieces dropped: "a | b||c" gives a,
    // b and c.
    QStringList list;
    const QString use = parameter(u"use").value_or(QString());
    for (QStringView piece : QStringView(use).split(u'|')) {
        const QStringView source = trimmed(piece);
        if (!source.isEmpty())
            list.append(source.toString());
    }
    return list;
}

QList<ConfigGroup::NetworkMapping> ConfigGroup::networkMappings() const
{
    // Every parameter that fromParameter accepts counts, whatever the group's type.
    QList<NetworkMapping> list;
    for (const QString &p : parameters)
        if (auto mapping = NetworkMapping::fromParameter(p))
            list.append(*mapping);
    return list;
}

void ConfigGroup::setNetworkMappings(const QList<NetworkMapping> &mappings)
{
    // Removes every parameter that parses as a mapping and puts the new mappings, in order, where
    // the first removed one stood, or at the end if there was none. Example: [url=x, Home=P,
    // interval=5, SSID:Work=Q] with one new mapping M gives [url=x, M, interval=5]. An empty list
    // only removes.
    qsizetype position = parameters.size();
    QStringList kept;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        if (NetworkMapping::fromParameter(parameters[i])) {
            position = std::min(position, i);
        } else {
            kept.append(parameters[i]);
        }
    }
    QStringList written;
    for (const NetworkMapping &mapping : mappings)
        written.append(mapping.serialised());
    // Every parameter before the first mapping is kept, so that position is the same index in
    // kept; the min covers the case with no mapping.
    position = std::min(position, kept.size());
    for (qsizetype i = 0; i < written.size(); ++i)
        kept.insert(position + i, written[i]);
    parameters = kept;
}

bool ConfigGroup::isRelay() const
{
    return type.toLower() == u"relay";
}

bool ConfigGroup::isNetworkEnvironment() const
{
    const QString lower = type.toLower();
    return lower == u"subnet" || lower == u"ssid";
}

QStringList ConfigGroup::referencedPolicies() const
{
    // Members always count; only a network environment adds its default policy and the non-empty
    // mapping policies, and duplicates are not removed.
    QStringList list = members;
    if (!isNetworkEnvironment())
        return list;
    if (const QString fallback = defaultPolicy(); !fallback.isEmpty())
        list.append(fallback);
    for (const NetworkMapping &mapping : networkMappings())
        if (!mapping.policy.isEmpty())
            list.append(mapping.policy);
    return list;
}

void ConfigGroup::renamePolicy(const QString &from, const QString &to)
{
    // Members must match exactly, case included.
    for (QString &member : members)
        if (member == from)
            member = to;
    if (!isNetworkEnvironment())
        return;
    if (defaultPolicy() == from)
        setParameter(u"default"_s, to);
    // A renamed mapping is written again through serialised, so its spacing and the quotes around
    // its policy may change; other mappings keep their text.
    for (QString &p : parameters) {
        std::optional<NetworkMapping> mapping = NetworkMapping::fromParameter(p);
        if (mapping && mapping->policy == from) {
            mapping->policy = to;
            p = mapping->serialised();
        }
    }
}

std::optional<QString> ConfigGroup::strategyValidationError() const
{
    namespace M = StrategyValidationMessages;
    const QString lowerType = type.toLower();
    // Checks run in order, and the first failure is returned. A network environment needs a
    // default and takes its policies only from mappings, with no members, use sources or
    // policy-path. Each pattern and policy must pass isValidMappingText, a TYPE pattern must be
    // one of networkTypes (case-insensitively), and the group may not name itself.
    if (lowerType == u"subnet" || lowerType == u"ssid") {
        if (defaultPolicy().isEmpty())
            return M::missingDefault();
        if (!members.isEmpty() || !sources().isEmpty() || parameter(u"policy-path"))
            return M::plainMembers();
        for (const NetworkMapping &mapping : networkMappings()) {
            if (!isValidMappingText(mapping.pattern) || !isValidMappingText(mapping.policy))
                return M::invalidMapping();
            if (mapping.kind == u"TYPE" && !NetworkMapping::networkTypes().contains(mapping.pattern.toUpper()))
                return M::invalidNetworkType();
        }
        if (referencedPolicies().contains(name))
            return M::selfReference();
    } else if (lowerType == u"smart") {
        // A smart group may not list DIRECT or REJECT, in exactly that case, as members; its
        // policy-priority, when set, must pass isValidPriorityList.
        if (members.contains(u"DIRECT"_s) || members.contains(u"REJECT"_s))
            return M::smartDirectOrReject();
        const QString priorities = parameter(u"policy-priority").value_or(QString());
        if (!priorities.isEmpty() && !isValidPriorityList(priorities))
            return M::invalidPriority();
    }
    // Other types, relay included, have nothing checked here.
    return std::nullopt;
}
