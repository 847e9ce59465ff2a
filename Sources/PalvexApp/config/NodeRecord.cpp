/*
 * Turns three kinds of input into NodeRecord display rows: a profile entry line, a relay chain
 * group and a node from the core's catalogue. For a line, fromLine splits once at the first "=",
 * cuts the value at commas outside quotes, and reads the "key=value" parts into a table. That
 * table, together with the first part, decides the kind, endpoint, transport, filter and interval.
 * humanInterval renders a seconds count as hours, minutes or seconds. No state is kept between
 * calls.
 */
#include "config/NodeRecord.h"

#include "api/NodeReference.h"
#include "api/SubscriptionModels.h"

#include "Platform/Text.h"

#include <QHash>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

QString trimmed(QStringView text)
{
    return Text::trimSpacesAndTabs(text).toString();
}

// "server:port", the server bracketed when it is a bare IPv6 address (never twice).
QString hostAndPort(const QString &server, const QString &port)
{
    // Examples: "::1" and "443" give "[::1]:443"; an already bracketed "[::1]" also gives
    // "[::1]:443"; "a.com" gives "a.com:443". An empty server and port give ":".
    if (server.contains(u':') && !server.startsWith(u'['))
        return u'[' + server + u"]:"_s + port;
    return server + u':' + port;
}

// Parameters from part 1 on: "key=value" parts only, key lower case, the value without any
// surrounding double or single quotes; a later key wins.
QHash<QString, QString> parameterTable(const QStringList &parts)
{
    QHash<QString, QString> table;
    // Part 0 is the type (or the "select" prefix for subscriptions), so it is skipped. A part
    // without "=", or with nothing after it, gives fewer than two pieces and is dropped.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringList pieces = NodeRecord::splitOnce(parts.at(i));
        if (pieces.size() != 2)
            continue;
        QStringView value = pieces.at(1);
        const auto isQuote = [](QChar c) { return c == u'"' || c == u'\''; };
        // Quotes are taken off each end repeatedly and independently: "'x\"" becomes x. Quotes
        // inside the value are kept.
        while (!value.isEmpty() && isQuote(value.front()))
            value = value.sliced(1);
        while (!value.isEmpty() && isQuote(value.back()))
            value.chop(1);
        // The lowered key makes "Policy-Path" match "policy-path". insert overwrites, so the last
        // occurrence of a key wins.
        table.insert(pieces.at(0).toLower(), value.toString());
    }
    return table;
}

// A decimal integer with an optional "+" or "-", nothing else (no spaces, ASCII digits only).
std::optional<qint64> readInterval(QStringView text)
{
    // Only a leading "+" is stripped here. "+30" is read as 30, while "+-5" is refused rather than
    // reaching the parser as "-5".
    if (text.startsWith(u'+')) {
        text = text.sliced(1);
        if (text.startsWith(u'-'))
            return std::nullopt;
    }
    return Text::parseInteger<qint64>(text);
}

QString subscriptionHost(const QString &policyPath)
{
    const QUrl url(policyPath, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return NodeRecord::localFileEndpoint;
    return url.host();
}

QString transportOf(const QString &type, const QHash<QString, QString> &table)
{
    static const QStringList quicTypes = { u"hysteria2"_s, u"hy2"_s, u"tuic"_s };
    static const QStringList tlsTypes = { u"https"_s, u"socks5-tls"_s, u"trojan"_s, u"anytls"_s, u"http2"_s,
        u"trust-tunnel"_s, u"trusttunnel"_s, u"masque"_s };
    // Order matters. QUIC types ignore every parameter. gRPC beats WebSocket when both are "true".
    // REALITY beats TLS. For example, "vmess" with ws=true and tls=true gives "WebSocket / TLS",
    // and "trojan" with grpc=true gives "gRPC / TLS".
    if (quicTypes.contains(type))
        return u"QUIC / TLS"_s;
    QString base = u"TCP"_s;
    if (table.value(u"grpc"_s) == u"true")
        base = u"gRPC"_s;
    else if (table.value(u"ws"_s) == u"true")
        base = u"WebSocket"_s;
    if (table.contains(u"reality-public-key"_s))
        return base + u" / REALITY"_s;
    if (table.value(u"tls"_s) == u"true" || tlsTypes.contains(type))
        return base + u" / TLS"_s;
    return base;
}

} // namespace

QStringList NodeRecord::splitOnce(QStringView line)
{
    QStringList pieces;
    // "a=b=c" gives ["a", "b=c"], and "a=" gives ["a"].
    const qsizetype equals = line.indexOf(u'=');
    const QStringView first = equals < 0 ? line : line.left(equals);
    if (!first.isEmpty())
        pieces.append(trimmed(first));
    if (equals >= 0 && equals + 1 < line.size())
        pieces.append(trimmed(line.mid(equals + 1)));
    return pieces;
}

