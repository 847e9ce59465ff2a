/*
 * Reads desktop entry files. parse scans the lines, keeps only the first [Desktop Entry] group,
 * unescapes each value and stores the known keys, with localized Name values kept by locale.
 * execArguments splits an Exec line into arguments, handling double quotes and % field codes.
 * executablePath and executableName take the program from TryExec, or else from those arguments.
 */
#include "DesktopEntry.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// "Name[zh_CN.UTF-8]" → ("Name", "zh_CN"); a key without a locale has an empty one.
std::pair<QStringView, QString> splitKey(QStringView key)
{
    // A '[' without a ']' at the end leaves the whole key as the base.
    const qsizetype open = key.indexOf(u'[');
    if (open < 0 || !key.endsWith(u']'))
        return { key, QString() };
    // This takes the text between the brackets. For "Name[de]", open is 4 and the size is 8, so
    // mid(5, 2) gives "de".
    QString locale = key.mid(open + 1, key.size() - open - 2).toString();
    // lang_COUNTRY.ENCODING@MODIFIER: the encoding is not part of the locale.
    if (const qsizetype dot = locale.indexOf(u'.'); dot >= 0) {
        const qsizetype at = locale.indexOf(u'@', dot);
        // Only the encoding is cut, so "sr_RS.UTF-8@latin" becomes "sr_RS@latin". An '@' that
        // comes before the dot is not searched for and stays.
        locale = locale.left(dot) + (at >= 0 ? locale.mid(at) : QString());
    }
    return { key.left(open), locale };
}

bool isTrue(const QString &value)
{
    return value == u"true"_s;
}

// The arguments that start the program: a leading "env" and its VAR=value settings are skipped.
QString programArgument(const QStringList &arguments)
{
    qsizetype index = 0;
    if (arguments.value(0) == u"env"_s) {
        index = 1;
        // An argument that starts with '/' stops the skipping even if it contains '=', so such a
        // path is taken as the program.
        while (index < arguments.size() && arguments[index].contains(u'=') && !arguments[index].startsWith(u'/'))
            ++index;
    }
    return arguments.value(index);
}

} // namespace

QString DesktopEntry::unescape(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out.append(u' '); break;
        case 'n': out.append(u'\n'); break;
        case 't': out.append(u'\t'); break;
        case 'r': out.append(u'\r'); break;
        case '\\': out.append(u'\\'); break;
        default:
            // Unknown escapes (and "\;" inside lists) are kept for the next reader.
            out.append(u'\\');
            out.append(next);
        }
    }
    return out;
}

QStringList DesktopEntry::splitList(QStringView value)
{
    QStringList items;
    QString current;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // An escaped semicolon is resolved here, because unescape would keep "\;" as it is. Other
        // escapes are left for unescape on the finished item.
        if (c == u'\\' && i + 1 < value.size() && value[i + 1] == u';') {
            current.append(u';');
            ++i;
        } else if (c == u';') {
            items.append(unescape(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    // A trailing empty item is not added, so "a;b;" gives two items, but an empty item between
    // separators is kept: "a;;b" gives three.
    if (!current.isEmpty())
        items.append(unescape(current));
    return items;
}

QStringList DesktopEntry::execArguments(QStringView exec)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    bool dropArgument = false; // a field code that stands for files or URLs: the whole argument goes
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringView(u"\"`$\\").contains(exec[i + 1])) {
                current.append(exec[++i]);
            } else {
                current.append(c);
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            // Runs of blanks produce no empty arguments, because inArgument stays false until a
            // character arrives. A quoted "" does set it, so it yields one empty argument.
            if (inArgument && !dropArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            dropArgument = false;
            continue;
        }
        inArgument = true;
        if (c == u'"') {
            quoted = true;
        } else if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == u'%')
                current.append(u'%');
            else if (QStringView(u"fFuU").contains(code) && current.isEmpty())
                dropArgument = true; // "%F" alone: a list of files that is not there
            // Every other code (%i %c %k, the deprecated ones) expands to nothing here.
        } else {
            current.append(c);
        }
    }
    if (quoted)
        return {};
    if (inArgument && !dropArgument)
        arguments.append(current);
    return arguments;
}

std::optional<DesktopEntry> DesktopEntry::parse(QByteArrayView text)
{
    const QString content = QString::fromUtf8(text);
    DesktopEntry entry;
    bool inGroup = false;
    bool found = false;
    for (QStringView line : QStringView(content).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        if (trimmed.startsWith(u'[')) {
            // Only the first "[Desktop Entry]" counts; a later group of the same name is not read.
            inGroup = !found && trimmed == u"[Desktop Entry]";
            found = found || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            continue;
        const QStringView key = line.left(equals).trimmed();
        const QString value = unescape(line.mid(equals + 1).trimmed());
        const auto [base, locale] = splitKey(key);
        // Localized keys other than Name are ignored, and a repeated key overwrites the earlier
        // value.
        if (!locale.isEmpty()) {
            if (base == u"Name")
                entry.localizedNames.insert(locale, value);
            continue;
        }
        if (base == u"Type")
            entry.type = value;
        else if (base == u"Name")
            entry.name = value;
        else if (base == u"Icon")
            entry.icon = value;
        else if (base == u"Exec")
            entry.exec = value;
        else if (base == u"TryExec")
            entry.tryExec = value;
        else if (base == u"Hidden")
            entry.hidden = isTrue(value);
        else if (base == u"NoDisplay")
            entry.noDisplay = isTrue(value);
    }
    if (!found)
        return std::nullopt;
    return entry;
}

QString DesktopEntry::executablePath() const
{
    const QString program = tryExec.isEmpty() ? programArgument(execArguments(exec)) : tryExec;
    // Only an absolute path is returned; a bare program name gives an empty string, since PATH is
    // not searched here.
    return program.startsWith(u'/') ? program : QString();
}

QString DesktopEntry::executableName() const
{
    const QString program = tryExec.isEmpty() ? programArgument(execArguments(exec)) : tryExec;
    // fileName keeps only what follows the last slash, so "/usr/bin/foo" and "foo" both give
    // "foo".
    return QFileInfo(program).fileName();
}
