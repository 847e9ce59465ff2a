/*
 * Decides whether the system proxy's enabled entries point at the core's HTTP and SOCKS listeners.
 * status reads the backend's text and parses it once as if the core were running. Only when no
 * core runs and some entry matched does it look up who listens on the listener ports, then parses
 * again with those owners. parseStatus checks the HTTP, HTTPS and SOCKS Enable, Proxy and Port
 * keys, with HTTPS compared against the HTTP listener. It collects foreign addresses and the
 * programs other than the core on the matching ports.
 */
#include "system/SystemProxy.h"

#include "system/ListenConflict.h"
#include "system/ProxyStateReader.h"

#include "Platform/Text.h"

using namespace Qt::StringLiterals;

namespace SystemProxy {

namespace {

// Only spaces and tabs are trimmed; " \t6252 " becomes "6252".
QString trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin).toString();
}

// The whole text as a decimal integer with an optional sign, nothing around it.
std::optional<qint64> decimal(QStringView text)
{
    QStringView digits = text;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-'))
        digits = digits.mid(1);
    // A cap of 18 digits keeps toLongLong within qint64. "", "+", "62x" and " 6252" are all
    // rejected.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

struct Entry {
    QString prefix;
    QString listener;
};

} // namespace

std::optional<Endpoint> split(const std::optional<QString> &listener)
{
    if (!listener)
        return std::nullopt;
    const QString text = trimmedBlanks(*listener);
    const qsizetype colon = text.lastIndexOf(u':');
    QString host = colon >= 0 ? text.left(colon) : u"127.0.0.1"_s;
    const QStringView portText = colon >= 0 ? QStringView(text).mid(colon + 1) : QStringView(text);
    const std::optional<qint64> port = decimal(portText);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    // Brackets are stripped from both ends, so "[::1]" becomes "::1", the form compared with the
    // proxy's host.
    while (host.startsWith(u'[') || host.startsWith(u']'))
        host.remove(0, 1);
    while (host.endsWith(u'[') || host.endsWith(u']'))
        host.chop(1);
    if (host == u"0.0.0.0")
        host = u"127.0.0.1"_s;
    else if (host == u"::")
        host = u"::1"_s;
    return Endpoint { host, int(*port) };
}

std::optional<QString> Status::otherProxy() const
{
    if (otherAddresses.isEmpty())
        return std::nullopt;
    return u"其他代理 ("_s + (otherOwners + otherAddresses).join(u", "_s) + u')';
}

Status parseStatus(const QString &text, const std::optional<QString> &http, const std::optional<QString> &socks,
    bool coreRunning, const QHash<int, QList<PortOwner>> &listeners)
{
    QHash<QString, QString> values;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        // The line is split at its first colon, so an IPv6 value keeps its colons. A repeated key
        // keeps its last value.
        values.insert(trimmedBlanks(line.left(colon)), trimmedBlanks(line.mid(colon + 1)));
    }

    const QString httpListener = http.value_or(defaultHttpListener);
    const Entry entries[] = {
        { u"HTTP"_s, httpListener },
        { u"HTTPS"_s, httpListener },
        { u"SOCKS"_s, socks.value_or(defaultSocksListener) },
    };

    Status status;
    status.isAvailable = true;
    bool anyEnabled = false;
    for (const Entry &entry : entries) {
        // Only the exact value "1" counts as enabled.
        if (values.value(entry.prefix + u"Enable"_s) != u"1")
            continue;
        anyEnabled = true;
        // A missing Proxy key gives "?", which no listener host equals, so the entry counts as
        // foreign.
        const QString host = values.value(entry.prefix + u"Proxy"_s, u"?"_s);
        const auto portText = values.constFind(entry.prefix + u"Port"_s);
        const std::optional<qint64> port = portText != values.constEnd() ? decimal(*portText) : std::nullopt;
        const std::optional<Endpoint> listener = split(entry.listener);
        bool foreign = !(listener && host == listener->host && port && *port == listener->port);
        if (!foreign) {
            if (coreRunning) {
                status.hasMatchingProxy = true;
                continue;
            }
            bool heldByOther = false;
            // A port missing from `listeners` gives an empty list, so the entry counts as
            // matching.
            for (const PortOwner &owner : listeners.value(listener->port)) {
                // The core's own executable is the one listener that counts as the core.
                if (owner.process == u"palvex")
                    continue;
                heldByOther = true;
                if (!status.otherOwners.contains(owner.process))
                    status.otherOwners.append(owner.process);
            }
            if (!heldByOther) {
                status.hasMatchingProxy = true;
                continue;
            }
            foreign = true;
        }
        // IPv6 hosts are bracketed and the port is shown as read: "::1" with "6253" gives
        // "[::1]:6253", and a missing port shows "?".
        const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
        const QString address = shownHost + u':' + (portText != values.constEnd() ? *portText : u"?"_s);
        if (!status.otherAddresses.contains(address))
            status.otherAddresses.append(address);
    }
    // isPalvex needs at least one enabled entry and no foreign one.
    status.isPalvex = anyEnabled && status.otherAddresses.isEmpty();
    return status;
}

QCoro::Task<Status> status(ProxyStateReader &reader, const PortOwners &portOwners, std::optional<QString> http,
    std::optional<QString> socks, bool coreRunning)
{
    const std::optional<QString> text = co_await reader.read();
    // Unreadable state gives the default Status, with isAvailable false.
    if (!text)
        co_return Status {};
    // Passing a running core makes every matching entry count without any lookup.
    const Status first = parseStatus(*text, http, socks, true);
    // With a running core the first answer stands; with nothing matching, owners could change
    // nothing.
    if (coreRunning || (!first.isPalvex && !first.hasMatchingProxy))
        co_return first;

    QList<int> ports;
    const QStringList listenerValues { http.value_or(defaultHttpListener), socks.value_or(defaultSocksListener) };
    for (const QString &listener : listenerValues) {
        // Unusable listeners are skipped and repeated ports are looked up once, so both listeners
        // on 6252 cost one lookup.
        if (const std::optional<Endpoint> endpoint = split(listener); endpoint && !ports.contains(endpoint->port))
            ports.append(endpoint->port);
    }
    QHash<int, QList<PortOwner>> listeners;
    for (int port : ports)
        listeners.insert(port, co_await ListenConflict::owners(portOwners, quint16(port)));
    co_return parseStatus(*text, http, socks, false, listeners);
}

} // namespace SystemProxy
