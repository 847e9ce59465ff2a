/*
 * Translates the Plasma proxy group to and from the GNOME-style model, and reads or edits
 * kioslaverc text line by line. toValues and fromValues map between the model and the group's
 * string values. readGroup takes those strings out of a file's text, and withValues writes them
 * back in place. Both text functions classify lines with the same helpers (group header, key line,
 * comment), so reading and writing agree on which lines belong to the group. Values pass through
 * unescaped on the way in and escaped on the way out.
 */
#include "KdeProxySettings.h"

using namespace Qt::StringLiterals;

namespace KdeProxySettings {

namespace {

// Indexed alike with kEntryKeys and with the model's hosts/ports arrays: 0 is HTTP, 1 HTTPS, 2
// SOCKS.
const QString kSchemes[3] = { u"http://"_s, u"http://"_s, u"socks://"_s };
const QString kEntryKeys[3] = { u"httpProxy"_s, u"httpsProxy"_s, u"socksProxy"_s };
const QString kScript = u"Proxy Config Script"_s;
const QString kType = u"ProxyType"_s;

QString entry(int i, const QString &host, qint64 port)
{
    // With no host the entry is empty, so a port set without a host is dropped.
    if (host.isEmpty())
        return {};
    return kSchemes[i] + host + (port > 0 ? u' ' + QString::number(port) : QString());
}

// "scheme://host port", "scheme://host:port" or "host:port"; a bracketed IPv6 host keeps its colons.
void parseEntry(QString text, QString &host, qint64 &port)
{
    host.clear();
    port = 0;
    text = text.trimmed();
    if (const qsizetype scheme = text.indexOf(u"://"); scheme >= 0)
        text = text.mid(scheme + 3);
    // A space takes precedence as the host/port separator; a colon is tried only when there is no
    // space.
    qsizetype split = text.lastIndexOf(u' ');
    if (split < 0) {
        const qsizetype colon = text.lastIndexOf(u':');
        const bool bracketed = text.startsWith(u'[');
        // A bracketed host splits only at a colon right after its last ']' ("[::1]:8080" gives
        // "[::1]" and 8080). An unbracketed one splits only when it has exactly one colon, so a
        // bare "::1" stays whole as the host.
        if (colon >= 0 && (bracketed ? colon == text.lastIndexOf(u']') + 1 : text.indexOf(u':') == colon))
            split = colon;
    }
    bool ok = false;
    const qint64 number = split >= 0 ? text.mid(split + 1).trimmed().toLongLong(&ok) : 0;
    host = (split >= 0 ? text.left(split) : text).trimmed();
    while (host.endsWith(u'/'))
        host.chop(1);
    // An unparsable or out-of-range port becomes 0 while the host is still kept: "host:99999"
    // gives "host" and 0.
    port = ok && number > 0 && number <= 65535 ? number : 0;
}

// KConfig's escapes in a value.
QString unescaped(QStringView v)
{
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (v[i] != u'\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        const QChar c = v[++i];
        // "\s" is a space. Any other escaped character stands for itself, so "\\\\" gives one
        // backslash.
        out += c == u's' ? u' ' : c == u't' ? u'\t' : c == u'n' ? u'\n' : c == u'r' ? u'\r' : c;
    }
    return out;
}

QString escaped(const QString &v)
{
    QString out;
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        if (c == u'\\')
            out += u"\\\\"_s;
        else if (c == u'\n')
            out += u"\\n"_s;
        else if (c == u'\r')
            out += u"\\r"_s;
        else if (c == u'\t')
            out += u"\\t"_s;
        else if (c == u' ' && (i == 0 || i + 1 == v.size()))
            out += u"\\s"_s;
        else
            out += c;
    }
    return out;
}

bool isGroupLine(QStringView line)
{
    const QStringView t = line.trimmed();
    // Any header ends the current group, including one for another group.
    return t.startsWith(u'[');
}

bool isOurGroup(QStringView line)
{
    // The match is exact, so a nested header such as "[Proxy Settings][X]" counts as a different
    // group.
    return line.trimmed() == QString(u'[' + group + u']');
}

// The key of a "key=value" line without its locale or flag suffixes; empty for other lines.
QString keyOf(QStringView line)
{
    const QStringView t = line.trimmed();
    if (t.isEmpty() || t.startsWith(u'#'))
        return {};
    const qsizetype eq = t.indexOf(u'=');
    // eq <= 0 rejects lines without '=' and lines whose key is empty.
    if (eq <= 0)
        return {};
    QStringView key = t.left(eq).trimmed();
    // Turns "key[$e]" into "key", so a flagged line still marks the group's extent in withValues.
    if (const qsizetype bracket = key.indexOf(u'['); bracket > 0)
        key = key.left(bracket);
    return key.toString();
}

} // namespace