QStringList NodeRecord::splitParts(QStringView value)
{
    QStringList parts;
    qsizetype start = 0;
    const auto cut = [&](qsizetype end) {
        // A part is appended only when it is non-empty before trimming. Either way, start moves
        // past the comma.
        if (end > start)
            parts.append(trimmed(value.sliced(start, end - start)));
        start = end + 1;
    };
    bool inQuotes = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // Quotes only toggle the state and stay in the part: a,"b,c",d gives three parts, the
        // middle one "\"b,c\"". An unclosed quote keeps every later comma inside one part.
        if (value[i] == u'"')
            inQuotes = !inQuotes;
        else if (value[i] == u',' && !inQuotes)
            cut(i);
    }
    // The final cut takes the text after the last comma.
    cut(value.size());
    return parts;
}

NodeRecord NodeRecord::fromLine(QStringView line, const QString &id, const std::optional<QString> &section)
{
    NodeRecord record;
    const QStringList pieces = splitOnce(line);
    // With no pieces (an empty line or a lone "="), the whole line becomes the name.
    record.name = pieces.isEmpty() ? line.toString() : pieces.first();
    QString value = pieces.size() > 1 ? pieces.at(1) : QString();
    if (section == u"Subscription"_s)
        value.prepend(u"select, "_s);
    const QStringList parts = splitParts(value);
    const QHash<QString, QString> table = parameterTable(parts);

    record.isSubscription = table.contains(u"policy-path"_s);
    // An explicit import-groups wins, and any value other than "true" reads as false. Without the
    // key, only the [Subscription] section turns it on.
    if (const auto imports = table.constFind(u"import-groups"_s); imports != table.cend())
        record.importsGroups = *imports == u"true";
    else
        record.importsGroups = section == u"Subscription"_s;
    record.section = section ? *section : (record.isSubscription ? u"Proxy Group"_s : u"Proxy"_s);

    // The type is lowered for the transport tables, while the kind shows it upper case: "ss" gives
    // kind "SS".
    const QString type = parts.isEmpty() ? QString() : parts.first().toLower();
    if (record.isSubscription)
        record.kind = subscriptionKind;
    else
        record.kind = parts.isEmpty() ? unknownKind : parts.first().toUpper();

    if (record.isSubscription)
        record.endpoint = subscriptionHost(table.value(u"policy-path"_s));
    else
        record.endpoint = hostAndPort(parts.value(1), parts.value(2));

    record.transport = transportOf(type, table);
    record.filter = table.value(u"policy-regex-filter"_s, noFilter);
    const auto interval = table.constFind(u"update-interval"_s);
    // A missing or unreadable update-interval falls back to 86400, which shows "24 小时";
    // "update-interval=90" shows "90 秒".
    const std::optional<qint64> seconds = interval == table.cend() ? std::nullopt : readInterval(*interval);
    record.interval = humanInterval(seconds.value_or(defaultIntervalSeconds));
    record.reference = record.name;
    record.id = id;
    return record;
}

NodeRecord NodeRecord::fromChain(const ConfigGroup &chain)
{
    NodeRecord record;
    record.id = u"Chain:"_s + chain.name;
    record.name = chain.name;
    record.kind = chainKind;
    QStringList labels;
    for (const QString &member : chain.members)
        labels.append(subscriptionNodeLabel(member));
    record.endpoint = labels.join(hopSeparator);
    record.transport = u"TCP / UDP"_s;
    record.section = u"Chain"_s;
    record.reference = chain.name;
    return record;
}

NodeRecord NodeRecord::fromCatalog(const SubscriptionNode &node)
{
    NodeRecord record;
    record.id = node.id;
    record.name = node.name;
    // The endpoint is "server:port" only when both are known, otherwise the node's source text.
    // The node id is also the reference, so latencies are stored under the id.
    record.kind = node.kind ? node.kind->toUpper() : importedKind;
    record.endpoint = node.server && node.port ? hostAndPort(*node.server, QString::number(*node.port)) : node.source;
    record.transport = node.source;
    record.section = u"Imported"_s;
    record.reference = node.id;
    return record;
}

QString humanInterval(qint64 seconds)
{
    // Examples: 7200 gives "2 小时", 5400 gives "90 分钟", 90 gives "90 秒", 0 gives "0 秒", and -120
    // (below 60) gives "-120 秒".
    if (seconds >= 3600 && seconds % 3600 == 0)
        return QString::number(seconds / 3600) + u" 小时"_s;
    if (seconds < 60 || seconds % 60 != 0)
        return QString::number(seconds) + u" 秒"_s;
    return QString::number(seconds / 60) + u" 分钟"_s;
}