QMap<QString, QString> toValues(const GnomeProxySettings &s)
{
    QMap<QString, QString> values;
    // All three entries are always written, so switching to none clears the old hosts too.
    for (int i = 0; i < 3; ++i)
        values.insert(kEntryKeys[i], entry(i, s.hosts[i], s.ports[i]));
    values.insert(kScript, s.autoconfigUrl);
    QString type = u"0"_s;
    // "manual" gives 1; "auto" gives 2 with a URL or 3 without one; anything else gives 0.
    if (s.mode == u"manual")
        type = u"1"_s;
    else if (s.mode == u"auto")
        type = s.autoconfigUrl.isEmpty() ? u"3"_s : u"2"_s;
    values.insert(kType, type);
    return values;
}

GnomeProxySettings fromValues(const QMap<QString, QString> &values)
{
    GnomeProxySettings s;
    for (int i = 0; i < 3; ++i)
        parseEntry(values.value(kEntryKeys[i]), s.hosts[i], s.ports[i]);
    s.autoconfigUrl = values.value(kScript).trimmed();
    const QString type = values.value(kType).trimmed();
    // A type 2 with an empty script URL reads as none, since the model's "auto" without a URL
    // already means discovery.
    if (type == u"1")
        s.mode = u"manual"_s;
    else if (type == u"2" && !s.autoconfigUrl.isEmpty())
        s.mode = u"auto"_s;
    else if (type == u"3") {
        s.mode = u"auto"_s;
        s.autoconfigUrl.clear(); // discovery: the model's "auto" without a URL
    } else
        s.mode = u"none"_s;
    return s;
}

QMap<QString, QString> readGroup(QByteArrayView ini)
{
    QMap<QString, QString> values;
    bool inGroup = false;
    // Splitting on '\n' leaves a trailing '\r' on CRLF lines; the trimming below removes it.
    for (const QByteArray &raw : QByteArray(ini.data(), ini.size()).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (isGroupLine(line)) {
            inGroup = isOurGroup(line);
            continue;
        }
        if (!inGroup)
            continue;
        const QString key = keyOf(line);
        if (key.isEmpty() || line.trimmed().left(line.trimmed().indexOf(u'=')).contains(u'['))
            continue; // a localised or flagged variant is not the plain value
        const QString trimmed = line.trimmed();
        // A repeated key overwrites the earlier insert, so the last line wins.
        values.insert(key, unescaped(QStringView(trimmed).mid(trimmed.indexOf(u'=') + 1).trimmed()));
    }
    return values;
}

QByteArray withValues(QByteArrayView ini, const QMap<QString, QString> &values)
{
    QList<QByteArray> lines = QByteArray(ini.data(), ini.size()).split('\n');
    // An empty input splits into one empty element; dropping it leaves no lines at all.
    const bool endsWithBreak = ini.isEmpty() || ini.back() == '\n';
    if (endsWithBreak)
        lines.removeLast();
    QMap<QString, QString> missing = values;
    qsizetype groupEnd = -1; // the index after the group's last key line
    bool inGroup = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        if (isGroupLine(line)) {
            inGroup = isOurGroup(line);
            if (inGroup)
                groupEnd = i + 1;
            continue;
        }
        if (!inGroup)
            continue;
        const QString key = keyOf(line);
        if (key.isEmpty())
            continue;
        // This points just after the last key line, not the last line of the group, so comments
        // and blank lines that follow stay below the added keys. If the group appears twice, the
        // later occurrence wins.
        groupEnd = i + 1;
        const QString trimmed = line.trimmed();
        // Localised or flagged variants are left byte for byte.
        if (trimmed.left(trimmed.indexOf(u'=')).contains(u'['))
            continue;
        if (values.contains(key)) {
            // Every plain line of the key in the group is rewritten, and its original indentation
            // and spacing are lost.
            lines[i] = (key + u'=' + escaped(values.value(key))).toUtf8();
            missing.remove(key);
        }
    }
    QList<QByteArray> added;
    // Added keys follow the header's write order first, so ProxyType comes after the entries it
    // refers to.
    for (const QString &key : keys) {
        if (missing.contains(key))
            added.append((key + u'=' + escaped(missing.take(key))).toUtf8());
    }
    // Keys outside that list come after, in the map's sorted order.
    for (auto it = missing.cbegin(); it != missing.cend(); ++it)
        added.append((it.key() + u'=' + escaped(it.value())).toUtf8());
    if (groupEnd < 0) {
        // A blank line separates a new group from non-blank text before it. From empty input the
        // result is just the header and its keys.
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append((u'[' + group + u']').toUtf8());
        groupEnd = lines.size();
    }
    for (qsizetype i = 0; i < added.size(); ++i)
        lines.insert(groupEnd + i, added[i]);
    QByteArray out = lines.join('\n');
    // The output always ends with exactly one line break, whether or not the input had one.
    out += '\n';
    return out;
}

} // namespace KdeProxySettings
